/*
 * Tests the pieces of the update check. updates_configured decides whether the plugin settings
 * carry a usable public key. Updater settings must round-trip through the plugin settings and must
 * not be missing or insecure. Endpoint URLs get their {{...}} fields filled in. ManifestSearch
 * walks the endpoints one request at a time. The dialog and log texts are pinned. run_search
 * drives ManifestSearch as a caller would: it pulls next_request, feeds back one scripted Answer
 * through the matching callback, and repeats until no request remains.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <quorvanta/core/updates/check.hpp>
#include <quorvanta/core/updates/update_texts.hpp>
#include <quorvanta/core/updates/updater_config.hpp>

namespace quorvanta::core::updates {
namespace {

// Parses a test text. A parse failure is recorded as a test failure but yields a default Json, so
// the row still runs and fails visibly.
base::Json json(std::string_view text) {
    auto value = base::read_json_text(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(base::Json());
}

// Configured only when updater.pubkey is a string that, once trimmed, is non-empty and not exactly
// UPDATER_PUBKEY_PLACEHOLDER. Trimming covers Unicode spaces such as U+00A0, U+2003 and U+3000 as
// well as ASCII ones. A longer word that merely starts with it counts. A non-string key, a missing
// key or the wrong nesting does not.
TEST(UpdatesConfigured, NeedsARealPublicKeyText) {
    struct Case {
        std::string_view plugins;
        bool configured;
    };
    const Case cases[] = {
        {R"({"updater": {"pubkey": "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWdu"}})", true},
        {R"({"updater": {"pubkey": "anything at all"}})", true},
        {R"({"updater": {"pubkey": "UPDATER_PUBKEY_PLACEHOLDER"}})", false},
        {R"({"updater": {"pubkey": "  UPDATER_PUBKEY_PLACEHOLDER\n"}})", false},
        {R"({"updater": {"pubkey": "\u00a0UPDATER_PUBKEY_PLACEHOLDER\u2003"}})", false},
        {R"({"updater": {"pubkey": "UPDATER_PUBKEY_PLACEHOLDERX"}})", true},
        {R"({"updater": {"pubkey": "   "}})", false},
        {R"({"updater": {"pubkey": "\u3000"}})", false},
        {R"({"updater": {"pubkey": ""}})", false},
        {R"({"updater": {"pubkey": 42}})", false},
        {R"({"updater": {"pubkey": ["key"]}})", false},
        {R"({"updater": {"pubkey": null}})", false},
        {R"({"updater": {}})", false},
        {R"({"updater": "pubkey"})", false},
        {R"({"other": {"pubkey": "key"}})", false},
        {"{}", false},
        {"null", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.plugins);
        EXPECT_EQ(updates_configured(json(row.plugins)), row.configured);
    }
}

// The compiled settings have one endpoint, the build's latest.json, and passive install.
// Converting them to plugin settings and reading them back must give equal settings.
// updates_configured must agree with public_key_configured on the compiled key.
TEST(UpdaterSettings, CompiledSettingsRoundTripThroughThePluginSettings) {
    const UpdaterSettings compiled = compiled_updater_settings();
    ASSERT_EQ(compiled.endpoints.size(), 1u);
    EXPECT_EQ(compiled.endpoints[0], k_updater_endpoint);
    EXPECT_TRUE(compiled.endpoints[0].ends_with("/desktop-releases/latest.json"));
    EXPECT_EQ(compiled.install_mode, InstallMode::Passive);

    const base::Json plugins = updater_plugin_settings(compiled);
    EXPECT_EQ(updates_configured(plugins), public_key_configured(compiled.public_key));
    auto read = read_updater_settings(plugins);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, compiled);

    UpdaterSettings quiet = compiled;
    quiet.install_mode = InstallMode::Quiet;
    quiet.installer_arguments = {"/D=C:\\Q"};
    // value_or gives default settings on a failed read, so a failure shows as an unequal compare
    // instead of a throw.
    EXPECT_EQ(read_updater_settings(updater_plugin_settings(quiet)).value_or(UpdaterSettings{}),
              quiet);
}

// A missing or empty endpoint list gives NoEndpoints, and so does a missing "updater" object. Any
// http endpoint, even after an https one, gives InsecureEndpoint. A non-array endpoint list or an
// unknown install_mode gives InvalidSettings. The two messages below are pinned word for word.
TEST(UpdaterSettings, RefusesMissingOrInsecureEndpoints) {
    struct Case {
        std::string_view plugins;
        UpdateErrorKind kind;
    };
    const Case cases[] = {
        {R"({"updater": {"pubkey": "k"}})", UpdateErrorKind::NoEndpoints},
        {R"({"updater": {"pubkey": "k", "endpoints": []}})", UpdateErrorKind::NoEndpoints},
        {"{}", UpdateErrorKind::NoEndpoints},
        {R"({"updater": {"endpoints": ["http://quorvanta.app/latest.json"]}})",
         UpdateErrorKind::InsecureEndpoint},
        {R"({"updater": {"endpoints": ["https://a/", "http://b/"]}})",
         UpdateErrorKind::InsecureEndpoint},
        {R"({"updater": {"endpoints": "https://a/"}})", UpdateErrorKind::InvalidSettings},
        {R"({"updater": {"endpoints": ["https://a/"], "windows": {"install_mode": "loud"}}})",
         UpdateErrorKind::InvalidSettings},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.plugins);
        auto settings = read_updater_settings(json(row.plugins));
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error().kind, row.kind);
    }
    EXPECT_EQ(read_updater_settings(json("{}")).error().message,
              "Updater does not have any endpoints set.");
    EXPECT_EQ(
        read_updater_settings(json(R"({"updater": {"endpoints": ["http://a/"]}})")).error().message,
        "The configured updater endpoint must use a secure protocol like `https`.");
}

// Fills {{target}}, {{arch}}, {{current_version}} and {{bundle_type}}, first in their
// %7B%7B...%7D%7D encoded form and then in plain form. Each occurrence is replaced. An unknown
// name is left as written. Inserted values are percent-encoded: "1.0.0+b2" becomes "1.0.0%2Bb2",
// and the bytes C3 A9 and 01 become %C3%A9%01.
TEST(EndpointPlaceholders, ReplacesEncodedFormsThenPlainForms) {
    const EndpointPlaceholders windows{"0.2.0", "windows", "x86_64", "nsis"};
    struct Case {
        std::string_view url;
        EndpointPlaceholders values;
        std::string_view replaced;
    };
    const Case cases[] = {
        {"https://quorvanta.app/desktop-releases/latest.json", windows,
         "https://quorvanta.app/desktop-releases/latest.json"},
        {"https://u.example/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", windows,
         "https://u.example/windows/x86_64/0.2.0?b=nsis"},
        {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
         windows, "https://u.example/windows-x86_64/0.2.0"},
        {"https://u.example/{{current_version}}",
         {"1.0.0+b2", "linux", "x86_64", "appimage"},
         "https://u.example/1.0.0%2Bb2"},
        {"https://u.example/{{current_version}}",
         {"1.0.0-\xC3\xA9\x01", "w", "a", "b"},
         "https://u.example/1.0.0-%C3%A9%01"},
        {"https://u.example/{{target}}{{target}}", windows, "https://u.example/windowswindows"},
        {"https://u.example/{{unknown}}", windows, "https://u.example/{{unknown}}"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(replace_endpoint_placeholders(row.url, row.values), row.replaced);
    }
    // Built from a parsed version and the Linux AppImage target, the fields read "0.2.0", "linux"
    // and "appimage".
    const EndpointPlaceholders from_build =
        endpoint_placeholders(base::parse_version("0.2.0").value(), k_linux_appimage_target);
    EXPECT_EQ(from_build.current_version, "0.2.0");
    EXPECT_EQ(from_build.target, "linux");
    EXPECT_EQ(from_build.bundle_type, "appimage");
}

// One scripted answer of an endpoint.
struct Answer {
    // Transport means the request failed with no answer. Response carries a status and body.
    // BodyError means the body could not be read; its text is the error.
    enum class Kind { Transport, Response, BodyError } kind = Kind::Response;
    long status = 200;
    std::string body = {};
};

// The status is unused for a transport failure, and body carries the error text.
Answer transport(std::string text) {
    return {Answer::Kind::Transport, 0, std::move(text)};
}
Answer response(long status, std::string body = {}) {
    return {Answer::Kind::Response, status, std::move(body)};
}

struct SearchRun {
    ManifestSearch::Outcome outcome;
    std::vector<std::string> requested;
};

// Every search here reports version 0.2.0 on windows/x86_64 as an nsis bundle, whatever the
// endpoints.
SearchRun run_search(std::vector<std::string> endpoints, std::deque<Answer> answers) {
    ManifestSearch search(std::move(endpoints), {"0.2.0", "windows", "x86_64", "nsis"});
    std::vector<std::string> requested;
    while (auto url = search.next_request()) {
        requested.push_back(*url);
        // If the search asks for more than was scripted, the failure is recorded and a transport
        // error is fed back, so the loop still moves on and ends.
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected request to " << *url;
            search.on_transport_error("no answer scripted");
            continue;
        }
        Answer answer = std::move(answers.front());
        answers.pop_front();
        switch (answer.kind) {
            case Answer::Kind::Transport:
                search.on_transport_error(answer.body);
                break;
            case Answer::Kind::Response:
                search.on_response(answer.status, answer.body);
                break;
            case Answer::Kind::BodyError:
                search.on_body_error(answer.body);
                break;
        }
    }
    // Once next_request yields nothing the search must be finished, and every scripted answer must
    // have been used.
    EXPECT_TRUE(search.finished());
    EXPECT_TRUE(answers.empty()) << answers.size() << " answers left";
    return {search.result(), std::move(requested)};
}

// A minimal manifest with version, url and signature, newer than the running 0.2.0.
const std::string k_good =
    R"({"version": "0.3.0", "url": "https://cdn.example/q.zip", "signature": "c2ln"})";

// Endpoint rules shown by the rows. A 204 ends the check with no update. Other statuses outside
// 2xx move on to the next endpoint. A 2xx body that is not JSON, or that cannot be read, ends the
// check at once. A manifest that fails to validate, or a transport failure, is remembered and the
// search moves on. When the endpoints run out, the last remembered error is returned, and a plain
// 404 falls back to NoValidManifest. A URL that cannot be parsed fails before any request.
TEST(ManifestSearch, FollowsTheEndpointRules) {
    const std::vector<std::string> one = {"https://a.example/latest.json"};
    const std::vector<std::string> two = {"https://a.example/latest.json",
                                          "https://b.example/latest.json"};
    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        std::deque<Answer> answers;
        // Expected: a manifest version, "" for nothing newer, or the failure.
        std::optional<std::string> version;
        UpdateErrorKind error = UpdateErrorKind::NoValidManifest;
        std::string message = {};
    };
    // Each row gives its name, endpoints and answers, then either the expected version ("" for a
    // 204) or the expected error kind with an optional exact message.
    const Case cases[] = {
        {"204 ends the check at once", two, {response(204)}, ""},
        {"404 and no other endpoint",
         one,
         {response(404, "missing")},
         std::nullopt,
         UpdateErrorKind::NoValidManifest,
         "Could not fetch a valid release JSON from the remote"},
        {"non-2xx answers are skipped", two, {response(500), response(200, k_good)}, "0.3.0"},
        {"non-JSON ends the check at once",
         two,
         {response(200, "<html>")},
         std::nullopt,
         UpdateErrorKind::NotJson},
        {"body that cannot be read ends the check",
         two,
         {Answer{Answer::Kind::BodyError, 200, "connection reset"}},
         std::nullopt,
         UpdateErrorKind::Transport,
         "connection reset"},
        {"manifest without version, then a good one",
         two,
         {response(200, R"({"url": "https://x/", "signature": "s"})"), response(200, k_good)},
         "0.3.0"},
        {"manifest without version and nothing else",
         one,
         {response(200, R"({"url": "https://x/", "signature": "s"})")},
         std::nullopt,
         UpdateErrorKind::InvalidManifest,
         "missing field `version`"},
        {"transport failure, then a good manifest",
         two,
         {transport("Could not connect"), response(200, k_good)},
         "0.3.0"},
        {"transport failure is remembered past a 404",
         two,
         {transport("Could not connect"), response(404)},
         std::nullopt,
         UpdateErrorKind::Transport,
         "Could not connect"},
        {"the last remembered error wins",
         two,
         {transport("Could not connect"), response(200, R"({"version": "x"})")},
         std::nullopt,
         UpdateErrorKind::InvalidManifest},
        {"a 2xx other than 200 is read", one, {response(203, k_good)}, "0.3.0"},
        {"no endpoints",
         {},
         {},
         std::nullopt,
         UpdateErrorKind::NoEndpoints,
         "Updater does not have any endpoints set."},
        {"endpoint that is no URL",
         {"https://exa mple.com/latest.json", one[0]},
         {},
         std::nullopt,
         UpdateErrorKind::InvalidEndpointUrl},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SearchRun run = run_search(row.endpoints, row.answers);
        if (row.version) {
            ASSERT_TRUE(run.outcome) << run.outcome.error().message;
            // An empty expected version means success with no manifest, which is what a 204 gives.
            if (row.version->empty()) {
                EXPECT_FALSE(run.outcome->has_value());
            } else {
                ASSERT_TRUE(run.outcome->has_value());
                EXPECT_EQ(base::format_version((*run.outcome)->version), *row.version);
            }
            continue;
        }
        ASSERT_FALSE(run.outcome);
        EXPECT_EQ(run.outcome.error().kind, row.error) << run.outcome.error().message;
        if (!row.message.empty()) {
            EXPECT_EQ(run.outcome.error().message, row.message);
        }
    }
}

// The scheme and host are lowercased. Both the plain and the encoded fields are replaced before
// the URL is requested. The 204 ends the search, so the second endpoint is never asked.
TEST(ManifestSearch, RequestsTheReplacedAndSerializedUrl) {
    SearchRun run = run_search({"https://A.example/{{target}}/%7B%7Barch%7D%7D/latest.json",
                                "https://b.example/latest.json"},
                               {response(204)});
    EXPECT_EQ(run.requested,
              std::vector<std::string>{"https://a.example/windows/x86_64/latest.json"});
}

// An answer counts only while a request is outstanding. The 200 before next_request and the 200
// after the 204 are ignored, so the result stays "no update" and no further request is offered.
TEST(ManifestSearch, IgnoresAnswersItDidNotAskFor) {
    ManifestSearch search({"https://a.example/"}, {"0.2.0", "windows", "x86_64", "nsis"});
    search.on_response(200, k_good);  // before any request
    ASSERT_TRUE(search.next_request());
    search.on_response(204, "");
    search.on_response(200, k_good);  // after the end
    ASSERT_TRUE(search.finished());
    ASSERT_TRUE(search.result());
    EXPECT_FALSE(search.result()->has_value());
    EXPECT_FALSE(search.next_request());
}

// The install failure line replaces CR and LF with a space each, so "bad\r\nthing" becomes "bad
// thing" with two spaces and the log entry stays on one line.
TEST(UpdateTexts, DialogAndLogTexts) {
    EXPECT_EQ(about_message("0.2.0"), "Quorvanta 0.2.0");
    EXPECT_EQ(offer_message("0.3.0", "0.2.0"),
              "Quorvanta 0.3.0 is available (you have 0.2.0). Install it now? Quorvanta will "
              "restart.");
    EXPECT_EQ(check_failed_line("Download request failed with status: 500"),
              "update check failed: Download request failed with status: 500");
    EXPECT_EQ(install_failed_line("bad\r\nthing"), "update install failed: bad  thing");
}

}  // namespace
}  // namespace quorvanta::core::updates
