// Each road that talks to the service, over every way in which the service or the road to
// it fails: what the user sees, that nothing stored is lost, and that the next request
// goes through once the service is back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/app/updates.hpp>
#include <quorvanta/core/updates/check.hpp>
#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/test_support/time_factor.hpp>

#include "roads.hpp"

namespace quorvanta::faults {
namespace {

using app::Screen;
using app::testing::RequestLog;
using app::testing::TestApp;
using test_support::StandinReply;
namespace screen = app::screen;
using Note = std::pair<std::string, std::string>;

// The credential entry that holds the device key; tests seed it with put_raw and read it back
// afterwards to show whether a fault left the stored key alone or whether a sign-in or sign-out
// changed it.
const platform::CredentialEntry k_entry{"Quorvanta", "device-key"};
constexpr const char* k_session_path = "/api/desktop/session";
constexpr const char* k_token_path = "/api/desktop/token";
constexpr const char* k_device_path = "/api/desktop/device";
constexpr const char* k_action_path = "/api/desktop/action";
constexpr const char* k_alerts_path = "/api/desktop/alerts";
constexpr const char* k_cad_path = "/api/desktop/cad";
constexpr const char* k_manifest_path = "/desktop-releases/latest.json";
// The URL that session_answer carries; a Navigate to it in the main window's commands is the proof
// that the session page was loaded.
constexpr const char* k_session_page = "https://cad.quorvanta.app/c/county/dispatch";

// Every road's table must list exactly these faults in exactly this order; expect_every_fault
// enforces that, so no road can leave a fault out.
constexpr Fault k_every_fault[] = {
    Fault::ServerError, Fault::Garbage,
    Fault::SlowAnswer,  Fault::DropBeforeAnswer,
    Fault::DropMidBody, Fault::StallMidBody,
    Fault::NeverAnswer, Fault::Refused,
    Fault::Unaccepting, Fault::DropOnReusedConnection,
};

// Each road's table has one row per fault, in the order above.
template <typename Row, std::size_t N>
void expect_every_fault(const Row (&rows)[N]) {
    std::vector<Fault> faults;
    for (const Row& row : rows) {
        faults.push_back(row.fault);
    }
    // Comparing whole vectors fails on a missing row, a repeated row or a row out of order, not
    // only on a wrong count.
    EXPECT_EQ(faults, std::vector<Fault>(std::begin(k_every_fault), std::end(k_every_fault)));
}

// A good answer with some length to it, so that half of it is not a whole JSON value.
StandinReply session_answer() {
    // The good reply for the session path, both when a fault is applied and when restore gives the
    // path back, so the retry sees the same page URL the fault run would have loaded.
    return StandinReply::json(200, nlohmann::json{{"url", k_session_page}}.dump());
}

std::optional<Screen> current(TestApp& app) {
    return app.state().screen.get();
}

// The payload of the last "screen" event the main page received.
nlohmann::json last_screen_event(TestApp& app) {
    // If the main page never received a "screen" event, last stays a null JSON value, and
    // expect_screen then fails against any expected screen.
    nlohmann::json last;
    for (const auto& event : app.shell().emitted_events("main")) {
        if (event.event == "screen") {
            last = event.payload;
        }
    }
    return last;
}

// Collects, in order, the URL of each Navigate command sent to the main window and skips every
// other command; an empty result means no page was loaded.
std::vector<std::string> navigations(TestApp& app) {
    std::vector<std::string> urls;
    for (const auto& command : app.shell().window_commands("main")) {
        if (const auto* navigate = std::get_if<platform::window_message::Navigate>(&command)) {
            urls.push_back(navigate->url);
        }
    }
    return urls;
}

// Turns notifications into (title, body) pairs so that a row's expected text can be compared with
// a single ==.
std::vector<Note> shown(const TestApp& app) {
    std::vector<Note> notes;
    for (const auto& notification : app.notifications->shown()) {
        notes.emplace_back(notification.title, notification.body);
    }
    return notes;
}

// Emits the deep-link event the browser would deliver at the end of sign-in, then runs the runtime
// until idle so that the token exchange it starts has finished before the caller checks anything.
void callback(TestApp& app, const std::string& code, const std::string& state) {
    app.app().emit_event(
        platform::k_deep_link_event,
        nlohmann::json::array({"quorvanta://auth?code=" + code + "&state=" + state}));
    app.runtime.run_until_idle();
}

// The user's settings files, as a program that has been used for a while has them; alert
// polling is off unless a road needs it, so that it stays out of the other roads' way.
void write_user_files(TestApp& app, bool alerts) {
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    settings.statuses["county"] = {{"s1", "Ctrl+Alt+1"}};
    settings.alerts.enabled = alerts;
    // Both files exist before start, so every road runs against the community "county"; the alert
    // query and the settings view both expect that slug.
    ASSERT_TRUE(app::write_settings_file(app.app(), settings));
    ASSERT_TRUE(app::write_community_file(app.app(), std::string("county")));
}

// Checks both the app's state and the last screen event sent to the page, so a screen that is set
// but never told to the page still fails.
void expect_screen(TestApp& app, const Screen& expected) {
    EXPECT_EQ(current(app), expected);
    EXPECT_EQ(last_screen_event(app), nlohmann::json(app::screen_to_json(expected)));
}

// --- launch

TEST(RoadFaults, LaunchEndsInTheScreenOfEachFaultAndRetryOpensTheSession) {
    // The app's own text for a failed session, so the rows compare against what the app says
    // rather than against a copy of it.
    const std::string failed(app::session_failed_message());
    struct Case {
        Fault fault;
        std::optional<Screen> screen;  // none: the session page is loaded
    };
    // Faults where an answer arrives but is wrong or cut short end on Error; faults where no
    // answer arrives at all end on Offline; a slow answer that is still within the limits loads
    // the page.
    const Case cases[] = {
        {Fault::ServerError, screen::Error{failed}},
        {Fault::Garbage, screen::Error{failed}},
        {Fault::SlowAnswer, std::nullopt},
        {Fault::DropBeforeAnswer, screen::Offline{}},
        {Fault::DropMidBody, screen::Error{failed}},
        {Fault::StallMidBody, screen::Error{failed}},
        {Fault::NeverAnswer, screen::Offline{}},
        {Fault::Refused, screen::Offline{}},
        {Fault::Unaccepting, screen::Offline{}},
        {Fault::DropOnReusedConnection, screen::Offline{}},
    };
    expect_every_fault(cases);
    for (const auto& row : cases) {
        SCOPED_TRACE(fault_name(row.fault));
        // Created before apply_fault so that it also records the warm-up request, which
        // expect_sent_once needs for DropOnReusedConnection.
        const RequestLog fault_log;
        apply_fault(row.fault, "POST", k_session_path, session_answer());
        TestApp app(false);
        app.credentials->put_raw(k_entry, "stored-key");
        write_user_files(app, false);
        // A snapshot of every file and its contents, taken before start; the later comparison
        // shows that the fault wrote, changed and removed nothing.
        const auto files = folder_files(app.config_folder());
        app.start();
        expect_sent_once(row.fault, fault_log, k_session_path);

        if (row.screen) {
            expect_screen(app, *row.screen);
            EXPECT_TRUE(navigations(app).empty());
        } else {
            expect_screen(app, screen::Loading{});
            EXPECT_EQ(navigations(app), std::vector<std::string>{k_session_page});
        }
        // The launching flag must be back to false on every outcome, including the ones that ended
        // in an error.
        EXPECT_FALSE(app.state().launching.load());
        EXPECT_EQ(app.credentials->stored(k_entry), "stored-key");
        EXPECT_EQ(folder_files(app.config_folder()), files);

        restore("POST", k_session_path, session_answer());
        // A fresh log made after restore counts only the requests sent by the retry.
        RequestLog log;
        if (!row.screen) {
            // On the SlowAnswer row the session page replaced the built-in page, so the test
            // brings the built-in page back before calling retry.
            app.show_built_in_page();  // the retry button is on the built-in page
        }
        ASSERT_TRUE(app.call("retry"));
        // The retry sends one new session request, navigates to the session page as its latest
        // command, and shows Loading while that page loads.
        EXPECT_EQ(log.requests(k_session_path).size(), 1U);
        ASSERT_FALSE(navigations(app).empty());
        EXPECT_EQ(navigations(app).back(), k_session_page);
        EXPECT_EQ(current(app), Screen(screen::Loading{}));
    }
}

// --- the sign-in's token exchange

TEST(RoadFaults, TokenExchangeShowsItsTextStoresNothingAndTheNextSignInCompletes) {
    // Answers that arrive but are wrong or cut short get this text; faults that never reach an
    // answer get the unreachable one.
    const std::string expired = "Sign-in did not finish. The browser link may have expired.";
    const std::string unreachable =
        "Quorvanta could not be reached. Check your internet connection.";
    const StandinReply token = StandinReply::json(200, R"({"device_key":"key-from-token"})");
    struct Case {
        Fault fault;
        std::optional<std::string> message;  // none: signed in
    };
    const Case cases[] = {
        {Fault::ServerError, expired},     {Fault::Garbage, expired},
        {Fault::SlowAnswer, std::nullopt}, {Fault::DropBeforeAnswer, unreachable},
        {Fault::DropMidBody, expired},     {Fault::StallMidBody, expired},
        {Fault::NeverAnswer, unreachable}, {Fault::Refused, unreachable},
        {Fault::Unaccepting, unreachable}, {Fault::DropOnReusedConnection, unreachable},
    };
    expect_every_fault(cases);
    // Set once for the whole loop, because no row in this test faults the session path.
    restore("POST", k_session_path, session_answer());
    for (const auto& row : cases) {
        SCOPED_TRACE(fault_name(row.fault));
        TestApp app(false);
        write_user_files(app, false);
        app.start();
        // The snapshot is taken after start, so files that start itself writes are not counted
        // against the sign-in.
        const auto files = folder_files(app.config_folder());
        ASSERT_TRUE(app.call("start_sign_in"));
        // A copy of the pending sign-in, whose state the callback must echo; it has to be taken
        // now, because the callback clears the pending sign-in.
        const auto pending = *app.state().pending_sign_in.get();

        const RequestLog fault_log;
        // The fault is applied only after start_sign_in, so the token exchange is the only request
        // that meets it.
        apply_fault(row.fault, "POST", k_token_path, token);
        callback(app, "one-time", pending.state);
        expect_sent_once(row.fault, fault_log, k_token_path);
        if (row.message) {
            expect_screen(app, screen::Error{*row.message});
            // A failed exchange stores nothing at all, not even a partial entry.
            EXPECT_EQ(app.credentials->entry_count(), 0U);
        } else {
            EXPECT_EQ(app.credentials->stored(k_entry), "key-from-token");
            EXPECT_EQ(navigations(app), std::vector<std::string>{k_session_page});
        }
        // On every outcome the pending sign-in is cleared, so the next sign-in has to start afresh
        // with a new state.
        EXPECT_FALSE(app.state().pending_sign_in.get());
        EXPECT_EQ(folder_files(app.config_folder()), files);

        restore("POST", k_token_path, token);
        RequestLog log;
        if (!row.message) {
            app.show_built_in_page();  // the sign-in button is on the built-in page
        }
        ASSERT_TRUE(app.call("start_sign_in"));
        // The state is read again after the new start_sign_in, because each sign-in has a state of
        // its own.
        callback(app, "second", app.state().pending_sign_in.get()->state);
        ASSERT_EQ(log.requests(k_token_path).size(), 1U);
        EXPECT_EQ(app.credentials->stored(k_entry), "key-from-token");
        ASSERT_FALSE(navigations(app).empty());
        EXPECT_EQ(navigations(app).back(), k_session_page);
    }
}

// --- sign-out

TEST(RoadFaults, SignOutAlwaysSignsOutLocallyAndSaysWhenTheServiceDidNotConfirm) {
    const std::string unconfirmed =
        "Signed out on this computer, but Quorvanta could not be reached. To finish, sign this "
        "computer out under Profile > Desktop apps.";
    const StandinReply confirmed = StandinReply::json(200, R"({"signed_out":true,"device":"d-1"})");
    struct Case {
        Fault fault;
        std::optional<std::string> message;
    };
    // A success is released unread, so an answer that breaks off after its status counts.
    const Case cases[] = {
        {Fault::ServerError, unconfirmed},  {Fault::Garbage, std::nullopt},
        {Fault::SlowAnswer, std::nullopt},  {Fault::DropBeforeAnswer, unconfirmed},
        {Fault::DropMidBody, std::nullopt}, {Fault::StallMidBody, std::nullopt},
        {Fault::NeverAnswer, unconfirmed},  {Fault::Refused, unconfirmed},
        {Fault::Unaccepting, unconfirmed},  {Fault::DropOnReusedConnection, unconfirmed},
    };
    expect_every_fault(cases);
    for (const auto& row : cases) {
        SCOPED_TRACE(fault_name(row.fault));
        // Restored inside the loop, because each row builds its own app, and that app loads the
        // session at start.
        restore("POST", k_session_path, session_answer());
        TestApp app(false);
        app.credentials->put_raw(k_entry, "stored-key");
        write_user_files(app, false);
        app.start();
        // Confirms the app really is signed in, with the session page loaded, before the sign-out
        // is tried.
        ASSERT_EQ(navigations(app), std::vector<std::string>{k_session_page});
        const auto files = folder_files(app.config_folder());

        const RequestLog fault_log;
        apply_fault(row.fault, "DELETE", k_device_path, confirmed);
        // Sign-out is started from the menu item, not from a page call.
        app.shell().click_menu_item("sign_out");
        app.runtime.run_until_idle();
        expect_sent_once(row.fault, fault_log, k_device_path);
        // SignIn carries the message only when the service did not confirm; a confirmed sign-out
        // shows the plain sign-in screen.
        expect_screen(app, screen::SignIn{row.message});
        // The local key is removed on every row, whether or not the service confirmed.
        EXPECT_EQ(app.credentials->entry_count(), 0U);
        const auto commands = app.shell().window_commands("main");
        // A ClearBrowsingData command must be among the main window's commands on every row.
        EXPECT_NE(std::find(commands.begin(), commands.end(),
                            platform::WindowMessage(platform::window_message::ClearBrowsingData{})),
                  commands.end());
        // The current community and the settings stay for the next sign-in.
        EXPECT_EQ(folder_files(app.config_folder()), files);

        restore("DELETE", k_device_path, confirmed);
        // A new key is stored so that the second sign-out has something to send; the header check
        // below shows that the request is made with the key stored at that moment.
        app.credentials->put_raw(k_entry, "next-key");
        RequestLog log;
        app.shell().click_menu_item("sign_out");
        app.runtime.run_until_idle();
        const auto deletes = log.requests(k_device_path);
        ASSERT_EQ(deletes.size(), 1U);
        EXPECT_EQ(deletes[0].header("Authorization"), "Bearer next-key");
        expect_screen(app, screen::SignIn{});
        EXPECT_EQ(app.credentials->entry_count(), 0U);
    }
}

// --- the hotkey action

TEST(RoadFaults, HotkeyActionTellsEachOutcomeOnceAndTheNextPressGoesThrough) {
    const std::string done = "Done.";
    const std::string not_done = "Quorvanta could not do that right now. Nothing was sent.";
    const std::string unreachable = "Quorvanta could not be reached. Nothing was sent.";
    const std::string set = "Status set to 10-8.";
    const StandinReply answer = StandinReply::json(200, R"({"message":"Status set to 10-8."})");
    struct Case {
        Fault fault;
        std::string text;
    };
    // The status decides; a 2xx whose body breaks off has no message and is "Done.".
    const Case cases[] = {
        {Fault::ServerError, not_done},    {Fault::Garbage, done},
        {Fault::SlowAnswer, set},          {Fault::DropBeforeAnswer, unreachable},
        {Fault::DropMidBody, done},        {Fault::StallMidBody, done},
        {Fault::NeverAnswer, unreachable}, {Fault::Refused, unreachable},
        {Fault::Unaccepting, unreachable}, {Fault::DropOnReusedConnection, unreachable},
    };
    expect_every_fault(cases);
    restore("POST", k_session_path, session_answer());
    // A single app serves every row, so each row also proves that the previous row's fault left
    // nothing behind that would disturb the next press.
    TestApp app(false);
    app.credentials->put_raw(k_entry, "stored-key");
    write_user_files(app, false);
    app.start();
    // The key press for the status binding "s1" that write_user_files stores for the community
    // "county".
    const platform::Shortcut status = platform::parse_shortcut("Control+Alt+Digit1").value();
    for (const auto& row : cases) {
        SCOPED_TRACE(fault_name(row.fault));
        const auto files = folder_files(app.config_folder());
        const RequestLog fault_log;
        apply_fault(row.fault, "POST", k_action_path, answer);
        // Counting before the press lets the test demand exactly one new notification, so each
        // outcome is told once and never twice.
        const std::size_t before = shown(app).size();
        ASSERT_TRUE(app.shortcuts->press(status));
        app.runtime.run_until_idle();
        expect_sent_once(row.fault, fault_log, k_action_path);
        const auto notes = shown(app);
        ASSERT_EQ(notes.size(), before + 1);
        // The title is "Status" on every row; only the body changes with the outcome.
        EXPECT_EQ(notes.back(), (Note{"Status", row.text}));
        EXPECT_EQ(app.credentials->stored(k_entry), "stored-key");
        EXPECT_EQ(folder_files(app.config_folder()), files);

        restore("POST", k_action_path, answer);
        RequestLog log;
        ASSERT_TRUE(app.shortcuts->press(status));
        app.runtime.run_until_idle();
        ASSERT_EQ(log.requests(k_action_path).size(), 1U);
        ASSERT_FALSE(shown(app).empty());
        EXPECT_EQ(shown(app).back(), (Note{"Status", set}));
    }
}

// --- the alert poll

std::string alerts_answer(int now, const std::string& id) {
    // Builds an alerts body whose "now" becomes the next poll's since value, and which holds one
    // call alert named after id; for example, alerts_answer(200, "a") gives the title "Ta" and the
    // body "New 911 call a".
    return R"({"now":)" + std::to_string(now) + R"(,"alerts":[{"id":")" + id +
           R"(","kind":"call","title":"T)" + id + R"(","body":"New 911 call )" + id + R"("}]})";
}

