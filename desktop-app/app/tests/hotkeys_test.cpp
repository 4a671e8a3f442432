#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>

#include "hotkeys_fixture.hpp"

namespace quorvanta::app {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using test_support::StandinBehaviour;
using test_support::StandinReply;
using testing::k_action_path;
using testing::no_answer;
using testing::RequestLog;
using testing::run_to_end;
using testing::service_standin;
using testing::shortcut;
using testing::shown;
using testing::SignedInApp;
using testing::TestApp;
using testing::three_kinds_of_hotkey;

// --- registration and presses

TEST(HotkeyRegistration, StartUpRegistersTheFileAndReportsConflictsInBindingOrder) {
    // Built unstarted so the settings, the community and the shortcuts held elsewhere are in place
    // before start-up registers.
    TestApp app(false);
    ASSERT_TRUE(write_settings_file(app.app(), three_kinds_of_hotkey()));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+Digit2"));
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+KeyF"));
    app.start();

    EXPECT_EQ(app.hotkeys().settings.get(), three_kinds_of_hotkey());
    // Only free shortcuts are registered, in binding order: panic, focus, then this community's
    // statuses; Ctrl+Alt+9 belongs to another community.
    EXPECT_EQ(app.shortcuts->registered(),
              (std::vector<platform::Shortcut>{shortcut("Control+Alt+KeyP"),
                                               shortcut("Control+Alt+Digit1"),
                                               shortcut("Control+Alt+Digit3")}));
    // One action per registered shortcut; the two conflicts get none.
    EXPECT_EQ(app.hotkeys().actions.get().size(), 3U);
    // Both conflicts share a single notification, in binding order and written as in the settings.
    EXPECT_EQ(shown(app),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Hotkeys",
                   "Ctrl+Alt+F, Ctrl+Alt+2 is used by another program, so it does nothing. "
                   "Change it in Hotkeys and alerts."}}));
}

TEST(HotkeyRegistration, ACommunityChangeWritesTheFileAndRegistersItsStatusKeys) {
    TestApp app(false);
    ASSERT_TRUE(write_settings_file(app.app(), three_kinds_of_hotkey()));
    app.start();
    EXPECT_EQ(app.shortcuts->registered().size(), 2U);  // panic and focus only

    // The change works on the runtime, so it is drained before the file and registrations are
    // checked.
    store_community_and_reregister(app.app(), "other");
    app.runtime.run_until_idle();
    EXPECT_EQ(read_community_file(app.app()), "other");
    EXPECT_EQ(
        app.shortcuts->registered(),
        (std::vector<platform::Shortcut>{shortcut("Control+Alt+KeyP"), shortcut("Control+Alt+KeyF"),
                                         shortcut("Control+Alt+Digit9")}));
    const auto actions = app.hotkeys().actions.get();
    // Actions are keyed by shortcut id; the digit maps to the status of the newly chosen
    // community.
    EXPECT_EQ(actions.at(shortcut("Control+Alt+Digit9").id()), core::HotkeyAction::status("o1"));
    EXPECT_TRUE(shown(app).empty());

    // Every shortcut failing leaves an empty table, not the old one.
    app.shortcuts->fail_with(
        platform::ShortcutError{platform::ShortcutErrorKind::Unavailable, "x"});
    // register_hotkeys returns the settings text of each binding that failed, in binding order.
    EXPECT_EQ(register_hotkeys(app.app()),
              (std::vector<std::string>{"Ctrl+Alt+P", "Ctrl+Alt+F", "Ctrl+Alt+9"}));
    EXPECT_TRUE(app.hotkeys().actions.get().empty());
}

