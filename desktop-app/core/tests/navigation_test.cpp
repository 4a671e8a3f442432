/*
 * Tests the URL rules the shell navigates by. classify_navigation sorts a URL into allow, open
 * outside, block, or one of the three service pages: sign-in, signed out and community. is_app_url
 * says whether a URL is one of the origins the shell serves. community_slug reads a community name
 * from a path, and signed_out_message picks its text from the query. Each table row runs under
 * SCOPED_TRACE, so a failure names its URL. The expected decisions follow from the domain and host
 * constants that the static_asserts below pin.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <quorvanta/core/navigation.hpp>
#include <quorvanta/core/service_config.hpp>

namespace quorvanta::core {

// Lets gtest print a NavDecision in failure output as its kind name instead of raw bytes. The
// array is indexed directly by kind, so its order must follow the NavDecision::Kind enumerators,
// with one name for each.
void PrintTo(const NavDecision& decision, std::ostream* out) {
    static constexpr const char* k_names[] = {"Allow",     "OpenExternally", "Block",
                                              "LoginPage", "SignedOut",      "Community"};
    *out << k_names[decision.kind];
    // Only Community carries a slug, so the other kinds print bare and their empty slug never
    // shows.
    if (decision.kind == NavDecision::Community) {
        *out << "(" << decision.slug << ")";
    }
}

namespace {

// The tests keep the release values of the build-time constants.
static_assert(k_service_domain == "quorvanta.app");
// If a build changes these constants, the tables below would fail by the dozen at run time; the
// asserts stop the build with one clear message instead.
static_assert(k_service_host == "cad.quorvanta.app");

// What the Linux shell serves, and a shell that also serves its pages over http.
const std::vector<std::string> k_linux_origins = {"quorvanta-app://localhost"};
// A second origin list that adds the http page host. It shows that a host counts as the app only
// when the list passed in names it.
const std::vector<std::string> k_http_origins = {"quorvanta-app://localhost",
                                                 "http://quorvanta-app.localhost"};

using K = NavDecision::Kind;

// The rows are grouped in the order the checks run: exact special URLs, the app origins, other
// schemes, whose host it is, then paths on the service. about:blank matches only exactly, so a
// fragment or upper case blocks it. A relative or scheme-less text blocks. App origins take any
// scheme case but need the exact host and no port. tel and mailto open outside in any case. Other
// schemes block. Only https on the exact domain or host, on the default port, is allowed; a
// trailing dot, plain http, another port or a subdomain opens outside.
TEST(ClassifyNavigation, DecidesByOriginThenByServicePath) {
    // slug64 and slug65 bracket the longest slug: 64 characters still yields Community, while 65
    // falls back to a plain Allow.
    const std::string slug64(64, 'a');
    const std::string slug65(65, 'a');
    struct Case {
        std::string url;
        NavDecision decision;
    };
    // Service paths match by whole segment and case-sensitively. "/desktop/signed-outx" and
    // "/Desktop/..." stay plain Allow, while "/desktop/signed-out/anything" still counts as signed
    // out. The last row shows the path is normalised first: "/c/../auth/login" resolves to the
    // sign-in page. A slug with '.', an escape, a space or a non-ASCII letter is not a community.
    const Case cases[] = {
        {"about:blank", {K::Allow, {}}},
        {"about:blank#x", {K::Block, {}}},
        {"ABOUT:BLANK", {K::Block, {}}},
        {"about:srcdoc", {K::Block, {}}},
        {"", {K::Block, {}}},
        {"/c/abc", {K::Block, {}}},
        {"cad.quorvanta.app/c/abc", {K::Block, {}}},

        // The program's own pages.
        {"quorvanta-app://localhost/index.html", {K::Allow, {}}},
        {"quorvanta-app://localhost", {K::Allow, {}}},
        {"QUORVANTA-APP://localhost/settings.html?x#y", {K::Allow, {}}},
        {"quorvanta-app://LOCALHOST/index.html", {K::Block, {}}},
        {"quorvanta-app://localhost:1/index.html", {K::Block, {}}},
        {"quorvanta-app://other/index.html", {K::Block, {}}},
        // A host under localhost that this shell does not serve is an outside address.
        {"http://quorvanta-app.localhost/index.html", {K::OpenExternally, {}}},
        {"https://Quorvanta-App.LOCALHOST/any/path", {K::OpenExternally, {}}},
        {"http://quorvanta-app.localhost:80/", {K::OpenExternally, {}}},
        {"http://quorvanta-app.localhost:8080/index.html", {K::OpenExternally, {}}},
        {"http://localhost/index.html", {K::OpenExternally, {}}},
        {"http://x.quorvanta-app.localhost/", {K::OpenExternally, {}}},

        {"tel:+15551234", {K::OpenExternally, {}}},
        {"TEL:911", {K::OpenExternally, {}}},
        {"mailto:dispatch@example.com", {K::OpenExternally, {}}},
        {"MailTo:x@y", {K::OpenExternally, {}}},
        {"file:///etc/passwd", {K::Block, {}}},
        {"data:text/html,hi", {K::Block, {}}},
        {"blob:https://cad.quorvanta.app/1234", {K::Block, {}}},
        {"ftp://cad.quorvanta.app/", {K::Block, {}}},
        {"javascript:alert(1)", {K::Block, {}}},
        {"quorvanta://auth?code=1&state=2", {K::Block, {}}},

        // Whose address it is.
        {"https://cad.quorvanta.app/", {K::Allow, {}}},
        {"https://CAD.Quorvanta.APP/", {K::Allow, {}}},
        {"https://quorvanta.app/", {K::Allow, {}}},
        {"https://cad.quorvanta.app:443/", {K::Allow, {}}},
        {"https://cad.quorvanta.app.", {K::OpenExternally, {}}},
        {"http://cad.quorvanta.app/", {K::OpenExternally, {}}},
        {"https://cad.quorvanta.app:8443/", {K::OpenExternally, {}}},
        {"https://x.cad.quorvanta.app/", {K::OpenExternally, {}}},
        {"https://www.quorvanta.app/", {K::OpenExternally, {}}},
        {"https://cad.quorvanta.app.evil/", {K::OpenExternally, {}}},
        {"https://quorvanta.app.evil/c/abc", {K::OpenExternally, {}}},
        {"https://example.com/c/abc", {K::OpenExternally, {}}},
        {"http://example.com/", {K::OpenExternally, {}}},

        // Service paths.
        {"https://cad.quorvanta.app/desktop/signed-out", {K::SignedOut, {}}},
        {"https://cad.quorvanta.app/desktop/signed-out?reason=revoked", {K::SignedOut, {}}},
        {"https://cad.quorvanta.app/desktop/signed-out/anything", {K::SignedOut, {}}},
        {"https://cad.quorvanta.app/desktop/signed-outx", {K::Allow, {}}},
        {"https://cad.quorvanta.app/Desktop/signed-out", {K::Allow, {}}},
        {"https://cad.quorvanta.app/auth/login", {K::LoginPage, {}}},
        {"https://quorvanta.app/auth/login/", {K::LoginPage, {}}},
        {"https://cad.quorvanta.app/auth/login?next=/x", {K::LoginPage, {}}},
        {"https://cad.quorvanta.app/auth/login#top", {K::LoginPage, {}}},
        {"https://cad.quorvanta.app/auth/login/x", {K::Allow, {}}},
        {"https://cad.quorvanta.app/auth/logout", {K::Allow, {}}},
        {"https://cad.quorvanta.app/Auth/Login", {K::Allow, {}}},
        {"https://cad.quorvanta.app/c/abc", NavDecision::community("abc")},
        {"https://cad.quorvanta.app/c/abc/units/5", NavDecision::community("abc")},
        {"https://cad.quorvanta.app/c/A-b_9?tab=1", NavDecision::community("A-b_9")},
        {"https://cad.quorvanta.app/c/" + slug64, NavDecision::community(slug64)},
        {"https://cad.quorvanta.app/c/" + slug65, {K::Allow, {}}},
        {"https://cad.quorvanta.app/c/", {K::Allow, {}}},
        {"https://cad.quorvanta.app/c//x", {K::Allow, {}}},
        {"https://cad.quorvanta.app/C/abc", {K::Allow, {}}},
        {"https://cad.quorvanta.app/c/a.b", {K::Allow, {}}},
        {"https://cad.quorvanta.app/c/a%20b", {K::Allow, {}}},
        {"https://cad.quorvanta.app/c/a b", {K::Allow, {}}},
        {"https://cad.quorvanta.app/c/\u00e9", {K::Allow, {}}},
        {"https://cad.quorvanta.app/c", {K::Allow, {}}},
        {"https://cad.quorvanta.app/c/../auth/login", {K::LoginPage, {}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.url);
        // Every row uses the Linux origin list, so the http page host is an outside address here.
        EXPECT_EQ(classify_navigation(row.url, k_linux_origins), row.decision);
    }
}

// Each URL is checked against three origin lists: the custom scheme alone, that plus the http page
// host, and an empty list. The custom scheme's host must be exactly "localhost" in lower case,
// with no port and with the "//" authority. The http host matches in any case and on port 80, the
// default for http. It does not match on 8080, over https or ws, or as a subdomain.
TEST(IsAppUrl, RecognisesExactlyTheOriginsTheShellServes) {
    struct Case {
        const char* url;
        bool on_linux;   // served: the custom scheme only
        bool with_http;  // served: the custom scheme and http on the page host
    };
    const Case cases[] = {
        {"quorvanta-app://localhost/index.html", true, true},
        {"QUORVANTA-APP://localhost/settings.html?x#y", true, true},
        {"quorvanta-app://Localhost/index.html", false, false},
        {"quorvanta-app://localhost:8080/index.html", false, false},
        {"quorvanta-app:/index.html", false, false},
        {"http://quorvanta-app.localhost/index.html", false, true},
        {"http://QUORVANTA-APP.localhost/settings.html", false, true},
        {"http://quorvanta-app.localhost:80/", false, true},
        {"http://quorvanta-app.localhost:8080/index.html", false, false},
        {"https://quorvanta-app.localhost/index.html", false, false},
        {"http://x.quorvanta-app.localhost/", false, false},
        {"ws://quorvanta-app.localhost/", false, false},
        {"https://cad.quorvanta.app/", false, false},
        {"about:blank", false, false},
        {"not a url", false, false},
        {"", false, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(is_app_url(row.url, k_linux_origins), row.on_linux);
        EXPECT_EQ(is_app_url(row.url, k_http_origins), row.with_http);
        // An empty origin list never matches, whatever the URL.
        EXPECT_FALSE(is_app_url(row.url, {}));
    }
    // What the rules allow follows the same origins.
    EXPECT_EQ(classify_navigation("http://quorvanta-app.localhost/index.html", k_http_origins),
              (NavDecision{K::Allow, {}}));
}

// The argument is a path, not a URL: it must begin with "/c/", and only the first segment after it
// is taken. A trailing slash or deeper segments are fine. An empty segment gives nullopt. A '+'
// also gives nullopt, so the slug's characters come from a fixed set, the same one the table above
// exercises with letters, digits, '-' and '_'.
TEST(CommunitySlug, TakesTheFirstSegmentAfterSlashC) {
    EXPECT_EQ(community_slug("/c/abc"), "abc");
    EXPECT_EQ(community_slug("/c/abc/"), "abc");
    EXPECT_EQ(community_slug("/c/abc/units"), "abc");
    EXPECT_EQ(community_slug("/c/"), std::nullopt);
    EXPECT_EQ(community_slug("/c"), std::nullopt);
    EXPECT_EQ(community_slug("c/abc"), std::nullopt);
    EXPECT_EQ(community_slug("/x/c/abc"), std::nullopt);
    EXPECT_EQ(community_slug("/c/a+b"), std::nullopt);
}

// The longer text is chosen only when some query parameter named exactly "reason" has the exact
// value "revoked", after percent-decoding both name and value. So "re%76oked" and "%72eason"
// count, and a later repeat counts even after another value. Case differences, extra characters, a
// "reason" inside the fragment, a missing query or an unparseable text all give the shorter text.
TEST(SignedOutMessage, ChoosesTheProfileTextForReasonRevoked) {
    const std::string shorter = "This computer was signed out.";
    const std::string longer = "This computer was signed out from your profile.";
    const std::pair<std::string, std::string> cases[] = {
        {"https://cad.quorvanta.app/desktop/signed-out?reason=revoked", longer},
        {"https://cad.quorvanta.app/desktop/signed-out?x=1&reason=revoked", longer},
        {"https://cad.quorvanta.app/desktop/signed-out?reason=re%76oked", longer},
        {"https://cad.quorvanta.app/desktop/signed-out?reason=x&reason=revoked", longer},
        {"https://cad.quorvanta.app/desktop/signed-out?%72eason=revoked#f", longer},
        {"https://cad.quorvanta.app/desktop/signed-out?reason=Revoked", shorter},
        {"https://cad.quorvanta.app/desktop/signed-out?reason=revoked2", shorter},
        {"https://cad.quorvanta.app/desktop/signed-out?reason=revoked+", shorter},
        {"https://cad.quorvanta.app/desktop/signed-out?Reason=revoked", shorter},
        {"https://cad.quorvanta.app/desktop/signed-out#reason=revoked", shorter},
        {"https://cad.quorvanta.app/desktop/signed-out", shorter},
        {"not a url", shorter},
    };
    for (const auto& [url, text] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(signed_out_message(url), text);
    }
}

}  // namespace
}  // namespace quorvanta::core
