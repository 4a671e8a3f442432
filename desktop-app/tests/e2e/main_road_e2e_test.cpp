// The real program against the stand-in: start on the sign-in screen, sign in through
// the fake browser and a second instance carrying the callback, the key in the keyring,
// the session page in the main window, a login-page redirect, the signed-out page.

#include <gtest/gtest.h>
#include <signal.h>

#include <quorvanta/base/url.hpp>
#include <quorvanta/core/navigation.hpp>

#include "program_test.hpp"

namespace quorvanta::test_support {
namespace {

using nlohmann::json;

// The session answer scripted in SetUp and every URL check use this one constant, so the page the
// program is sent to and the page the tests wait for stay equal.
constexpr const char* k_session_page = "https://cad.quorvanta.app/dispatch";
constexpr const char* k_session_html =
    "<!doctype html><html><head><title>Dispatch board</title></head>"
    "<body><h1>Dispatch board</h1></body></html>";

// Parses `url` and returns the value of the first query parameter named `name`. It returns nullopt
// when the URL does not parse or has no such parameter. For example,
// "...authorize?state=ab&challenge=cd" with "state" gives "ab".
std::optional<std::string> query_value(const std::string& url, const std::string& name) {
    const auto parsed = base::parse_url(url);
    if (!parsed) {
        return std::nullopt;
    }
    for (const auto& [key, value] : base::parse_query_text(parsed->query())) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Counts recorded requests whose method and path both match exactly. A count, not a yes/no, lets a
// caller compare against a figure taken earlier, as the login-redirect step does with `sessions +
// 1`.
std::size_t count_requests(HttpsStandin& standin, const std::string& method,
                           const std::string& path) {
    std::size_t count = 0;
    for (const auto& request : standin.requests()) {
        count += request.method == method && request.path == path ? 1 : 0;
    }
    return count;
}

class MainRoad : public ProgramTest {
  protected:
    // The early return matters because the base SetUp skips before `e2e` is set, so `e2e` can be
    // null here.
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        e2e->standin().script(
            "GET", "/dispatch",
            {200, {{"Content-Type", "text/html; charset=utf-8"}}, k_session_html});
        e2e->standin().script("POST", "/api/desktop/session",
                              StandinReply::json(200, json{{"url", k_session_page}}.dump()));
    }
};

TEST_F(MainRoad, SignsInThroughTheBrowserAndOpensTheSession) {
    // Only this test scripts the token answer, since only it signs in through the browser.
    e2e->standin().script("POST", "/api/desktop/token",
                          StandinReply::json(200, R"({"device_key":"e2e-device-key"})"));
    ASSERT_NO_FATAL_FAILURE(start_program());

    ASSERT_TRUE(program->wait_for(showing("sign_in")));
    screenshot("sign-in");
    ASSERT_TRUE(program->click("[data-action=start]"));
    ASSERT_TRUE(program->wait_for(showing("waiting")));
    screenshot("waiting");

    ASSERT_TRUE(wait_until([&] { return !e2e->browser_opened().empty(); }, 10s));
    const std::string authorize = e2e->browser_opened().front();
    EXPECT_TRUE(authorize.starts_with("https://cad.quorvanta.app/desktop/authorize?")) << authorize;
    // The state from the authorize URL must come back in the callback, so it is copied into the
    // second instance's link below.
    const auto state = query_value(authorize, "state");
    ASSERT_TRUE(state) << authorize;
    ASSERT_TRUE(query_value(authorize, "challenge"));

    // The callback reaches the running instance through a second one, which ends.
    const auto second =
        e2e->run_second_instance({"quorvanta://auth?code=one-time&state=" + *state});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, 0);

    // Once the first session request is recorded, the /api/ requests are checked in recorded
    // order. The token request must come first, without an Authorization header, carrying the
    // one-time code and a non-empty verifier. The session request must follow, carrying the key
    // from the token answer as its bearer.
    ASSERT_TRUE(wait_until(
        [&] { return count_requests(e2e->standin(), "POST", "/api/desktop/session") >= 1; }, 20s));
    const auto requests = e2e->standin().requests();
    std::vector<RecordedRequest> api;
    for (const auto& request : requests) {
        if (request.path.starts_with("/api/")) {
            api.push_back(request);
        }
    }
    ASSERT_GE(api.size(), 2u);
    EXPECT_EQ(api[0].path, "/api/desktop/token");
    const json token_body = json::parse(api[0].body, nullptr, false);
    ASSERT_TRUE(token_body.is_object()) << api[0].body;
    EXPECT_EQ(token_body.value("code", ""), "one-time");
    EXPECT_FALSE(token_body.value("verifier", "").empty());
    EXPECT_FALSE(api[0].header("Authorization"));
    EXPECT_EQ(api[1].path, "/api/desktop/session");
    EXPECT_EQ(api[1].header("Authorization"), "Bearer e2e-device-key");

