// Sign-in, launch and sign-out of the whole program on the in-memory backend, against the
// loopback stand-in of the service.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/nav.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/test_support/app/service_standin.hpp>
#include <quorvanta/test_support/app/test_app.hpp>

namespace quorvanta::app {
namespace {

using namespace std::chrono_literals;
using test_support::StandinBehaviour;
using test_support::StandinReply;
using testing::RequestLog;
using testing::service_standin;
using testing::TestApp;

// Drives the whole program through sign-in, launch and sign-out, with answers scripted on
// service_standin and in-memory credentials, opener and shell. Each test builds a TestApp, calls
// commands with app.call or delivers deep-link events, and runs app.runtime until idle. It then
// checks what a RequestLog recorded, the screen in app.state(), the "screen" events sent to the
// main page and the commands sent to the main window. A RequestLog only sees requests made after
// it exists, so each test or fixture creates its log before its app. k_entry is the credential
// entry that holds the device key.
const platform::CredentialEntry k_entry{"Quorvanta", "device-key"};
// A page on the service host that a session answer may name; launch navigates the main window to
// it.
constexpr const char* k_session_page = "https://cad.quorvanta.app/c/county/dispatch";
// The service's login page: refused as a session answer, and when the main web view reaches it
// during a session, a reopen starts.
constexpr const char* k_login_page = "https://cad.quorvanta.app/auth/login";

// A reply whose status and body are never sent because the connection drops first; the tests
// expect Offline on launch and a "could not be reached" text on exchange and sign-out.
StandinReply no_answer() {
    StandinReply reply = StandinReply::json(200, "{}");
    reply.behaviour = StandinBehaviour::DropBeforeAnswer;
    return reply;
}

// The 200 answer of the session endpoint, {"url": url}, naming the page the launch should load.
StandinReply session_answer(const std::string& url) {
    return StandinReply::json(200, nlohmann::json{{"url", url}}.dump());
}

// The "screen" events the main page received, as their JSON texts.
std::vector<std::string> screens(TestApp& app) {
    std::vector<std::string> seen;
    for (const auto& event : app.shell().emitted_events("main")) {
        if (event.event == "screen") {
            seen.push_back(event.text);
        }
    }
    return seen;
}

// Empty when no screen has been set yet.
std::optional<Screen> current(TestApp& app) {
    return app.state().screen.get();
}

// Only Navigate commands are kept, in the order they were sent, so back() is the latest page.
std::vector<std::string> navigations(TestApp& app) {
    std::vector<std::string> urls;
    for (const auto& command : app.shell().window_commands("main")) {
        if (const auto* navigate = std::get_if<platform::window_message::Navigate>(&command)) {
            urls.push_back(navigate->url);
        }
    }
    return urls;
}

// The links go out as a JSON array, the shape the app reads. Running until idle lets the exchange
// and session requests finish before the caller checks them.
void callback(TestApp& app, std::vector<std::string> links) {
    app.app().emit_event(platform::k_deep_link_event, nlohmann::json(std::move(links)));
    app.runtime.run_until_idle();
}

std::string callback_link(const std::string& code, const std::string& state) {
    return "quorvanta://auth?code=" + code + "&state=" + state;
}

// An app that has started on the sign_in screen with the service scripted for success.
struct SignInFixture : ::testing::Test {
    // The default TestApp is already built and started before this body runs. It has no stored
    // key, so start-up sends nothing and scripting here is still in time.
    SignInFixture() {
        service_standin().script("POST", "/api/desktop/token",
                                 StandinReply::json(200, R"({"device_key":"key-from-token"})"));
        service_standin().script("POST", "/api/desktop/session", session_answer(k_session_page));
    }
    RequestLog log;  // marks before the app makes any request
    TestApp app;
};

TEST_F(SignInFixture, BrowserSignInEndsInTheSessionPage) {
    ASSERT_EQ(current(app), Screen(screen::SignIn{}));
    // start_sign_in creates the pending sign-in, answers with the waiting screen and opens the
    // authorize URL in the browser.
    auto reply = app.call("start_sign_in");
    ASSERT_TRUE(reply);
    // The challenge, state and verifier are made per call, so the expected URL and token body are
    // built from them.
    const auto pending = app.state().pending_sign_in.get();
    ASSERT_TRUE(pending);
    const std::string authorize =
        "https://cad.quorvanta.app/desktop/authorize?challenge=" + pending->challenge +
        "&state=" + pending->state + "&device=TEST-PC";
    EXPECT_EQ(reply->dump(), R"({"screen":"waiting","url":")" + authorize + "\"}");
    EXPECT_EQ(app.opener->opened(), std::vector<std::string>{authorize});

