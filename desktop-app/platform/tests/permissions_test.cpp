// The origin a page-to-host call is judged by, the admission test, and the program's page
// origins.

#include <gtest/gtest.h>

#include <quorvanta/base/served_origin.hpp>
#include <quorvanta/platform/page_origin.hpp>
#include <quorvanta/platform/permissions.hpp>

namespace quorvanta::platform {
namespace {

// Grant table shared by the admission tests: three local commands for windows main and settings;
// one remote command for https subdomains of example.com in main; and one local command granted
// only by a web-view label pattern.
std::vector<CommandGrant> local_table() {
    std::vector<CommandGrant> table;
    for (const char* command : {"get_screen", "event:listen", "save_settings"}) {
        table.push_back(CommandGrant{command, OriginKind::Local, {}, {"main", "settings"}, {}});
    }
    table.push_back(
        CommandGrant{"remote_ping", OriginKind::Remote, {"https://*.example.com"}, {"main"}, {}});
    table.push_back(CommandGrant{"by_webview", OriginKind::Local, {}, {}, {"side-*"}});
    return table;
}

// What the Linux shell serves, and a shell that also serves its pages over http.
const std::vector<std::string> k_linux_origins = {"quorvanta-app://localhost"};
// Adds the http form of the page origin, as a shell that also serves its pages over http would.
const std::vector<std::string> k_http_origins = {"quorvanta-app://localhost",
                                                 "http://quorvanta-app.localhost"};

// Each row runs admit_command with the Linux origins. A command missing from the table, a command
// with different case, an unlisted window or an unserved origin is refused.
TEST(Admission, FollowsCommandWindowAndOrigin) {
    const auto table = local_table();
    struct Case {
        const char* command;
        const char* window;
        const char* webview;
        const char* origin;
        bool admitted;
    };
    const Case cases[] = {
        {"get_screen", "main", "main", "quorvanta-app://localhost", true},
        {"get_screen", "settings", "settings", "quorvanta-app://localhost", true},
        // Another host under localhost is not the program's unless the shell serves it.
        {"save_settings", "main", "main", "http://quorvanta-app.localhost", false},
        {"start_sign_in", "main", "main", "http://quorvanta-app.localhost", false},
        {"get_screen", "main", "main", "https://quorvanta-app.localhost", false},
        {"get_screen", "main", "main", "http://localhost", false},
        {"event:listen", "main", "main", "quorvanta-app://localhost", true},
        // Near misses: case of the command, another window, remote origins.
        {"Get_Screen", "main", "main", "quorvanta-app://localhost", false},
        {"get_screen", "mainx", "mainx", "quorvanta-app://localhost", false},
        {"get_screen", "other", "other", "quorvanta-app://localhost", false},
        {"get_screen", "main", "main", "https://cad.quorvanta.app", false},
        {"get_screen", "main", "main", "quorvanta-app://localhost:8080", false},
        {"get_screen", "main", "main", "quorvanta-app://evil", false},
        {"get_screen", "main", "main", "http://quorvanta-app.localhost.evil", false},
        {"get_screen", "main", "main", "null", false},
        {"get_screen", "main", "main", "", false},
        {"opener:open_url", "main", "main", "quorvanta-app://localhost", false},
        {"event:unlisten", "main", "main", "quorvanta-app://localhost", false},
        // Remote grants cover matching remote origins only.
        {"remote_ping", "main", "main", "https://cad.example.com", true},
        {"remote_ping", "main", "main", "https://example.com", false},
        {"remote_ping", "main", "main", "quorvanta-app://localhost", false},
        // Web-view patterns admit on their own.
        {"by_webview", "x", "side-panel", "quorvanta-app://localhost", true},
        {"by_webview", "side-panel", "x", "quorvanta-app://localhost", false},
    };
    // SCOPED_TRACE labels a failing row with its command, window and origin.
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.command) + " " + row.window + " " + row.origin);
        EXPECT_EQ(admit_command(table, row.command, CallSite{row.window, row.webview, row.origin},
                                k_linux_origins),
                  row.admitted);
    }
}