    // The result fails on a read error; otherwise it holds an optional that is empty when no key
    // is stored.
    const auto key = app::read_device_key(*store);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, std::optional<std::string>("e2e-device-key"));

    // The main web view shows the session page, and the window its title.
    ASSERT_TRUE(wait_for_url(k_session_page));
    // The window titles are looked up by this PID, so it must be known before the lambda
    // dereferences it.
    ASSERT_TRUE(program->program_pid());
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& title : e2e->window_titles(*program->program_pid())) {
                if (title == "Quorvanta - Dispatch board") {
                    return true;
                }
            }
            return false;
        },
        10s))
        << ::testing::PrintToString(e2e->window_titles(*program->program_pid()));
    // WebDriver reports the page's own title, without the "Quorvanta - " prefix the window title
    // carries.
    EXPECT_EQ(program->title().value_or(""), "Dispatch board");
    screenshot("session");

    // The service sending the window to its login page reopens the session.
    const std::size_t sessions = count_requests(e2e->standin(), "POST", "/api/desktop/session");
    // The navigation is deferred with setTimeout so this execute call answers before the page
    // starts to change.
    ASSERT_TRUE(program->execute(
        "setTimeout(() => { location.href = 'https://cad.quorvanta.app/auth/login'; }, 0);"
        "return true;"));
    EXPECT_TRUE(wait_until(
        [&] {
            return count_requests(e2e->standin(), "POST", "/api/desktop/session") == sessions + 1;
        },
        20s));
    EXPECT_EQ(count_requests(e2e->standin(), "GET", "/auth/login"), 0u);
    EXPECT_TRUE(wait_for_url(k_session_page));

    // The signed-out page ends the sign-in: back to the built-in page, key deleted.
    ASSERT_TRUE(
        program->execute("setTimeout(() => { location.href = "
                         "'https://cad.quorvanta.app/desktop/signed-out?reason=revoked'; }, 0);"
                         "return true;"));
    ASSERT_TRUE(program->wait_for(showing("sign_in")));
    const auto message = program->execute(
        "const m = document.querySelector('[data-signin-message]');"
        "return m.hidden ? '' : m.textContent;");
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(*message, std::string(core::k_signed_out_from_profile_text));
    // The key is polled because its deletion is only expected to finish some time after the
    // sign-in screen shows.
    EXPECT_TRUE(wait_until(
        [&] {
            auto stored = app::read_device_key(*store);
            return stored && !stored->has_value();
        },
        10s));
    screenshot("signed-out");
}

TEST_F(MainRoad, StartsTheSessionWithAStoredKeyAndAnswersASecondInstanceWithoutALink) {
    // With a key already stored, the program opens the session page straight away, with no browser
    // sign-in.
    ASSERT_TRUE(app::store_device_key(*store, "stored-key"));
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(wait_for_url(k_session_page));
    const auto sessions = e2e->standin().requests();
    ASSERT_FALSE(sessions.empty());

    // A plain second start only brings the running window forward and ends.
    const auto second = e2e->run_second_instance({});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, 0);
    // No token request shows the plain second start delivered no callback.
    EXPECT_EQ(count_requests(e2e->standin(), "POST", "/api/desktop/token"), 0u);
    ASSERT_TRUE(program->program_pid());
    // The first instance must still be running after the second one ends.
    EXPECT_TRUE(process_alive(*program->program_pid()));
}

// A stop signal ends the program through its shutdown, which saves the window's last
// size at once (moves otherwise reach the file a second after they settle).
TEST_F(MainRoad, AStopSignalSavesTheWindowStateBeforeTheProgramEnds) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(program->wait_for(showing("sign_in")));
    ASSERT_TRUE(program->program_pid());
    const pid_t pid = *program->program_pid();
    // The window is resized through WebDriver and SIGTERM follows at once. Any saved size can then
    // come only from the shutdown path, not from the delayed save after moves settle.
    const auto resized =
        program->command("POST", "/window/rect", {{"width", 1100}, {"height", 720}});
    ASSERT_TRUE(resized) << resized.error();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(wait_until([&] { return !process_alive(pid); }, 10s));

    // Parsing with exceptions off turns a missing or broken file into a discarded value. That
    // value fails the is_object check instead of throwing.
    const json saved =
        json::parse(read_text_file(e2e->config_folder() / ".window-state.json"), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << saved;
    ASSERT_TRUE(saved.contains("main")) << saved;
    EXPECT_EQ(saved["main"].value("width", 0), 1100) << saved;
    EXPECT_EQ(saved["main"].value("height", 0), 720) << saved;
}

}  // namespace
}  // namespace quorvanta::test_support