    // Another link first, then the callback twice: one exchange.
    callback(app, {"quorvanta://other?x=1", callback_link("one-time", pending->state),
                   callback_link("one-time", pending->state)});
    callback(app, {callback_link("one-time", pending->state)});

    auto tokens = log.requests("/api/desktop/token");
    ASSERT_EQ(tokens.size(), 1U);
    // Keys appear sorted, as an nlohmann::json object keeps them. The device name and OS come from
    // the system facts, and the verifier proves this is the app that made the challenge.
    EXPECT_EQ(tokens[0].body, R"({"app_version":"0.2.0","code":"one-time","device_name":"TEST-PC",)"
                              R"("os":"Windows 11","verifier":")" +
                                  pending->verifier + "\"}");
    // The token request carries no key, since none exists yet.
    EXPECT_EQ(tokens[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(tokens[0].header("Content-Type"), "application/json");
    // A fixed text, whatever the version.
    EXPECT_EQ(tokens[0].header("User-Agent"), "Quorvanta-Desktop/0.2.0");
    // The key from the token answer is stored before the session request, which then sends it as a
    // Bearer token.
    EXPECT_EQ(app.credentials->stored(k_entry), "key-from-token");

    auto sessions = log.requests("/api/desktop/session");
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions[0].header("Authorization"), "Bearer key-from-token");
    EXPECT_EQ(sessions[0].header("User-Agent"), "Quorvanta-Desktop/0.2.0");
    // community is null because no community file was written.
    EXPECT_EQ(sessions[0].body, R"({"app_version":"0.2.0","community":null})");

    ASSERT_FALSE(navigations(app).empty());
    EXPECT_EQ(navigations(app).back(), k_session_page);
    // Loading stays on screen after the hand-over, since the main web view now shows the session
    // page.
    EXPECT_EQ(current(app), Screen(screen::Loading{}));
    const std::vector<std::string> expected = {
        R"({"screen":"loading"})",  // start-up
        R"({"screen":"sign_in","message":null})",
        R"({"screen":"waiting","url":")" + authorize + "\"}",
        R"({"screen":"signing_in"})",
        R"({"screen":"loading"})",
    };
    EXPECT_EQ(screens(app), expected);
    // session_opened marks the hand-over; launching is cleared once the navigation has been sent.
    EXPECT_TRUE(app.state().session_opened.load());
    EXPECT_FALSE(app.state().launching.load());
}

TEST_F(SignInFixture, OnlyTheCurrentSignInsCallbackIsAccepted) {
    ASSERT_TRUE(app.call("start_sign_in"));
    // A second start_sign_in replaces the first pending sign-in, so only second.state can match
    // after this.
    const auto first = *app.state().pending_sign_in.get();
    ASSERT_TRUE(app.call("start_sign_in"));
    const auto second = *app.state().pending_sign_in.get();

    // A stale state and an empty code are both refused without a token request, and the pending
    // sign-in stays as it was.
    callback(app, {callback_link("old", first.state)});
    callback(app, {"quorvanta://auth?code=&state=" + second.state});  // empty code
    EXPECT_TRUE(log.requests("/api/desktop/token").empty());
    EXPECT_EQ(app.state().pending_sign_in.get(), second);

    // Cancelling clears the pending sign-in, so even the current state is refused afterwards.
    ASSERT_TRUE(app.call("cancel_sign_in"));
    EXPECT_EQ(current(app), Screen(screen::SignIn{}));
    callback(app, {callback_link("late", second.state)});
    EXPECT_TRUE(log.requests("/api/desktop/token").empty());
    EXPECT_EQ(current(app), Screen(screen::SignIn{}));
}