// A pass that starts while another one registers waits for it, then reads the settings
// afresh: the pass that ends last leaves the newest bindings registered and in the table.
TEST(HotkeyRegistration, APassStartedDuringAnotherWaitsForItAndReadsTheSettingsAfresh) {
    core::Settings old_settings;
    old_settings.panic = "Ctrl+Alt+P";
    core::Settings new_settings;
    new_settings.panic = "Ctrl+Alt+Q";
    new_settings.focus = "Ctrl+Alt+F";
    TestApp app(false);
    ASSERT_TRUE(write_settings_file(app.app(), old_settings));
    app.start();
    ASSERT_EQ(app.shortcuts->registered(), std::vector{shortcut("Control+Alt+KeyP")});

    std::atomic<bool> started = false;
    std::optional<bool> lock_was_free;
    std::thread second;
    std::vector<std::string> second_failed{"not run"};
    // The hook fires on every registration; the exchange lets only the first call act, in the
    // middle of the first pass.
    app.shortcuts->on_register([&](const platform::Shortcut&) {
        if (started.exchange(true)) {
            return;
        }
        // In the middle of the first pass: new settings, and a second pass.
        app.hotkeys().settings.set(new_settings);
        // The second pass runs on its own thread so it can wait for the first without blocking the
        // hook.
        second = std::thread([&] { second_failed = register_hotkeys(app.app()); });
        // Taken from inside the first pass, this try-lock must fail because that pass holds
        // registration_lock.
        std::unique_lock probe(app.hotkeys().registration_lock, std::try_to_lock);
        lock_was_free = probe.owns_lock();
    });
    const std::vector<std::string> first_failed = register_hotkeys(app.app());
    ASSERT_TRUE(second.joinable());
    second.join();
    // The hook captures locals by reference, so it is cleared before they go out of scope.
    app.shortcuts->on_register(nullptr);

    ASSERT_TRUE(lock_was_free.has_value());
    EXPECT_FALSE(*lock_was_free) << "another pass could start while one was registering";
    EXPECT_TRUE(first_failed.empty());
    EXPECT_TRUE(second_failed.empty());
    EXPECT_EQ(app.shortcuts->registered(),
              (std::vector{shortcut("Control+Alt+KeyQ"), shortcut("Control+Alt+KeyF")}));
    const auto actions = app.hotkeys().actions.get();
    EXPECT_EQ(actions.size(), 2U);
    // The old panic key is gone from the table as well as from the service.
    EXPECT_EQ(actions.count(shortcut("Control+Alt+KeyP").id()), 0U);
}

TEST(HotkeyPress, ASecondPanicPressSendsUpToExactlyThreeSecondsLater) {
    core::Settings settings = three_kinds_of_hotkey();
    SignedInApp signed_in(settings);
    TestApp& app = signed_in.app;
    service_standin().script("POST", k_action_path,
                             StandinReply::json(200, R"({"message":"Panic raised."})"));
    RequestLog log;
    const platform::Shortcut panic = shortcut("Control+Alt+KeyP");
    const std::pair<std::string, std::string> press_again{
        "Panic", "Press again within 3 seconds to send your panic alert."};

    // The first press only records its time and asks for a second press.
    ASSERT_TRUE(app.shortcuts->press(panic));
    app.runtime.run_until_idle();
    EXPECT_EQ(shown(app), (std::vector{press_again}));
    // Exactly three seconds is still inside the window, so the next press sends.
    app.runtime.advance(seconds(3));
    ASSERT_TRUE(app.shortcuts->press(panic));
    app.runtime.run_until_idle();
    ASSERT_EQ(log.requests(k_action_path).size(), 1U);
    EXPECT_EQ(log.requests(k_action_path)[0].body,
              R"({"action":"panic","community":"abc","status_id":null})");
    ASSERT_FALSE(shown(app).empty());
    EXPECT_EQ(shown(app).back(), (std::pair<std::string, std::string>{"Panic", "Panic raised."}));

    // The press that sent cleared the record: the next one starts over, and one that comes
    // a nanosecond too late starts over again.
    ASSERT_TRUE(app.shortcuts->press(panic));
    app.runtime.advance(seconds(3) + nanoseconds(1));
    ASSERT_TRUE(app.shortcuts->press(panic));
    app.runtime.run_until_idle();
    // Still only the earlier request: each of the last two presses became a new first press.
    EXPECT_EQ(log.requests(k_action_path).size(), 1U);
    EXPECT_EQ(shown(app),
              (std::vector{press_again, {"Panic", "Panic raised."}, press_again, press_again}));
}

// Panic presses of a signed-in program whose action requests the service answers.
struct PanicPress : ::testing::Test {
    // The log is made in the body, after signed_in has started the program, so requests from
    // start-up are not counted.
    PanicPress() {
        service_standin().script("POST", k_action_path, StandinReply::json(200, "{}"));
        log.emplace();
    }
    void press() {
        ASSERT_TRUE(app.shortcuts->press(shortcut("Control+Alt+KeyP")));
        app.runtime.run_until_idle();
    }
    // Action requests seen since the log was made.
    std::size_t sent() const { return log->requests(k_action_path).size(); }

    SignedInApp signed_in{three_kinds_of_hotkey()};
    TestApp& app = signed_in.app;
    std::optional<RequestLog> log;
};