// Checks one local grant against three served lists: Linux, Linux plus http, and empty, which
// admits nothing. is_served_origin must agree with the http column, so admission uses the same
// matching rule.
TEST(Admission, LocalMeansAnOriginTheShellServes) {
    const auto table = local_table();
    struct Case {
        const char* origin;
        bool on_linux;
        bool with_http;
    };
    // By these rows, the http host compares without case, while the custom-scheme host and the
    // scheme itself compare exactly. An explicit port or a trailing slash makes an origin
    // unserved.
    const Case cases[] = {
        {"quorvanta-app://localhost", true, true},
        {"quorvanta-app://LOCALHOST", false, false},
        {"http://quorvanta-app.localhost", false, true},
        {"http://QUORVANTA-APP.localhost", false, true},
        {"http://quorvanta-app.localhost:80", false, false},
        {"http://quorvanta-app.localhost/", false, false},
        {"https://quorvanta-app.localhost", false, false},
        {"http://quorvanta-app.localhost.evil", false, false},
        {"HTTP://quorvanta-app.localhost", false, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.origin);
        const CallSite site{"main", "main", row.origin};
        EXPECT_EQ(admit_command(table, "save_settings", site, k_linux_origins), row.on_linux);
        EXPECT_EQ(admit_command(table, "save_settings", site, k_http_origins), row.with_http);
        EXPECT_FALSE(admit_command(table, "save_settings", site, {}));
        EXPECT_EQ(base::is_served_origin(row.origin, k_http_origins), row.with_http);
    }
}

// A served reported origin inside a served top page keeps its own origin. Inside any other page it
// takes that page's origin, with the default port dropped, or "null" when the page has an opaque
// origin or none. An unserved reported origin is kept as given.
TEST(PageCallOrigin, AFrameOfOurOriginIsLocalOnlyInsideAPageOfOurs) {
    struct Case {
        const char* reported;
        const char* top_page;
        const std::vector<std::string>* served;
        const char* judged_as;
    };
    const Case cases[] = {
        // Our page, or a frame of ours inside it.
        {"quorvanta-app://localhost", "quorvanta-app://localhost/index.html", &k_linux_origins,
         "quorvanta-app://localhost"},
        {"quorvanta-app://localhost", "http://QUORVANTA-APP.localhost/x?y#z", &k_http_origins,
         "quorvanta-app://localhost"},
        {"http://quorvanta-app.localhost", "quorvanta-app://localhost/index.html", &k_http_origins,
         "http://quorvanta-app.localhost"},
        // A frame of ours inside a remote page gets the remote page's origin.
        {"quorvanta-app://localhost", "https://cad.quorvanta.app/c/abc", &k_linux_origins,
         "https://cad.quorvanta.app"},
        {"quorvanta-app://localhost", "http://[::1]:8080/page", &k_linux_origins,
         "http://[::1]:8080"},
        {"quorvanta-app://localhost", "https://evil.example:443/", &k_linux_origins,
         "https://evil.example"},
        {"quorvanta-app://localhost", "http://quorvanta-app.localhost/", &k_linux_origins,
         "http://quorvanta-app.localhost"},
        {"http://quorvanta-app.localhost", "https://quorvanta-app.localhost.evil/", &k_http_origins,
         "https://quorvanta-app.localhost.evil"},
        // Near misses of our own top page, and top pages with an opaque origin or none.
        {"quorvanta-app://localhost", "quorvanta-app://LOCALHOST/index.html", &k_linux_origins,
         "null"},
        {"quorvanta-app://localhost", "quorvanta-app://localhost:8080/index.html", &k_linux_origins,
         "null"},
        {"quorvanta-app://localhost", "about:blank", &k_linux_origins, "null"},
        {"quorvanta-app://localhost", "data:text/html,<p>", &k_linux_origins, "null"},
        {"quorvanta-app://localhost", "", &k_linux_origins, "null"},
        {"quorvanta-app://localhost", "not a url", &k_linux_origins, "null"},
        // Any other caller keeps the origin it reported, whatever the top page.
        {"https://evil.example", "quorvanta-app://localhost/index.html", &k_linux_origins,
         "https://evil.example"},
        {"null", "quorvanta-app://localhost/index.html", &k_linux_origins, "null"},
        {"quorvanta-app://localhost:1", "https://x.example/", &k_linux_origins,
         "quorvanta-app://localhost:1"},
        {"http://quorvanta-app.localhost", "https://cad.quorvanta.app/", &k_linux_origins,
         "http://quorvanta-app.localhost"},
    };
    const auto table = local_table();
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.reported) + " in " + row.top_page);
        const std::string origin = page_call_origin(row.reported, row.top_page, *row.served);
        EXPECT_EQ(origin, row.judged_as);
        // What the call may then run: local grants only when both are ours.
        const bool local =
            base::is_served_origin(row.reported, *row.served) && origin == row.reported;
        EXPECT_EQ(admit_command(table, "get_screen", CallSite{"main", "main", origin}, *row.served),
                  local);
    }
}