TEST_F(SignInFixture, OnlyAMatchedCallbackBringsTheMainWindowToTheFront) {
    // Counts SetFocus commands sent to the main window so far.
    auto focus_requests = [&] {
        const auto commands = app.shell().window_commands("main");
        return std::count(commands.begin(), commands.end(),
                          platform::WindowMessage(platform::window_message::SetFocus{}));
    };
    ASSERT_TRUE(app.call("start_sign_in"));
    const auto pending = *app.state().pending_sign_in.get();
    // A wrong scheme or path, a wrong state and an empty code: none may raise the window.
    const std::vector<std::string> unmatched[] = {
        {"quorvanta://other?x=1"},
        {callback_link("code", "another-state")},
        {"quorvanta://auth?code=&state=" + pending.state},
    };
    for (const auto& links : unmatched) {
        SCOPED_TRACE(links.front());
        callback(app, links);
        EXPECT_EQ(focus_requests(), 0);
    }
    // Commands from the matched callback start at this index.
    const std::size_t before = app.shell().window_commands("main").size();
    callback(app, {callback_link("one-time", pending.state)});
    EXPECT_EQ(focus_requests(), 1);
    // Unminimised and shown first, then focused.
    const auto commands = app.shell().window_commands("main");
    ASSERT_GE(commands.size(), before + 3);
    EXPECT_EQ(commands[before], platform::WindowMessage(platform::window_message::Unminimize{}));
    EXPECT_EQ(commands[before + 1], platform::WindowMessage(platform::window_message::Show{}));
    EXPECT_EQ(commands[before + 2], platform::WindowMessage(platform::window_message::SetFocus{}));
}

// Each code is good once: of two valid callbacks in one event only the first is traded.
TEST_F(SignInFixture, OfTwoValidCallbacksInOneEventTheFirstIsExchanged) {
    ASSERT_TRUE(app.call("start_sign_in"));
    const auto pending = *app.state().pending_sign_in.get();
    callback(app, {callback_link("first-code", pending.state),
                   callback_link("second-code", pending.state)});
    // Exchanging the first code clears the pending sign-in, so the second link finds nothing to
    // match.
    const auto tokens = log.requests("/api/desktop/token");
    ASSERT_EQ(tokens.size(), 1U);
    EXPECT_NE(tokens[0].body.find(R"("code":"first-code")"), std::string::npos) << tokens[0].body;
}

TEST_F(SignInFixture, ABrowserThatCannotOpenStillShowsTheAddress) {
    // A failing browser does not abort the sign-in: the waiting screen, which carries the URL, is
    // still returned and the pending sign-in is kept.
    app.opener->fail_with(platform::OpenerError{"no browser"});
    auto reply = app.call("start_sign_in");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["screen"], "waiting");
    EXPECT_TRUE(app.state().pending_sign_in.get());
}

TEST_F(SignInFixture, MalformedDeepLinkEventsAreIgnored) {
    ASSERT_TRUE(app.call("start_sign_in"));
    const auto pending = *app.state().pending_sign_in.get();
    const std::string good = callback_link("c", pending.state);
    // A bare string, an array with a number, an array whose first entry is not a URL, and an
    // object are each dropped whole, even with a valid callback inside. The pending sign-in
    // survives each one.
    for (const nlohmann::json& payload :
         {nlohmann::json(good), nlohmann::json::array({good, 7}),
          nlohmann::json::array({"not a url", good}), nlohmann::json::object({{"url", good}})}) {
        SCOPED_TRACE(payload.dump());
        app.app().emit_event(platform::k_deep_link_event, payload);
        app.runtime.run_until_idle();
        EXPECT_TRUE(log.requests("/api/desktop/token").empty());
    }
    // The same list as JSON text is read.
    app.app().emit_event(platform::k_deep_link_event, nlohmann::json::array({good}).dump());
    app.runtime.run_until_idle();
    EXPECT_EQ(log.requests("/api/desktop/token").size(), 1U);
}

