// The device key and the sign-in's verifier and code go to the service where they belong
// and nowhere else: not to standard output or error, notifications, the pages, the
// browser, files, or any other part of a request.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/http.hpp>

#include "roads.hpp"

namespace quorvanta::faults {
namespace {

using app::testing::RequestLog;
using app::testing::service_standin;
using app::testing::TestApp;
using test_support::StandinReply;

// Recognisable secrets: neither is a piece of any text the program writes by itself.
constexpr std::string_view k_key = "dk_Hyg1ene-7Q4xW9zR2mK5vB8nJ3";
// The sign-in code that the deep link hands to the program; it may appear only in the token
// exchange's body.
constexpr std::string_view k_code = "oc_Hyg1ene-T6yU1iO0pA4sD7fG2";

// A secret to search for: `name` only labels the failure message, and `text` is matched as a plain
// substring.
struct Secret {
    std::string_view name;
    std::string text;
};

// Everything the program produced that is not a request, each with where it went.
struct Seen {
    // Each pair is (where the text went, the text); `where` serves only to name the place in a
    // failure message.
    std::vector<std::pair<std::string, std::string>> texts;
    void add(std::string where, std::string text) {
        texts.emplace_back(std::move(where), std::move(text));
    }
};

// Reports one failure for each text holding a secret, and prints the whole text. An empty secret
// would match every text, because find of an empty string returns 0, so the test asserts the
// verifier is non-empty before calling this.
void expect_absent(const Seen& seen, const std::vector<Secret>& secrets) {
    for (const auto& [where, text] : seen.texts) {
        for (const auto& secret : secrets) {
            EXPECT_EQ(text.find(secret.text), std::string::npos)
                << "the " << secret.name << " is in " << where << ":\n"
                << text;
        }
    }
}

// Collects what the program showed or stored for both windows: each event payload, each navigation
// URL and the title (empty when there is none). It then adds every notification, every URL opened
// in the browser and every file under the private folder, including the settings and community
// files the test wrote itself.
void record_app(TestApp& app, Seen& seen) {
    // Taken as std::string so that the concatenations below build strings; with a bare const
    // char*, "the " + label would not compile.
    for (const std::string label : {"main", "settings"}) {
        for (const auto& event : app.shell().emitted_events(label)) {
            seen.add("the " + label + " page's event " + event.event, event.payload.dump());
        }
        for (const auto& command : app.shell().window_commands(label)) {
            // Only Navigate commands carry a URL; other window commands are passed over.
            if (const auto* navigate = std::get_if<platform::window_message::Navigate>(&command)) {
                seen.add("a navigation of " + label, navigate->url);
            }
        }
        seen.add("the title of " + label, app.shell().window_title(label).value_or(""));
    }
    for (const auto& notification : app.notifications->shown()) {
        seen.add("a notification", notification.title + "\n" + notification.body);
    }
    for (const auto& url : app.opener->opened()) {
        seen.add("the browser", url);
    }
    for (const auto& [path, bytes] : folder_files(private_root())) {
        seen.add("the file " + path, bytes);
    }
}

// Both passes share one capture of standard output and error. The first pass runs sign-in, an
// alert poll, settings, a hotkey, get_screen and sign-out against good answers; the second runs
// against an unreachable service and then one that answers 401.
TEST(SecretHygiene, TheKeyAndTheSignInSecretsOnlyReachTheServiceWhereTheyBelong) {
    // The exchange answers with k_key, so the key first reaches the program as this reply and must
    // come back only as a bearer.
    service_standin().script(
        "POST", "/api/desktop/token",
        StandinReply::json(200, R"({"device_key":")" + std::string(k_key) + R"("})"));
    service_standin().script(
        "POST", "/api/desktop/session",
        StandinReply::json(200, R"({"url":"https://cad.quorvanta.app/c/county/dispatch"})"));
    service_standin().script(
        "GET", "/api/desktop/alerts",
        StandinReply::json(200, R"({"now":5,"alerts":[{"id":"a1","kind":"panic",)"
                                R"("title":"Panic","body":"Unit 12 pressed panic."}]})"));
    service_standin().script(
        "GET", "/api/desktop/cad",
        StandinReply::json(200, R"({"community":{"slug":"county","name":"County RP"},)"
                                R"("unit":null,"statuses":{"police":[]}})"));
    service_standin().script("POST", "/api/desktop/action",
                             StandinReply::json(200, R"({"message":"Status set."})"));
    // Sign-out's device deletion is answered 204 with no body.
    service_standin().script("DELETE", "/api/desktop/device", StandinReply{204, {}, ""});
    // set_line ends every relayed connection first, so each pass starts from fresh connections.
    ASSERT_TRUE(switchboard().set_line(Line::Through));

    RequestLog log;
    Seen seen;
    std::string verifier;
    // Checked once the capture has ended: a failure inside it would go to the capture.
    std::optional<std::string> stored;
    // Counted in the first pass only; the expected 2 are the panic alert and the status set by the
    // hotkey.
    std::size_t notifications = 0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        TestApp app(false);
        core::Settings settings;
        // Binds status s1 of community county to Ctrl+Alt+1, and the community file selects
        // county, so the key press below sends POST /api/desktop/action.
        settings.statuses["county"] = {{"s1", "Ctrl+Alt+1"}};
        (void)app::write_settings_file(app.app(), settings);
        (void)app::write_community_file(app.app(), std::string("county"));
        app.start();

        // Sign-in, then the launch it starts.
        auto waiting = app.call("start_sign_in");
        // A failed call's error text is scanned as well as a good reply.
        seen.add("the reply to start_sign_in", waiting ? waiting->dump() : waiting.error());
        // If no challenge is pending, the default gives an empty verifier, which the assertion
        // after the capture catches. The challenge's state is echoed back in the deep link so the
        // callback matches it.
        const auto pending = app.state().pending_sign_in.get().value_or(core::SignInChallenge{});
        verifier = pending.verifier;
        app.app().emit_event(platform::k_deep_link_event,
                             nlohmann::json::array({"quorvanta://auth?code=" + std::string(k_code) +
                                                    "&state=" + pending.state}));
        // Lets the exchange and the launch it starts finish before the stored key is read.
        app.runtime.run_until_idle();
        stored = app.credentials->stored({"Quorvanta", "device-key"});

        // The alert poll's next cycle (with the game in front), the settings view, a status
        // hotkey.
        app.shell().set_focused("main", false);
        // Fifteen seconds of simulated time bring the alert poll's next cycle, whose panic alert
        // is one of the two counted notifications.
        app.runtime.advance(std::chrono::seconds(15));
        app.runtime.run_until_idle();
        (void)app::open_settings_window(app.app());
        // Called with the settings window as the caller.
        auto view = app.call("get_settings", nlohmann::json::object(), "settings");
        seen.add("the reply to get_settings", view ? view->dump() : view.error());
        (void)app.shortcuts->press(platform::parse_shortcut("Control+Alt+Digit1").value());
        app.runtime.run_until_idle();
        app.show_built_in_page();
        auto screen = app.call("get_screen");
        seen.add("the reply to get_screen", screen ? screen->dump() : screen.error());

        // Sign-out sends the DELETE request. Everything is recorded before the app is destroyed at
        // the end of the block.
        app.shell().click_menu_item("sign_out");
        app.runtime.run_until_idle();
        record_app(app, seen);
        notifications = app.notifications->shown().size();
    }
    {
        // The same roads failing: a service that cannot be reached, then one that refuses
        // the key. Failures are where texts and logs are made.
        TestApp app(false);
        // Puts the key straight into the credential store, so this pass starts signed in without
        // an exchange.
        app.credentials->put_raw({"Quorvanta", "device-key"}, std::string(k_key));
        core::Settings settings;
        settings.statuses["county"] = {{"s1", "Ctrl+Alt+1"}};
        (void)app::write_settings_file(app.app(), settings);
        (void)app::write_community_file(app.app(), std::string("county"));
        (void)switchboard().set_line(Line::Refused);
        app.start();
        app.shell().set_focused("main", false);
        (void)app.shortcuts->press(platform::parse_shortcut("Control+Alt+Digit1").value());
        app.runtime.run_until_idle();
        (void)app::open_settings_window(app.app());
        auto view = app.call("get_settings", nlohmann::json::object(), "settings");
        seen.add("the reply to get_settings, unreachable", view ? view->dump() : view.error());

        (void)switchboard().set_line(Line::Through);
        for (const char* path : {"/api/desktop/session", "/api/desktop/action"}) {
            service_standin().script("POST", path,
                                     StandinReply::json(401, R"({"error":"revoked"})"));
        }
        service_standin().script("GET", "/api/desktop/alerts",
                                 StandinReply::json(401, R"({"error":"revoked"})"));
        (void)app.shortcuts->press(platform::parse_shortcut("Control+Alt+Digit1").value());
        // With the line through again, the hotkey press, the alert poll reached by this advance,
        // and retry add the three calls of the failing pass.
        app.runtime.advance(std::chrono::seconds(30));
        app.runtime.run_until_idle();
        auto retried = app.call("retry");
        seen.add("the reply to retry, revoked", retried ? retried->dump() : retried.error());
        record_app(app, seen);
    }
    // The capture is read only after both apps are destroyed, so text written while they shut down
    // is scanned too.
    seen.add("standard output", ::testing::internal::GetCapturedStdout());
    seen.add("standard error", ::testing::internal::GetCapturedStderr());
    ASSERT_FALSE(verifier.empty());
    EXPECT_EQ(stored, k_key) << "the sign-in did not store the key";
    EXPECT_EQ(notifications, 2U) << "the alert and the status";
    const Secret key{"device key", std::string(k_key)};
    const Secret sign_in_verifier{"verifier", verifier};
    const Secret code{"sign-in code", std::string(k_code)};
    expect_absent(seen, {key, sign_in_verifier, code});

    // The service's view: the key only as the bearer of each call after the exchange, the
    // verifier and the code only as members of the exchange's body.
    const auto requests = log.requests();
    std::vector<std::string> calls;
    for (const auto& request : requests) {
        const std::string call = request.method + " " + request.path;
        calls.push_back(call);
        const bool exchange = request.path == "/api/desktop/token";
        Seen parts;
        parts.add(call + " (path)", request.path);
        parts.add(call + " (query)", request.query);
        for (const auto& [name, value] : request.headers) {
            // Both spellings are checked because names are recorded as sent. The bearer is the one
            // place the key may appear, so it is compared exactly rather than scanned.
            if (name == "Authorization" || name == "authorization") {
                EXPECT_FALSE(exchange) << "the exchange carries a bearer";
                EXPECT_EQ(value, "Bearer " + std::string(k_key)) << call;
                continue;
            }
            parts.add(call + " (header " + name + ")", value);
        }
        if (exchange) {
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            EXPECT_EQ(body.value("verifier", ""), verifier);
            EXPECT_EQ(body.value("code", ""), k_code);
            // After the two expected members are removed, nothing else in the body may hold a
            // secret: not a copy of them, nor the key.
            nlohmann::json rest = body;
            rest.erase("verifier");
            rest.erase("code");
            parts.add(call + " (other members of the body)", rest.dump());
            expect_absent(parts, {key, sign_in_verifier, code});
        } else {
            // header() compares names without case. Every call other than the exchange must carry
            // the bearer.
            EXPECT_TRUE(request.header("Authorization")) << call << " carries no bearer";
            parts.add(call + " (body)", request.body);
            expect_absent(parts, {key, sign_in_verifier, code});
        }
    }
    // get_screen from the built-in page after the session opened starts a launch again.
    const std::vector<std::string> expected = {
        "POST /api/desktop/token",
        "POST /api/desktop/session",
        "GET /api/desktop/alerts",
        "GET /api/desktop/cad",
        "POST /api/desktop/action",
        "POST /api/desktop/session",
        "DELETE /api/desktop/device",
        // The failing pass: only what got through.
        "POST /api/desktop/action",
        "GET /api/desktop/alerts",
        "POST /api/desktop/session",
    };
    // The order is compared exactly, so an extra or repeated call fails as surely as a missing
    // one.
    EXPECT_EQ(calls, expected);
}

// The client's own description of a request, the one meant for logs.
TEST(SecretHygiene, ARequestsDescriptionShowsNeitherTheBearerNorTheBody) {
    auto client = platform::build_http_client(platform::http_client_builder());
    ASSERT_TRUE(client);
    auto request = client->http_request(platform::HttpMethod::Post,
                                        "https://cad.quorvanta.app/api/desktop/token");
    request.add_bearer_header(k_key).json_body(
        nlohmann::json{{"code", k_code}, {"verifier", "vf_Hyg1ene-secret-verifier"}});
    const std::string text = request.describe();
    EXPECT_EQ(text.find(k_key), std::string::npos) << text;
    EXPECT_EQ(text.find(k_code), std::string::npos) << text;
    // Searched by its prefix alone, so a value that is shown only in part still fails.
    EXPECT_EQ(text.find("vf_Hyg1ene"), std::string::npos) << text;
    // The header itself must still be listed, with its value replaced.
    EXPECT_NE(text.find("Authorization: <redacted>"), std::string::npos) << text;
    EXPECT_NE(text.find("POST https://cad.quorvanta.app/api/desktop/token"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace quorvanta::faults