TEST(RoadFaults, AlertPollWaitsAfterEachFaultShowsNothingAndTheNextCycleShowsTheAlerts) {
    // The first poll ends with no alerts and sets the cursor to 100.
    const StandinReply first = StandinReply::json(200, R"({"now":100,"alerts":[]})");
    const StandinReply during = StandinReply::json(200, alerts_answer(200, "a"));
    const StandinReply after = StandinReply::json(200, alerts_answer(300, "b"));
    struct Case {
        Fault fault;
        platform::Duration wait;
        std::vector<Note> shown;
    };
    // wait is the time from the faulted poll to the next one: 30s after any failed cycle, and 5s
    // after the one success, SlowAnswer, which also shows alert "a".
    const Case cases[] = {
        {Fault::ServerError, 30s, {}},
        {Fault::Garbage, 30s, {}},
        {Fault::SlowAnswer, 5s, {{"Ta", "New 911 call a"}}},
        {Fault::DropBeforeAnswer, 30s, {}},
        {Fault::DropMidBody, 30s, {}},
        {Fault::StallMidBody, 30s, {}},
        {Fault::NeverAnswer, 30s, {}},
        {Fault::Refused, 30s, {}},
        {Fault::Unaccepting, 30s, {}},
        {Fault::DropOnReusedConnection, 30s, {}},
    };
    expect_every_fault(cases);
    for (const auto& row : cases) {
        SCOPED_TRACE(fault_name(row.fault));
        restore("POST", k_session_path, session_answer());
        restore("GET", k_alerts_path, first);
        TestApp app(false);
        app.credentials->put_raw(k_entry, "stored-key");
        write_user_files(app, true);
        const auto files = folder_files(app.config_folder());
        RequestLog log;
        ASSERT_TRUE(app.app().run());
        app.shell().set_focused("main", false);
        app.runtime.run_until_idle();
        // Exactly one poll has happened by now, and it got the first reply.
        ASSERT_EQ(log.requests(k_alerts_path).size(), 1U);

        const RequestLog fault_log;
        apply_fault(row.fault, "GET", k_alerts_path, during);
        // Five seconds after a good poll the next one is due, and that is the poll that meets the
        // fault.
        app.runtime.advance(5s);
        app.runtime.run_until_idle();
        // expect_sent_once uses ASSERT inside itself; wrapping it here makes a fatal failure
        // inside it stop this test as well.
        ASSERT_NO_FATAL_FAILURE(expect_sent_once(row.fault, fault_log, k_alerts_path));
        EXPECT_EQ(shown(app), row.shown);

        restore("GET", k_alerts_path, after);
        const std::size_t count = log.requests(k_alerts_path).size();
        // Advancing to one nanosecond short of the wait, then by one nanosecond, shows that the
        // next poll comes exactly at the wait and not before it.
        app.runtime.advance(row.wait - 1ns);
        EXPECT_EQ(log.requests(k_alerts_path).size(), count) << "a request came early";
        app.runtime.advance(1ns);
        app.runtime.run_until_idle();
        const auto requests = log.requests(k_alerts_path);
        ASSERT_EQ(requests.size(), count + 1);
        // A failed cycle keeps the cursor of the last answer.
        EXPECT_EQ(requests.back().query,
                  row.shown.empty() ? "community=county&since=100" : "community=county&since=200");
        ASSERT_FALSE(shown(app).empty());
        EXPECT_EQ(shown(app).back(), (Note{"Tb", "New 911 call b"}));
        EXPECT_EQ(app.credentials->stored(k_entry), "stored-key");
        EXPECT_EQ(folder_files(app.config_folder()), files);
    }
}