// Each row scripts its own token answer and builds a fresh app, then checks the same four results.
// No session answer is scripted because every row must stop before the session request.
TEST(SignInExchange, EachFailureShowsItsTextAndStoresNothing) {
    struct Case {
        const char* label;
        StandinReply reply;
        bool store_fails;
        std::string message;
    };
    const std::string expired = "Sign-in did not finish. The browser link may have expired.";
    const Case cases[] = {
        {"banned", StandinReply::json(403, R"({"error":"banned"})"), false,
         "This account is banned from Quorvanta."},
        {"revoked", StandinReply::json(401, R"({"error":"revoked"})"), false, expired},
        {"500", StandinReply::json(500, "oops"), false, expired},
        {"empty key", StandinReply::json(200, R"({"device_key":""})"), false, expired},
        {"not json", StandinReply::json(200, "device_key=x"), false, expired},
        {"no answer", no_answer(), false,
         "Quorvanta could not be reached. Check your internet connection."},
        {"store refuses", StandinReply::json(200, R"({"device_key":"k"})"), true,
         "Signed in, but the sign-in could not be saved on this computer."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        service_standin().script("POST", "/api/desktop/token", row.reply);
        RequestLog log;
        TestApp app;
        ASSERT_TRUE(app.call("start_sign_in"));
        const auto pending = *app.state().pending_sign_in.get();
        // The token answer is valid in this row, so only saving the key fails.
        if (row.store_fails) {
            app.credentials->fail_with(
                platform::CredentialError{platform::CredentialErrorKind::Platform, "refused"});
        }
        callback(app, {callback_link("c", pending.state)});
        EXPECT_EQ(current(app), Screen(screen::Error{row.message}));
        EXPECT_EQ(app.credentials->entry_count(), 0U);
        EXPECT_TRUE(log.requests("/api/desktop/session").empty());
        // A failed exchange also clears the pending sign-in, so the callback cannot be retried.
        EXPECT_FALSE(app.state().pending_sign_in.get());
    }
}

// --- launch

TEST(Launch, EachAnswerEndsInItsScreen) {
    // key_kept tells whether the stored key survives the answer. 401 and 403 erase it and return
    // to sign-in with a reason; the other failures keep it.
    struct Case {
        const char* label;
        StandinReply reply;
        Screen expected;
        bool key_kept;
    };
    // Failed answers (500, not JSON, no url) show session_failed_message; URLs the launch will not
    // load show the unexpected-answer text.
    const std::string failed(session_failed_message());
    const std::string unexpected = "Quorvanta sent an unexpected answer. Try again.";
    const Case cases[] = {
        {"revoked", StandinReply::json(401, R"({"error":"revoked"})"),
         screen::SignIn{"This computer was signed out from your profile."}, false},
        {"other 401", StandinReply::json(401, "<html>"),
         screen::SignIn{"This computer's sign-in is no longer valid. Sign in again."}, false},
        {"banned", StandinReply::json(403, R"({"error":"banned"})"),
         screen::SignIn{"This account is banned from Quorvanta."}, false},
        {"no answer", no_answer(), screen::Offline{}, true},
        {"500", StandinReply::json(500, "{}"), screen::Error{failed}, true},
        {"200 not json", StandinReply::json(200, "<html>"), screen::Error{failed}, true},
        {"200 no url", StandinReply::json(200, R"({"page":"x"})"), screen::Error{failed}, true},
        {"login page", session_answer(k_login_page), screen::Error{unexpected}, true},
        {"signed-out page", session_answer("https://cad.quorvanta.app/desktop/signed-out"),
         screen::Error{unexpected}, true},
        {"other host", session_answer("https://evil.example/c/county"), screen::Error{unexpected},
         true},
        {"mailto", session_answer("mailto:ops@quorvanta.app"), screen::Error{unexpected}, true},
        {"not a url", session_answer("dispatch please"), screen::Error{unexpected}, true},
        // The built-in page loaded as the session would start the launch again.
        {"the program's own page", session_answer("quorvanta-app://localhost/index.html"),
         screen::Error{unexpected}, true},
        {"the program's settings page", session_answer("quorvanta-app://localhost/settings.html"),
         screen::Error{unexpected}, true},
        {"about:blank", session_answer("about:blank"), screen::Error{unexpected}, true},
        {"about:srcdoc", session_answer("about:srcdoc"), screen::Error{unexpected}, true},
        {"plain http on the service host", session_answer("http://cad.quorvanta.app/dispatch"),
         screen::Error{unexpected}, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        service_standin().script("POST", "/api/desktop/session", row.reply);
        RequestLog log;
        // TestApp(false) is built without starting, so the key can be stored before start() sends
        // the session request.
        TestApp app(false);
        app.credentials->put_raw(k_entry, "stored-key");
        app.start();
        EXPECT_EQ(current(app), row.expected);
        EXPECT_EQ(app.credentials->stored(k_entry).has_value(), row.key_kept);
        // The client itself may resend once on a connection that dropped unanswered.
        EXPECT_FALSE(log.requests("/api/desktop/session").empty());
        // gtest builds the streamed message only when the check fails, that is when the list is
        // not empty.
        EXPECT_TRUE(navigations(app).empty()) << navigations(app).front();
        EXPECT_FALSE(app.state().launching.load());
    }
}

TEST(Launch, APageOfTheServiceIsLoaded) {
    // Pages on cad.quorvanta.app and on quorvanta.app over https are both loaded as given.
    for (const char* page :
         {k_session_page, "https://cad.quorvanta.app/dashboard", "https://quorvanta.app/news"}) {
        SCOPED_TRACE(page);
        service_standin().script("POST", "/api/desktop/session", session_answer(page));
        TestApp app(false);
        app.credentials->put_raw(k_entry, "stored-key");
        app.start();
        EXPECT_EQ(navigations(app), std::vector<std::string>{page});
        EXPECT_EQ(current(app), Screen(screen::Loading{}));
    }
}

TEST(Launch, TheSessionRequestNamesTheCurrentCommunity) {
    service_standin().script("POST", "/api/desktop/session", session_answer(k_session_page));
    RequestLog log;
    TestApp app(false);
    app.credentials->put_raw(k_entry, "stored-key");
    // A community written to the file before start is sent in the session body.
    ASSERT_TRUE(write_community_file(app.app(), std::string("county")));
    app.start();
    auto sessions = log.requests("/api/desktop/session");
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions[0].body, R"({"app_version":"0.2.0","community":"county"})");
}

TEST(Launch, AnUnreadableKeyOrNoKeySendsNothing) {
    RequestLog log;
    {
        TestApp app;
        EXPECT_EQ(current(app), Screen(screen::SignIn{}));
    }
    {
        // A key that exists but cannot be read gives an error screen, and still nothing is sent;
        // the log spans both apps.
        TestApp app(false);
        app.credentials->put_raw(k_entry, "stored-key");
        app.credentials->fail_with(
            platform::CredentialError{platform::CredentialErrorKind::Locked, "locked"});
        app.start();
        EXPECT_EQ(current(app),
                  Screen(screen::Error{"The saved sign-in on this computer could not be read."}));
    }
    EXPECT_TRUE(log.requests().empty());
}

TEST(Launch, ARevokedKeyIsGoneForTheNextLaunch) {
    service_standin().script("POST", "/api/desktop/session",
                             StandinReply::json(401, R"({"error":"revoked"})"));
    RequestLog log;
    TestApp app(false);
    app.credentials->put_raw(k_entry, "stored-key");
    app.start();
    // After the revoke erased the key, retry finds none and goes to sign-in without a second
    // session request.
    ASSERT_TRUE(app.call("retry"));
    EXPECT_EQ(current(app), Screen(screen::SignIn{}));
    EXPECT_EQ(log.requests("/api/desktop/session").size(), 1U);
}

// "Switch community" on a built-in screen forgets the community in memory as well as in
// the file: entering the same community again stores it again.
TEST(Launch, ASwitchOnABuiltInScreenForgetsTheCommunityEverywhere) {
    // A 500 leaves the app on an error screen, a built-in screen, where the menu item is then
    // used.
    service_standin().script("POST", "/api/desktop/session", StandinReply::json(500, "{}"));
    RequestLog log;
    TestApp app(false);
    app.credentials->put_raw(k_entry, "stored-key");
    app.start();
    // Navigating to a community path records that community in the file.
    ASSERT_TRUE(guard_navigation(app.app(), "https://cad.quorvanta.app/c/county"));
    app.runtime.run_until_idle();
    ASSERT_EQ(read_community_file(app.app()), "county");

    // Switching starts a new launch, which is the second session request, and clears the community
    // both in memory and in the file.
    app.shell().click_menu_item("switch_community");
    app.runtime.run_until_idle();
    EXPECT_EQ(log.requests("/api/desktop/session").size(), 2U);
    EXPECT_EQ(app.state().community.get(), std::nullopt);
    EXPECT_EQ(read_community_file(app.app()), std::nullopt);

    // The file is written again, which shows the copy in memory was cleared too.
    ASSERT_TRUE(guard_navigation(app.app(), "https://cad.quorvanta.app/c/county"));
    app.runtime.run_until_idle();
    EXPECT_EQ(read_community_file(app.app()), "county");
}

TEST(Launch, StartWhileRunningOnlyEmptiesTheReopenTimes) {
    TestApp app(false);
    // Simulates a launch already running with one reopen time recorded.
    app.state().launching = true;
    app.state().launch_times.set({app.runtime.monotonic_now()});
    // With launching set, start_launch only clears the reopen times: no screen event is sent and
    // launching stays set.
    start_launch(app.app());
    app.runtime.run_until_idle();
    EXPECT_TRUE(app.state().launch_times.get().empty());
    EXPECT_TRUE(screens(app).empty());
    EXPECT_TRUE(app.state().launching.load());
}

// The app after a successful launch, on the session page.
struct SessionFixture : ::testing::Test {
    // log and app are members, built before this body, so the session request made by start() is
    // recorded.
    SessionFixture() {
        service_standin().script("POST", "/api/desktop/session", session_answer(k_session_page));
        app.credentials->put_raw(k_entry, "stored-key");
        app.start();
    }
    std::size_t sessions() const { return log.requests("/api/desktop/session").size(); }
    // The service sends the main web view to its login page.
    void login_page() {
        // The navigation to the login page is expected to be refused (false); the reopen it starts
        // then runs until idle.
        EXPECT_EQ(app.shell().page_navigates("main", k_login_page), false);
        app.runtime.run_until_idle();
    }
    RequestLog log;
    TestApp app{false};
};

TEST_F(SessionFixture, ReopensAtMostThreeTimesWithinSixtySeconds) {
    ASSERT_EQ(sessions(), 1U);
    // Reopens at 0, 10 and 20 s each send a session request: 1 + 3 = 4.
    login_page();
    app.runtime.advance(10s);
    login_page();
    app.runtime.advance(10s);
    login_page();
    EXPECT_EQ(sessions(), 4U);

    // All three reopens are still younger than 60 s, so the fourth is refused: error screen, times
    // cleared, launching cleared.
    app.runtime.advance(39900ms);  // 59.9 s after the first reopen
    login_page();
    EXPECT_EQ(sessions(), 4U);
    EXPECT_EQ(current(app), Screen(screen::Error{"Quorvanta could not keep you signed in."}));
    EXPECT_TRUE(app.state().launch_times.get().empty());
    EXPECT_FALSE(app.state().launching.load());

    // retry starts over: three more reopens are allowed.
    ASSERT_TRUE(app.call("retry"));
    EXPECT_EQ(sessions(), 5U);
    for (int i = 0; i < 3; ++i) {
        login_page();
    }
    EXPECT_EQ(sessions(), 8U);
    EXPECT_EQ(app.state().launch_times.get().size(), 3U);
}

TEST_F(SessionFixture, TheOldestReopenExpiresAtExactlySixtySeconds) {
    const auto t0 = app.runtime.monotonic_now();
    // Reopens at t0, t0+10 s and t0+20 s; at t0+60 s the first is exactly 60 s old and dropped, so
    // the fourth is allowed.
    login_page();
    app.runtime.advance(10s);
    login_page();
    app.runtime.advance(10s);
    login_page();
    app.runtime.advance(40s);  // 60 s after the first
    login_page();
    EXPECT_EQ(sessions(), 5U);
    const auto times = app.state().launch_times.get();
    const std::deque<platform::MonotonicInstant> expected = {t0 + 10s, t0 + 20s, t0 + 60s};
    EXPECT_EQ(times, expected);
}

TEST_F(SessionFixture, ALoginPageDuringALaunchIsNotCounted) {
    // While a launch runs, the login page neither counts as a reopen nor sends a request.
    app.state().launching = true;
    login_page();
    EXPECT_TRUE(app.state().launch_times.get().empty());
    EXPECT_EQ(sessions(), 1U);
}

TEST_F(SessionFixture, TheBuiltInPageComingBackStartsOneLaunch) {
    ASSERT_TRUE(app.state().session_opened.load());
    // The main web view goes back to the built-in page, which asks for its screen twice
    // before the runtime runs: only the first launches.
    app.show_built_in_page();
    // Both calls arrive before the runtime runs; only the first starts a launch, and both still
    // get a result.
    auto first = app.shell().call_from_page("main", "quorvanta-app://localhost", "get_screen");
    auto second = app.shell().call_from_page("main", "quorvanta-app://localhost", "get_screen");
    app.runtime.run_until_idle();
    ASSERT_TRUE(first->wait() && second->wait());
    EXPECT_TRUE(*first->result() && *second->result());
    EXPECT_EQ(sessions(), 2U);
    ASSERT_FALSE(navigations(app).empty());
    EXPECT_EQ(navigations(app).back(), k_session_page);
    EXPECT_FALSE(app.state().launching.load());
}

// The built-in page loading while a reopen runs leaves it to that launch: the reopen stays
// counted, so the fourth one within a minute is still refused.
TEST_F(SessionFixture, TheBuiltInPageLoadingDuringAReopenLeavesTheCountAlone) {
    ASSERT_TRUE(app.state().session_opened.load());
    // The reopen is started but not run, so launching is still set and one time is recorded.
    EXPECT_EQ(app.shell().page_navigates("main", k_login_page), false);
    ASSERT_TRUE(app.state().launching.load());
    // The built-in page loading now does not start a second launch: two requests in all, and the
    // reopen stays counted.
    app.show_built_in_page();
    auto reply = app.shell().call_from_page("main", "quorvanta-app://localhost", "get_screen");
    app.runtime.run_until_idle();
    ASSERT_TRUE(reply->wait());
    EXPECT_TRUE(*reply->result());
    EXPECT_EQ(sessions(), 2U);
    EXPECT_EQ(app.state().launch_times.get().size(), 1U);

    // Two more reopens make three within the minute (4 requests); the next is refused.
    login_page();
    login_page();
    EXPECT_EQ(sessions(), 4U);
    login_page();
    EXPECT_EQ(sessions(), 4U);
    EXPECT_EQ(current(app), Screen(screen::Error{"Quorvanta could not keep you signed in."}));
}

TEST(PruneLaunchTimes, KeepsInstantsYoungerThanSixtySecondsInOrder) {
    // 10 minutes past the runtime's start, so every instant below lies after that start.
    const auto now = platform::memory::ManualRuntime::k_start + 10min;
    // Exactly 60 s old and 60 s plus 1 ns old are dropped; 1 ns under 60 s, 1 s old and a future
    // instant are kept, in their order.
    std::deque<platform::MonotonicInstant> times = {now - 60s, now - 59999999999ns,
                                                    now - 60000000001ns, now - 1s, now + 5s};
    prune_launch_times(times, now);
    const std::deque<platform::MonotonicInstant> expected = {now - 59999999999ns, now - 1s,
                                                             now + 5s};
    EXPECT_EQ(times, expected);
}

// --- sign-out

TEST(SignOut, AlwaysSignsOutLocallyAndTellsWhenTheServiceDidNotConfirm) {
    const std::string unconfirmed =
        "Signed out on this computer, but Quorvanta could not be reached. To finish, sign this "
        "computer out under Profile > Desktop apps.";
    struct Case {
        const char* label;
        StandinReply reply;
        std::optional<std::string> message;
    };
    // 204, 401 and 403 count as confirmed and show no message; 500 and no answer show the
    // unconfirmed text. The local sign-out happens in every row.
    const Case cases[] = {
        {"204", StandinReply{204, {}, "", {}, StandinBehaviour::Answer}, std::nullopt},
        {"401", StandinReply::json(401, R"({"error":"revoked"})"), std::nullopt},
        {"403 banned", StandinReply::json(403, R"({"error":"banned"})"), std::nullopt},
        {"500", StandinReply::json(500, "{}"), unconfirmed},
        {"no answer", no_answer(), unconfirmed},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // The session answer lets start() reach the session page; the DELETE answer is the row's.
        service_standin().script("DELETE", "/api/desktop/device", row.reply);
        service_standin().script("POST", "/api/desktop/session", session_answer(k_session_page));
        RequestLog log;
        TestApp app(false);
        app.credentials->put_raw(k_entry, "stored-key");
        app.start();
        app.show_built_in_page();  // the session page is left for the sign-in button
        (void)app.call("start_sign_in");
        const auto pending = *app.state().pending_sign_in.get();

        app.shell().click_menu_item("sign_out");
        app.runtime.run_until_idle();

        EXPECT_EQ(current(app), Screen(screen::SignIn{row.message}));
        // The key is erased and the browsing data is cleared whatever the service answered.
        EXPECT_EQ(app.credentials->entry_count(), 0U);
        const auto commands = app.shell().window_commands("main");
        EXPECT_NE(std::find(commands.begin(), commands.end(),
                            platform::WindowMessage(platform::window_message::ClearBrowsingData{})),
                  commands.end());
        auto deletes = log.requests("/api/desktop/device");
        ASSERT_FALSE(deletes.empty());
        EXPECT_EQ(deletes[0].method, "DELETE");
        // The DELETE carries the stored key as a Bearer token and has an empty body.
        EXPECT_EQ(deletes[0].header("Authorization"), "Bearer stored-key");
        EXPECT_EQ(deletes[0].body, "");

        // The sign-in that was waiting can no longer complete.
        callback(app, {callback_link("late", pending.state)});
        EXPECT_TRUE(log.requests("/api/desktop/token").empty());
    }
}

TEST(SignOut, WithoutAKeyNoRequestIsSent) {
    RequestLog log;
    // Started with no key, so the app is on the sign-in screen.
    TestApp app;
    app.shell().click_menu_item("sign_out");
    app.runtime.run_until_idle();
    EXPECT_TRUE(log.requests().empty());
    EXPECT_EQ(current(app), Screen(screen::SignIn{}));
    // Even without a key, sign-out still asks the store to erase the entry, as its last call.
    const auto calls = app.credentials->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().operation, platform::memory::CredentialOperation::Erase);
}

}  // namespace
}  // namespace quorvanta::app