// A press that comes too late does not send, but the next one within the window does.
TEST_F(PanicPress, ALatePressIsTheNewFirstPress) {
    press();
    // Just past the window: this press replaces the stale first press instead of sending.
    app.runtime.advance(seconds(3) + nanoseconds(1));
    press();
    EXPECT_EQ(sent(), 0U);
    // One second after that new first press is inside its window, so this press sends.
    app.runtime.advance(seconds(1));
    press();
    EXPECT_EQ(sent(), 1U);
}

// A press while the double press is off sends and records nothing: switched on again, the
// next press asks for a second one.
TEST_F(PanicPress, ASinglePressLeavesNoFirstPressBehind) {
    // Swaps in settings that differ only in whether panic needs a double press.
    const auto double_press = [&](bool on) {
        core::Settings settings = three_kinds_of_hotkey();
        settings.panic_double_press = on;
        app.hotkeys().settings.set(settings);
    };
    double_press(false);
    press();
    ASSERT_EQ(sent(), 1U);
    // A single-press send leaves no recorded first press.
    EXPECT_FALSE(app.hotkeys().last_panic_press.get().has_value());

    double_press(true);
    press();
    // A first press left from before would have made this press send.
    EXPECT_EQ(sent(), 1U);
    ASSERT_FALSE(shown(app).empty());
    EXPECT_EQ(shown(app).back(),
              (std::pair<std::string, std::string>{
                  "Panic", "Press again within 3 seconds to send your panic alert."}));
}

TEST(HotkeyPress, SinglePressPanicStatusAndFocus) {
    core::Settings settings = three_kinds_of_hotkey();
    settings.panic_double_press = false;
    SignedInApp signed_in(settings);
    TestApp& app = signed_in.app;
    service_standin().script("POST", k_action_path, StandinReply::json(200, "{}"));
    RequestLog log;

    ASSERT_TRUE(app.shortcuts->press(shortcut("Control+Alt+KeyP")));
    app.runtime.run_until_idle();
    ASSERT_TRUE(app.shortcuts->press(shortcut("Control+Alt+Digit3")));
    app.runtime.run_until_idle();
    const auto requests = log.requests(k_action_path);
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].body, R"({"action":"panic","community":"abc","status_id":null})");
    EXPECT_EQ(requests[1].body, R"({"action":"status","community":"abc","status_id":"s3"})");
    // With single press each action sends at once, and a 200 without a message shows the default
    // text under the action's title.
    EXPECT_EQ(shown(app), (std::vector<std::pair<std::string, std::string>>{{"Panic", "Done."},
                                                                            {"Status", "Done."}}));

    // Focus sends no request; it adds three commands to the main window, the last giving it focus.
    const std::size_t before = app.shell().window_commands("main").size();
    ASSERT_TRUE(app.shortcuts->press(shortcut("Control+Alt+KeyF")));
    const auto commands = app.shell().window_commands("main");
    ASSERT_EQ(commands.size(), before + 3);
    EXPECT_EQ(commands.back(), platform::WindowMessage(platform::window_message::SetFocus{}));
    EXPECT_EQ(log.requests(k_action_path).size(), 2U);
}