// An empty table refuses even a served origin in an allowed window.
TEST(Admission, EmptyTableAdmitsNothing) {
    EXPECT_FALSE(admit_command(
        {}, "get_screen", CallSite{"main", "main", "quorvanta-app://localhost"}, k_linux_origins));
}

// The refusal text is compared exactly.
TEST(Admission, RefusalText) {
    EXPECT_EQ(command_not_allowed_text("get_screen"), "Command get_screen not allowed by ACL");
}

// Matching is anchored at both ends: * matches any run, including an empty one, ? matches exactly
// one character, and other characters match case-sensitively. For example, "set*" fails on "reset"
// because the pattern must match from the first character.
TEST(LabelPattern, Globs) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},   {"main", "Main", false},  {"main", "main2", false},
        {"*", "", true},          {"*", "anything", true},  {"set*", "settings", true},
        {"set*", "reset", false}, {"*in*", "main", true},   {"m?in", "main", true},
        {"m?in", "min", false},   {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
        {"**", "x", true},        {"", "", true},           {"", "x", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.text);
        EXPECT_EQ(label_pattern_matches(row.pattern, row.text), row.matches);
    }
}

// page_request_path returns the normalised path for page-origin requests and nullopt otherwise.
// The scheme compares without case and the host exactly; an empty port equals none, userinfo is
// dropped, dot segments are resolved even when percent-encoded, spaces are encoded, and query and
// fragment are removed.
TEST(PageOrigin, RequestsAreAnsweredOnlyOnThePageOrigin) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"quorvanta-app://localhost/index.html", "/index.html"},
        {"quorvanta-app://localhost", ""},
        {"quorvanta-app://localhost/", "/"},
        {"quorvanta-app://localhost/a%20b?q=1#f", "/a%20b"},
        {"quorvanta-app://localhost/a b", "/a%20b"},
        {"quorvanta-app://localhost/a/../b", "/b"},
        {"quorvanta-app://localhost/%2e%2e/x", "/x"},
        {"quorvanta-app://localhost//x", "//x"},
        {"QUORVANTA-APP://localhost/x", "/x"},
        {"quorvanta-app://localhost:/index.html", "/index.html"},
        {"quorvanta-app://user:pw@localhost/x", "/x"},
        // Near misses: another port, host or scheme, or no host at all.
        {"quorvanta-app://localhost:8080/index.html", std::nullopt},
        {"quorvanta-app://localhost:443/x", std::nullopt},
        {"quorvanta-app://localhost:0/x", std::nullopt},
        {"quorvanta-app://localhost:65536/x", std::nullopt},
        {"quorvanta-app://LOCALHOST/index.html", std::nullopt},
        {"quorvanta-app://Localhost/x", std::nullopt},
        {"quorvanta-app://other/index.html", std::nullopt},
        {"quorvanta-app://localhost.evil/x", std::nullopt},
        {"quorvanta-app://evil.localhost/x", std::nullopt},
        {"quorvanta-app://localhost./x", std::nullopt},
        {"quorvanta-app://localhost%2e/x", std::nullopt},
        {"quorvanta-app://local%68ost/x", std::nullopt},
        {"quorvanta-app://[::1]/x", std::nullopt},
        {"quorvanta-app://localhost@evil/x", std::nullopt},
        {"quorvanta-app://localhost\\x", std::nullopt},
        {"quorvanta-app:/index.html", std::nullopt},
        {"quorvanta-app:///index.html", std::nullopt},
        {"quorvanta-app:index.html", std::nullopt},
        {"https://localhost/index.html", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(page_request_path(row.url), row.path);
    }
}

// app_page_url joins a path to the page origin with exactly one slash, and an empty path gives the
// root. resolve_page_url keeps any address that has a scheme; "dir/page:1.html" shows that a colon
// after a slash does not make a scheme.
TEST(PageOrigin, PageUrls) {
    EXPECT_EQ(app_page_url("index.html"), "quorvanta-app://localhost/index.html");
    EXPECT_EQ(app_page_url("/settings.html"), "quorvanta-app://localhost/settings.html");
    EXPECT_EQ(app_page_url(""), "quorvanta-app://localhost/");
    EXPECT_EQ(resolve_page_url("settings.html"), "quorvanta-app://localhost/settings.html");
    EXPECT_EQ(resolve_page_url("https://cad.quorvanta.app/x"), "https://cad.quorvanta.app/x");
    EXPECT_EQ(resolve_page_url("about:blank"), "about:blank");
    EXPECT_EQ(resolve_page_url("dir/page:1.html"), "quorvanta-app://localhost/dir/page:1.html");
}

}  // namespace
}  // namespace quorvanta::platform