// --- the settings view

TEST(RoadFaults, SettingsViewSaysUnreachableForEachFaultAndAnswersOnceTheServiceIsBack) {
    const StandinReply cad = StandinReply::json(
        200, R"({"community":{"slug":"county","name":"County RP"},)"
             R"("unit":{"kind":"police","callsign":"1-A-12"},)"
             R"("statuses":{"police":[{"id":"s1","code":"10-8","label":"In service"}]}})");
    struct Case {
        Fault fault;
        bool reachable;
    };
    const Case cases[] = {
        {Fault::ServerError, false}, {Fault::Garbage, false},
        {Fault::SlowAnswer, true},   {Fault::DropBeforeAnswer, false},
        {Fault::DropMidBody, false}, {Fault::StallMidBody, false},
        {Fault::NeverAnswer, false}, {Fault::Refused, false},
        {Fault::Unaccepting, false}, {Fault::DropOnReusedConnection, false},
    };
    expect_every_fault(cases);
    restore("POST", k_session_path, session_answer());
    TestApp app(false);
    app.credentials->put_raw(k_entry, "stored-key");
    write_user_files(app, false);
    app.start();
    // The settings window must be open, because get_settings is called on the "settings" window
    // below.
    ASSERT_TRUE(app::open_settings_window(app.app()));
    // The local settings, serialized the same way the view embeds them; they appear in both
    // expected views whatever the service does.
    const std::string settings = core::settings_to_compact_json(app.hotkeys().settings.get());
    // When the service cannot be reached, the view still has the settings, the community and
    // signed_in from local data, but no community name, no unit and no statuses.
    const std::string unreachable =
        R"({"settings":)" + settings +
        R"(,"community":"county","community_name":null,)"
        R"("signed_in":true,"reachable":false,"unit":null,"statuses":[]})";
    // The reachable view takes its name and its unit's callsign from the cad reply and joins each
    // status's code and label, so "10-8" with "In service" gives "10-8 In service".
    const std::string answered = R"({"settings":)" + settings +
                                 R"(,"community":"county","community_name":"County RP",)"
                                 R"("signed_in":true,"reachable":true,"unit":"1-A-12",)"
                                 R"("statuses":[{"id":"s1","text":"10-8 In service"}]})";
    for (const auto& row : cases) {
        SCOPED_TRACE(fault_name(row.fault));
        const auto files = folder_files(app.config_folder());
        const RequestLog fault_log;
        apply_fault(row.fault, "GET", k_cad_path, cad);
        auto view = app.call("get_settings", nlohmann::json::object(), "settings");
        expect_sent_once(row.fault, fault_log, k_cad_path);
        ASSERT_TRUE(view) << view.error();
        // Comparing the dumped strings also checks the key order and the exact formatting, not
        // only the values.
        EXPECT_EQ(view->dump(), row.reachable ? answered : unreachable);
        EXPECT_EQ(app.credentials->stored(k_entry), "stored-key");
        EXPECT_EQ(folder_files(app.config_folder()), files);

        restore("GET", k_cad_path, cad);
        view = app.call("get_settings", nlohmann::json::object(), "settings");
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ(view->dump(), answered);
    }
}