// The shortcut service reports releases too; only presses act.
TEST(HotkeyPress, ReleasesDoNothing) {
    core::Settings settings = three_kinds_of_hotkey();
    SignedInApp signed_in(settings);
    TestApp& app = signed_in.app;
    service_standin().script("POST", k_action_path, StandinReply::json(200, "{}"));
    RequestLog log;
    const std::size_t commands = app.shell().window_commands("main").size();
    const platform::Shortcut panic = shortcut("Control+Alt+KeyP");

    // Releases of a status key and of focus send nothing and issue no window command.
    for (const char* accelerator : {"Control+Alt+Digit1", "Control+Alt+KeyF"}) {
        SCOPED_TRACE(accelerator);
        ASSERT_TRUE(app.shortcuts->release(shortcut(accelerator)));
        app.runtime.run_until_idle();
    }
    EXPECT_TRUE(log.requests(k_action_path).empty());
    EXPECT_EQ(app.shell().window_commands("main").size(), commands);

    // A press and its release are one press of a double-press panic: nothing is sent.
    ASSERT_TRUE(app.shortcuts->press(panic));
    ASSERT_TRUE(app.shortcuts->release(panic));
    app.runtime.run_until_idle();
    EXPECT_TRUE(log.requests(k_action_path).empty());
    EXPECT_EQ(shown(app),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Panic", "Press again within 3 seconds to send your panic alert."}}));
}

// --- the action sender

TEST(HotkeyAction, EachAnswerGivesItsText) {
    // Empty settings bind no shortcuts; the action is sent directly, using the community and key
    // SignedInApp wrote.
    SignedInApp signed_in(core::Settings{});
    TestApp& app = signed_in.app;
    const std::string done = "Done.";
    const std::string signed_out = "This computer is signed out. Open Quorvanta to sign in again.";
    const std::string not_done = "Quorvanta could not do that right now. Nothing was sent.";
    struct Case {
        const char* label;
        StandinReply reply;
        std::string expected;
    };
    // The texts pinned here: a 2xx shows its non-empty message, else "Done."; any 401 reads as
    // signed out; 404, 409, 422 and 429 show their message when there is one; other failures and
    // message-less bodies give the generic text; no answer gives the unreachable text.
    const Case cases[] = {
        {"200 message", StandinReply::json(200, R"({"message":"Status set to 10-8."})"),
         "Status set to 10-8."},
        {"204 empty", StandinReply{204, {}, "", {}, StandinBehaviour::Answer}, done},
        {"200 not json", StandinReply::json(200, "<html>"), done},
        {"200 null message", StandinReply::json(200, R"({"message":null})"), done},
        {"200 empty message", StandinReply::json(200, R"({"message":""})"), done},
        {"401 message", StandinReply::json(401, R"({"message":"Nope."})"), signed_out},
        {"401 revoked", StandinReply::json(401, R"({"error":"revoked"})"), signed_out},
        {"404 message", StandinReply::json(404, R"({"message":"No such status."})"),
         "No such status."},
        {"409 message", StandinReply::json(409, R"({"message":"Already set."})"), "Already set."},
        {"422 message", StandinReply::json(422, R"({"message":"Not on duty."})"), "Not on duty."},
        {"429 message", StandinReply::json(429, R"({"message":"Slow down."})"), "Slow down."},
        {"422 without message", StandinReply::json(422, "{}"), not_done},
        {"429 not json", StandinReply::json(429, "busy"), not_done},
        {"400 message", StandinReply::json(400, R"({"message":"Bad."})"), not_done},
        {"500 message", StandinReply::json(500, R"({"message":"Oops."})"), not_done},
        {"no answer", no_answer(), "Quorvanta could not be reached. Nothing was sent."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // Each case scripts the same path afresh with its own reply.
        service_standin().script("POST", k_action_path, row.reply);
        RequestLog log;
        const std::size_t before = app.notifications->shown().size();
        run_to_end(app.runtime, send_hotkey_action(app.app(), "status", std::string("s1")));
        app.runtime.run_until_idle();
        const auto requests = log.requests(k_action_path);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].body, R"({"action":"status","community":"abc","status_id":"s1"})");
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-1");
        EXPECT_EQ(requests[0].header("Accept"), "application/json");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        const auto notes = shown(app);
        // Each send shows exactly one notification, titled after the action.
        ASSERT_EQ(notes.size(), before + 1);
        EXPECT_EQ(notes.back(), (std::pair<std::string, std::string>{"Status", row.expected}));
    }
}

TEST(HotkeyAction, NothingIsSentWithoutACommunityOrAKey) {
    // This program has neither a community file nor a device key.
    TestApp app;
    service_standin().script("POST", k_action_path, StandinReply::json(200, "{}"));
    RequestLog log;
    const std::size_t key_reads = app.credentials->calls().size();

    // Without a community the send stops before the key and asks for a community.
    run_to_end(app.runtime, send_hotkey_action(app.app(), "panic", std::nullopt));
    app.runtime.run_until_idle();
    EXPECT_EQ(app.credentials->calls().size(), key_reads);  // the key is not even read

    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    // With a community but no key it stops at the key; neither send reaches the service.
    run_to_end(app.runtime, send_hotkey_action(app.app(), "status", std::string("s1")));
    app.runtime.run_until_idle();

    EXPECT_TRUE(log.requests(k_action_path).empty());
    EXPECT_EQ(shown(app), (std::vector<std::pair<std::string, std::string>>{
                              {"Panic", "Open a community in Quorvanta first."},
                              {"Status", "Sign in to Quorvanta first. Nothing was sent."}}));
}

}  // namespace
}  // namespace quorvanta::app