// --- the update check

TEST(RoadFaults, UpdateCheckReportsEachFaultOnceAndTheNextCheckRuns) {
    const std::string failed = "Quorvanta could not check for updates. Try again later.";
    const std::string latest = "You have the latest version.";
    const StandinReply manifest = StandinReply::json(
        200, R"({"version":"0.2.0","notes":"Fixes.","platforms":{"linux-x86_64":)"
             R"({"url":"https://quorvanta.app/desktop-releases/q.AppImage","signature":"c2ln"}}})");
    struct Case {
        Fault fault;
        bool fails;
    };
    const Case cases[] = {
        {Fault::ServerError, true}, {Fault::Garbage, true},
        {Fault::SlowAnswer, false}, {Fault::DropBeforeAnswer, true},
        {Fault::DropMidBody, true}, {Fault::StallMidBody, true},
        {Fault::NeverAnswer, true}, {Fault::Refused, true},
        {Fault::Unaccepting, true}, {Fault::DropOnReusedConnection, true},
    };
    expect_every_fault(cases);
    TestApp app(false);
    write_user_files(app, false);
    app.start();
    core::updates::UpdaterSettings updater = core::updates::compiled_updater_settings();
    updater.endpoints = {std::string("https://quorvanta.app") + k_manifest_path};
    updater.public_key = "cmVsZWFzZSBrZXk=";
    app.app().managed_state<app::AppContext>().config.plugins =
        core::updates::updater_plugin_settings(updater);

    // Runs one check from the About dialog's button to its end; gives its standard error.
    auto check = [&app] {
        ::testing::internal::CaptureStderr();
        app::check_updates_interactive(app.app());
        // Alternates between waiting for the dialog handlers and running the runtime until idle,
        // so that work passed between the two runs to its end.
        for (int round = 0; round < 4; ++round) {
            app.dialogs->wait_for_handlers();
            app.runtime.run_until_idle();
        }
        return ::testing::internal::GetCapturedStderr();
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(fault_name(row.fault));
        const auto files = folder_files(app.config_folder());
        const RequestLog fault_log;
        apply_fault(row.fault, "GET", k_manifest_path, manifest);
        const std::string errors = check();
        // Each check builds a client of its own, so its request never finds a kept-alive
        // connection.
        expect_sent_once(row.fault, fault_log, k_manifest_path, false);
        ASSERT_FALSE(app.dialogs->shown().empty());
        if (row.fails) {
            EXPECT_EQ(app.dialogs->shown().back().text, failed);
            // rfind with position 0 equals 0 only when the captured error output begins with this
            // prefix; the newline count then requires exactly one error line per failed check.
            EXPECT_EQ(errors.rfind("update check failed: ", 0), 0U) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        } else {
            EXPECT_EQ(app.dialogs->shown().back().text, latest);
            EXPECT_EQ(errors, "");
        }
        // After every outcome the running flag is cleared again, so the next check can run.
        EXPECT_FALSE(app::update_check_running().running());
        EXPECT_EQ(folder_files(app.config_folder()), files);

        restore("GET", k_manifest_path, manifest);
        // The check after restore prints nothing to standard error and reports the latest version.
        EXPECT_EQ(check(), "");
        EXPECT_EQ(app.dialogs->shown().back().text, latest);
    }
}

// The limits above bound the updater's client too; without them, a check of an update site
// that never answers still ends by itself, and the next check runs.
TEST(RoadFaults, AnUpdateCheckThatIsNeverAnsweredEndsWithinItsOwnLimit) {
    TestApp app(false);
    app.start();
    core::updates::UpdaterSettings updater = core::updates::compiled_updater_settings();
    updater.endpoints = {std::string("https://quorvanta.app") + k_manifest_path};
    updater.public_key = "cmVsZWFzZSBrZXk=";
    app.app().managed_state<app::AppContext>().config.plugins =
        core::updates::updater_plugin_settings(updater);
    // Road overrides with the connect and total timeouts removed, so that only the updater's own
    // limit can end the check.
    platform::HttpTestOverrides unbounded = road_overrides();
    unbounded.connect_timeout.reset();
    unbounded.total_timeout.reset();
    platform::set_http_test_overrides(std::move(unbounded));

    // The 204 reply is never sent, because NeverAnswer keeps the request hanging.
    apply_fault(Fault::NeverAnswer, "GET", k_manifest_path, StandinReply{204, {}, ""});
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    app::check_updates_interactive(app.app());
    for (int round = 0; round < 4; ++round) {
        app.dialogs->wait_for_handlers();
        app.runtime.run_until_idle();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // The bounded overrides are put back before any assertion, so a failure here cannot leave
    // unbounded clients for the tests that follow.
    platform::set_http_test_overrides(road_overrides());

    // The bound is scaled by the test time factor, like the other limits.
    EXPECT_LT(took, test_support::scaled(45s, 2.0));
    ASSERT_FALSE(app.dialogs->shown().empty());
    EXPECT_EQ(app.dialogs->shown().back().text,
              "Quorvanta could not check for updates. Try again later.");
    EXPECT_EQ(errors.rfind("update check failed: ", 0), 0U) << errors;
    EXPECT_FALSE(app::update_check_running().running());
}

}  // namespace
}  // namespace quorvanta::faults
