#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/signin.hpp>

#include "app_fixture.hpp"
#include "service_standin.hpp"

namespace quorvanta::app {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using test_support::StandinBehaviour;
using test_support::StandinReply;
using testing::read_file;
using testing::RequestLog;
using testing::run_to_end;
using testing::service_standin;
using testing::TestApp;
using testing::write_file;

constexpr const char* k_action_path = "/api/desktop/action";
constexpr const char* k_alerts_path = "/api/desktop/alerts";
constexpr const char* k_cad_path = "/api/desktop/cad";

// The program's shared HTTP client is built on its first request, which the alert task of
// any started program may make: the stand-in's overrides must be in place before that.
class StandinEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { (void)service_standin(); }
};
[[maybe_unused]] ::testing::Environment* const k_standin_environment =
    ::testing::AddGlobalTestEnvironment(new StandinEnvironment);

platform::Shortcut shortcut(std::string_view accelerator) {
    return platform::parse_shortcut(accelerator).value();
}

std::vector<std::pair<std::string, std::string>> shown(const TestApp& app) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& notification : app.notifications->shown()) {
        texts.emplace_back(notification.title, notification.body);
    }
    return texts;
}

// Runs a task without a value to its end.
void run_to_end(platform::memory::ManualRuntime& runtime, platform::Task<void> task) {
    auto handle = runtime.spawn_task(std::move(task));
    runtime.run_until_idle();
    auto outcome = handle.try_take();
    ASSERT_TRUE(outcome && *outcome) << "the task did not finish";
}

StandinReply no_answer() {
    StandinReply reply = StandinReply::json(200, "{}");
    reply.behaviour = StandinBehaviour::DropBeforeAnswer;
    return reply;
}

// --- settings files

TEST(SettingsFiles, CommunityFileReadsAsASlugOnlyWhenItHoldsOne) {
    TestApp app(false);
    const auto file = app.config_folder() / "community.json";
    struct Case {
        const char* content;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"community":"abc"})", "abc"},
        {R"({"community":" "})", " "},
        {R"({"community":"abc","extra":1})", "abc"},
        {R"(["abc"])", "abc"},
        {R"({"community":null})", std::nullopt},
        {R"({"community":""})", std::nullopt},
        {"{}", std::nullopt},
        {"[]", std::nullopt},
        {R"("abc")", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.content);
        write_file(file, row.content);
        EXPECT_EQ(read_community_file(app.app()), row.expected);
    }
    std::filesystem::remove(file);
    EXPECT_EQ(read_community_file(app.app()), std::nullopt);
}

TEST(SettingsFiles, WritesCreateTheFolderAndReplaceTheWholeFile) {
    TestApp app(false);
    std::filesystem::remove_all(app.config_folder());
    EXPECT_EQ(read_settings_file(app.app()), core::Settings{});

    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    EXPECT_EQ(read_file(app.config_folder() / "community.json"), R"({"community":"abc"})");
    ASSERT_TRUE(write_community_file(app.app(), std::nullopt));
    EXPECT_EQ(read_file(app.config_folder() / "community.json"), R"({"community":null})");

    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    settings.statuses["abc"] = {{"s1", "Ctrl+Alt+1"}};
    settings.alerts.tone = false;
    ASSERT_TRUE(write_settings_file(app.app(), settings));
    EXPECT_EQ(read_file(app.config_folder() / "hotkeys.json"),
              core::settings_to_pretty_json(settings));
    EXPECT_EQ(read_settings_file(app.app()), settings);
}

TEST(SettingsFiles, ADamagedSettingsFileReadsAsTheDefaultsAndStaysOnDisk) {
    TestApp app(false);
    const auto file = app.config_folder() / "hotkeys.json";
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    const std::string good = core::settings_to_pretty_json(settings);
    for (const std::string& content :
         {std::string(), good.substr(0, good.size() / 2), "\xEF\xBB\xBF" + good,
          std::string(R"({"panic":"Ctrl+Alt+P","statuses":{"abc":[{"status_id":"s1"}]}})")}) {
        SCOPED_TRACE(content);
        write_file(file, content);
        EXPECT_EQ(read_settings_file(app.app()), core::Settings{});
        EXPECT_EQ(read_file(file), content);
    }
}

TEST(SettingsFiles, WritesReportAFolderThatCannotBeMade) {
    TestApp app(false);
    // A plain file where the folder should be.
    std::filesystem::remove_all(app.config_folder());
    write_file(app.config_folder(), "x");
    EXPECT_FALSE(write_settings_file(app.app(), core::Settings{}));
    EXPECT_FALSE(write_community_file(app.app(), "abc"));
    EXPECT_EQ(read_community_file(app.app()), std::nullopt);
    std::filesystem::remove(app.config_folder());
}

// --- registration and presses

core::Settings three_kinds_of_hotkey() {
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    settings.focus = "Ctrl+Alt+F";
    settings.statuses["abc"] = {{"s1", "Ctrl+Alt+1"}, {"s2", "Ctrl+Alt+2"}, {"s3", "Ctrl+Alt+3"}};
    settings.statuses["other"] = {{"o1", "Ctrl+Alt+9"}};
    return settings;
}

TEST(HotkeyRegistration, StartUpRegistersTheFileAndReportsConflictsInBindingOrder) {
    TestApp app(false);
    ASSERT_TRUE(write_settings_file(app.app(), three_kinds_of_hotkey()));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+Digit2"));
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+KeyF"));
    app.start();

    EXPECT_EQ(app.hotkeys().settings.get(), three_kinds_of_hotkey());
    EXPECT_EQ(app.shortcuts->registered(),
              (std::vector<platform::Shortcut>{shortcut("Control+Alt+KeyP"),
                                               shortcut("Control+Alt+Digit1"),
                                               shortcut("Control+Alt+Digit3")}));
    EXPECT_EQ(app.hotkeys().actions.get().size(), 3U);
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

    store_community_and_reregister(app.app(), "other");
    app.runtime.run_until_idle();
    EXPECT_EQ(read_community_file(app.app()), "other");
    EXPECT_EQ(
        app.shortcuts->registered(),
        (std::vector<platform::Shortcut>{shortcut("Control+Alt+KeyP"), shortcut("Control+Alt+KeyF"),
                                         shortcut("Control+Alt+Digit9")}));
    const auto actions = app.hotkeys().actions.get();
    EXPECT_EQ(actions.at(shortcut("Control+Alt+Digit9").id()), core::HotkeyAction::status("o1"));
    EXPECT_TRUE(shown(app).empty());

    // Every shortcut failing leaves an empty table, not the old one.
    app.shortcuts->fail_with(
        platform::ShortcutError{platform::ShortcutErrorKind::Unavailable, "x"});
    EXPECT_EQ(register_hotkeys(app.app()),
              (std::vector<std::string>{"Ctrl+Alt+P", "Ctrl+Alt+F", "Ctrl+Alt+9"}));
    EXPECT_TRUE(app.hotkeys().actions.get().empty());
}

// A program with a community, a device key and the given settings, registered.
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
    app.shortcuts->on_register([&](const platform::Shortcut&) {
        if (started.exchange(true)) {
            return;
        }
        // In the middle of the first pass: new settings, and a second pass.
        app.hotkeys().settings.set(new_settings);
        second = std::thread([&] { second_failed = register_hotkeys(app.app()); });
        std::unique_lock probe(app.hotkeys().registration_lock, std::try_to_lock);
        lock_was_free = probe.owns_lock();
    });
    const std::vector<std::string> first_failed = register_hotkeys(app.app());
    ASSERT_TRUE(second.joinable());
    second.join();
    app.shortcuts->on_register(nullptr);

    ASSERT_TRUE(lock_was_free.has_value());
    EXPECT_FALSE(*lock_was_free) << "another pass could start while one was registering";
    EXPECT_TRUE(first_failed.empty());
    EXPECT_TRUE(second_failed.empty());
    EXPECT_EQ(app.shortcuts->registered(),
              (std::vector{shortcut("Control+Alt+KeyQ"), shortcut("Control+Alt+KeyF")}));
    const auto actions = app.hotkeys().actions.get();
    EXPECT_EQ(actions.size(), 2U);
    EXPECT_EQ(actions.count(shortcut("Control+Alt+KeyP").id()), 0U);
}

struct SignedInApp {
    explicit SignedInApp(core::Settings settings) : app(false) {
        EXPECT_TRUE(write_settings_file(app.app(), settings));
        EXPECT_TRUE(write_community_file(app.app(), "abc"));
        EXPECT_TRUE(store_device_key(app.app(), "key-1"));
        app.start();
    }
    TestApp app;
};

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

    ASSERT_TRUE(app.shortcuts->press(panic));
    app.runtime.run_until_idle();
    EXPECT_EQ(shown(app), (std::vector{press_again}));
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
    EXPECT_EQ(log.requests(k_action_path).size(), 1U);
    EXPECT_EQ(shown(app),
              (std::vector{press_again, {"Panic", "Panic raised."}, press_again, press_again}));
}

// Panic presses of a signed-in program whose action requests the service answers.
struct PanicPress : ::testing::Test {
    PanicPress() {
        service_standin().script("POST", k_action_path, StandinReply::json(200, "{}"));
        log.emplace();
    }
    void press() {
        ASSERT_TRUE(app.shortcuts->press(shortcut("Control+Alt+KeyP")));
        app.runtime.run_until_idle();
    }
    std::size_t sent() const { return log->requests(k_action_path).size(); }

    SignedInApp signed_in{three_kinds_of_hotkey()};
    TestApp& app = signed_in.app;
    std::optional<RequestLog> log;
};

// A press that comes too late does not send, but the next one within the window does.
TEST_F(PanicPress, ALatePressIsTheNewFirstPress) {
    press();
    app.runtime.advance(seconds(3) + nanoseconds(1));
    press();
    EXPECT_EQ(sent(), 0U);
    app.runtime.advance(seconds(1));
    press();
    EXPECT_EQ(sent(), 1U);
}

// A press while the double press is off sends and records nothing: switched on again, the
// next press asks for a second one.
TEST_F(PanicPress, ASinglePressLeavesNoFirstPressBehind) {
    const auto double_press = [&](bool on) {
        core::Settings settings = three_kinds_of_hotkey();
        settings.panic_double_press = on;
        app.hotkeys().settings.set(settings);
    };
    double_press(false);
    press();
    ASSERT_EQ(sent(), 1U);
    EXPECT_FALSE(app.hotkeys().last_panic_press.get().has_value());

    double_press(true);
    press();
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
    EXPECT_EQ(shown(app), (std::vector<std::pair<std::string, std::string>>{{"Panic", "Done."},
                                                                            {"Status", "Done."}}));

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
    EXPECT_EQ(shown(app), (std::vector<std::pair<std::string, std::string>>{
                              {"Panic", "Press again within 3 seconds to send your panic alert."}}));
}

// --- the action sender

TEST(HotkeyAction, EachAnswerGivesItsText) {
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
        ASSERT_EQ(notes.size(), before + 1);
        EXPECT_EQ(notes.back(), (std::pair<std::string, std::string>{"Status", row.expected}));
    }
}

TEST(HotkeyAction, NothingIsSentWithoutACommunityOrAKey) {
    TestApp app;
    service_standin().script("POST", k_action_path, StandinReply::json(200, "{}"));
    RequestLog log;
    const std::size_t key_reads = app.credentials->calls().size();

    run_to_end(app.runtime, send_hotkey_action(app.app(), "panic", std::nullopt));
    app.runtime.run_until_idle();
    EXPECT_EQ(app.credentials->calls().size(), key_reads);  // the key is not even read

    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    run_to_end(app.runtime, send_hotkey_action(app.app(), "status", std::string("s1")));
    app.runtime.run_until_idle();

    EXPECT_TRUE(log.requests(k_action_path).empty());
    EXPECT_EQ(shown(app), (std::vector<std::pair<std::string, std::string>>{
                              {"Panic", "Open a community in Quorvanta first."},
                              {"Status", "Sign in to Quorvanta first. Nothing was sent."}}));
}

// --- alert polling

std::string alert_json(const std::string& id, const std::string& kind) {
    return R"({"id":")" + id + R"(","kind":")" + kind + R"(","title":"T)" + id + R"(","body":"B)" +
           id + R"("})";
}

std::string alerts_answer(std::int64_t now, const std::vector<std::string>& alerts) {
    std::string list;
    for (const auto& alert : alerts) {
        list += (list.empty() ? "" : ",") + alert;
    }
    return R"({"now":)" + std::to_string(now) + R"(,"alerts":[)" + list + "]}";
}

// Drives the polling task: each step moves the clock and reports the alert requests made.
class AlertPolling {
  public:
    explicit AlertPolling(std::vector<StandinReply> replies) : m_app(false) {
        service_standin().script_sequence("GET", k_alerts_path, std::move(replies));
        EXPECT_TRUE(write_community_file(m_app.app(), "abc"));
        EXPECT_TRUE(store_device_key(m_app.app(), "key-1"));
        m_log.emplace();
        // Started as TestApp::start does, with the main window sent behind before the
        // first cycle runs.
        EXPECT_TRUE(m_app.app().run());
        m_app.shell().set_focused("main", false);
        m_app.runtime.run_until_idle();
    }

    TestApp& app() { return m_app; }
    std::vector<std::string> queries() const {
        std::vector<std::string> queries;
        for (const auto& request : m_log->requests(k_alerts_path)) {
            queries.push_back(request.query);
        }
        return queries;
    }
    // The next request comes exactly `wait` after the previous one.
    void expect_next_request_after(platform::Duration wait) {
        const std::size_t count = queries().size();
        m_app.runtime.advance(wait - nanoseconds(1));
        EXPECT_EQ(queries().size(), count) << "a request came early";
        m_app.runtime.advance(nanoseconds(1));
        m_app.runtime.run_until_idle();
        EXPECT_EQ(queries().size(), count + 1) << "no request after the wait";
    }
    std::vector<platform::WindowMessage> attention_requests() {
        std::vector<platform::WindowMessage> found;
        for (const auto& command : m_app.shell().window_commands("main")) {
            if (std::holds_alternative<platform::window_message::RequestAttention>(command)) {
                found.push_back(command);
            }
        }
        return found;
    }

  private:
    TestApp m_app;
    std::optional<RequestLog> m_log;
};

platform::WindowMessage attention(platform::window_message::AttentionKind kind) {
    return platform::window_message::RequestAttention{kind};
}

TEST(AlertPolling, EachOutcomeChoosesItsWaitAndFailuresKeepSince) {
    AlertPolling polling({
        StandinReply::json(200, alerts_answer(100, {})),
        StandinReply::json(401, R"({"error":"revoked"})"),
        StandinReply::json(500, "{}"),
        StandinReply::json(200, "not json"),
        StandinReply::json(403, R"({"error":"banned"})"),
        StandinReply::json(200, alerts_answer(-7, {})),
        StandinReply::json(200, alerts_answer(300, {})),
    });
    polling.app().runtime.run_until_idle();
    polling.expect_next_request_after(seconds(5));   // after an answer
    polling.expect_next_request_after(seconds(60));  // after revoked
    polling.expect_next_request_after(seconds(30));  // after 500
    polling.expect_next_request_after(seconds(30));  // after a body that is not JSON
    polling.expect_next_request_after(seconds(60));  // after banned
    polling.expect_next_request_after(seconds(5));
    const auto queries = polling.queries();
    ASSERT_EQ(queries.size(), 7U);
    EXPECT_EQ(queries[0], "community=abc");
    for (std::size_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(queries[i], "community=abc&since=100") << i;
    }
    EXPECT_EQ(queries[6], "community=abc&since=-7");
    EXPECT_TRUE(shown(polling.app()).empty());
}

TEST(AlertPolling, APlain401WaitsAMinuteAndNoConnectionHalfAMinute) {
    AlertPolling polling({
        StandinReply::json(200, alerts_answer(100, {})),
        StandinReply::json(401, "{}"),
        no_answer(),
        StandinReply::json(200, alerts_answer(200, {})),
    });
    polling.app().runtime.run_until_idle();
    polling.expect_next_request_after(seconds(5));
    polling.expect_next_request_after(seconds(60));  // after a 401 without "revoked"
    polling.expect_next_request_after(seconds(30));  // after no answer at all
    const auto queries = polling.queries();
    ASSERT_EQ(queries.size(), 4U);
    EXPECT_EQ(queries[3], "community=abc&since=100");
}

// Each kind's switch drops that kind alone.
TEST(AlertPolling, EachKindsSwitchStopsOnlyThatKind) {
    using Note = std::pair<std::string, std::string>;
    struct Case {
        const char* kind;
        bool core::AlertPrefs::*off;
        std::vector<Note> shown;
    };
    const Case cases[] = {
        {"panic", &core::AlertPrefs::panic, {{"Tb", "Bb"}, {"Tc", "Bc"}, {"Td", "Bd"}}},
        {"signal100", &core::AlertPrefs::signal100, {{"Ta", "Ba"}, {"Tc", "Bc"}, {"Td", "Bd"}}},
        {"tone", &core::AlertPrefs::tone, {{"Ta", "Ba"}, {"Tb", "Bb"}, {"Td", "Bd"}}},
        {"call", &core::AlertPrefs::call, {{"Ta", "Ba"}, {"Tb", "Bb"}, {"Tc", "Bc"}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.kind);
        AlertPolling polling({
            StandinReply::json(200, alerts_answer(1, {})),
            StandinReply::json(200, alerts_answer(2, {alert_json("a", "panic"),
                                                      alert_json("b", "signal100"),
                                                      alert_json("c", "tone"),
                                                      alert_json("d", "call")})),
        });
        TestApp& app = polling.app();
        app.runtime.run_until_idle();
        core::Settings settings;
        settings.alerts.*row.off = false;
        app.hotkeys().settings.set(settings);
        polling.expect_next_request_after(seconds(5));
        EXPECT_EQ(shown(app), row.shown);
    }
}

TEST(AlertPolling, NoRequestWhileAlertsAreOffOrNothingCanBeAsked) {
    AlertPolling polling({StandinReply::json(200, alerts_answer(100, {}))});
    TestApp& app = polling.app();
    app.runtime.run_until_idle();

    core::Settings off;
    off.alerts.enabled = false;
    app.hotkeys().settings.set(off);
    app.runtime.advance(seconds(60));
    EXPECT_EQ(polling.queries().size(), 1U);

    // Alerts on again, but no community: still nothing.
    app.hotkeys().settings.set(core::Settings{});
    ASSERT_TRUE(write_community_file(app.app(), std::nullopt));
    app.runtime.advance(seconds(60));
    EXPECT_EQ(polling.queries().size(), 1U);

    // Checks come every 15 s; the first request for another community goes without `since`.
    ASSERT_TRUE(write_community_file(app.app(), "xyz"));
    ASSERT_TRUE(app.runtime.run_until([&] { return polling.queries().size() == 2; }, seconds(15)));
    EXPECT_EQ(polling.queries()[1], "community=xyz");

    // Without a key the cycle stops before the request.
    ASSERT_TRUE(delete_device_key(app.app()));
    app.runtime.advance(seconds(60));
    EXPECT_EQ(polling.queries().size(), 2U);
}

TEST(AlertPolling, ThreeAreShownAndTheRestSummedUpWithTheirUrgency) {
    AlertPolling polling({
        StandinReply::json(200, alerts_answer(1, {alert_json("a", "call"), alert_json("b", "tone"),
                                                  alert_json("c", "call")})),
        StandinReply::json(
            200, alerts_answer(2, {alert_json("d", "call"), alert_json("e", "tone"),
                                   alert_json("f", "call"), alert_json("g", "signal100")})),
        StandinReply::json(200, alerts_answer(3, {alert_json("h", "call"), alert_json("i", "call"),
                                                  alert_json("j", "call"), alert_json("k", "call"),
                                                  alert_json("l", "tone")})),
        StandinReply::json(200, alerts_answer(4, {})),
    });
    using platform::window_message::AttentionKind;
    using Note = std::pair<std::string, std::string>;
    TestApp& app = polling.app();
    app.runtime.run_until_idle();
    EXPECT_EQ(shown(app), (std::vector<Note>{{"Ta", "Ba"}, {"Tb", "Bb"}, {"Tc", "Bc"}}));
    EXPECT_EQ(polling.attention_requests(), (std::vector{attention(AttentionKind::Informational)}));

    polling.expect_next_request_after(seconds(5));
    const auto notes = shown(app);
    ASSERT_GE(notes.size(), 3U);
    EXPECT_EQ(std::vector<Note>(notes.begin() + 3, notes.end()),
              (std::vector<Note>{{"Td", "Bd"},
                                 {"Te", "Be"},
                                 {"Tf", "Bf"},
                                 {"Quorvanta", "1 more alert in Quorvanta."}}));
    ASSERT_FALSE(polling.attention_requests().empty());
    EXPECT_EQ(polling.attention_requests().back(), attention(AttentionKind::Critical));

    polling.expect_next_request_after(seconds(5));
    ASSERT_EQ(shown(app).size(), 11U);
    EXPECT_EQ(shown(app).back(), (Note{"Quorvanta", "2 more alerts in Quorvanta."}));
    ASSERT_FALSE(polling.attention_requests().empty());
    EXPECT_EQ(polling.attention_requests().back(), attention(AttentionKind::Informational));

    // An empty answer shows nothing and asks for no attention.
    polling.expect_next_request_after(seconds(5));
    EXPECT_EQ(shown(app).size(), 11U);
    EXPECT_EQ(polling.attention_requests().size(), 3U);
}

TEST(AlertPolling, AlertsMetWhileTheWindowIsInFrontAreNeverShown) {
    const std::string first = alerts_answer(1, {alert_json("a", "call"), alert_json("p", "panic")});
    AlertPolling polling({
        StandinReply::json(200, alerts_answer(0, {})),
        StandinReply::json(200, first),
        StandinReply::json(200, first),
        StandinReply::json(200,
                           alerts_answer(2, {alert_json("a", "call"), alert_json("b", "tone")})),
    });
    TestApp& app = polling.app();
    app.runtime.run_until_idle();
    app.shell().set_focused("main", true);
    polling.expect_next_request_after(seconds(5));
    EXPECT_TRUE(shown(app).empty());
    EXPECT_TRUE(polling.attention_requests().empty());

    app.shell().set_focused("main", false);
    polling.expect_next_request_after(seconds(5));  // the same alerts again
    EXPECT_TRUE(shown(app).empty());

    // Minimized while it keeps the focus counts as not in front.
    app.shell().set_focused("main", true);
    app.shell().set_minimized("main", true);
    polling.expect_next_request_after(seconds(5));
    EXPECT_EQ(shown(app), (std::vector<std::pair<std::string, std::string>>{{"Tb", "Bb"}}));
}

TEST(AlertPolling, WithoutAMainWindowAlertsAreShownWithoutAttention) {
    TestApp app;
    app.shell().close_window("main");
    std::vector<core::Alert> alerts{{"x", "panic", "Panic", "Unit 12 pressed panic."}};
    show_alerts(app.app(), alerts);
    app.runtime.run_until_idle();
    EXPECT_FALSE(main_window_in_front(app.app()));
    EXPECT_EQ(
        shown(app),
        (std::vector<std::pair<std::string, std::string>>{{"Panic", "Unit 12 pressed panic."}}));
}

// --- the settings view

TEST(SettingsView, TheServicesAnswerBecomesStatusChoices) {
    using core::StatusOption;
    const std::vector<StatusOption> police{{"p1", "10-8", "In service"}, {"p2", "", "Busy"}};
    const std::vector<StatusOption> fire{{"f1", "F1", ""}, {"f2", " ", " "}};
    struct Case {
        const char* label;
        core::CadInfo info;
        std::optional<std::string> unit;
        std::vector<std::pair<std::string, std::string>> statuses;
    };
    const Case cases[] = {
        {"no unit, two kinds",
         {std::nullopt, std::nullopt, {{"police", police}, {"fire", fire}}},
         std::nullopt,
         {{"f1", "F1 (Fire / EMS)"},
          {"f2", " (Fire / EMS)"},
          {"p1", "10-8 In service (Police)"},
          {"p2", "Busy (Police)"}}},
        {"no unit, one kind",
         {std::nullopt, std::nullopt, {{"fire", fire}}},
         std::nullopt,
         {{"f1", "F1"}, {"f2", ""}}},
        {"police unit",
         {std::nullopt,
          core::UnitInfo{"police", "1-Adam-12"},
          {{"police", police}, {"fire", fire}}},
         "1-Adam-12",
         {{"p1", "10-8 In service"}, {"p2", "Busy"}}},
        {"unit kind without statuses",
         {std::nullopt, core::UnitInfo{"dispatch", std::nullopt}, {{"police", police}}},
         "your unit",
         {}},
        {"empty callsign", {std::nullopt, core::UnitInfo{"police", ""}, {}}, "", {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        SettingsView view;
        apply_cad_info(view, row.info);
        EXPECT_TRUE(view.reachable);
        EXPECT_EQ(view.unit, row.unit);
        std::vector<std::pair<std::string, std::string>> statuses;
        for (const auto& choice : view.statuses) {
            statuses.emplace_back(choice.id, choice.text);
        }
        EXPECT_EQ(statuses, row.statuses);
    }
}

TEST(SettingsView, SignedOutNoCommunityUnreachableAndAnswered) {
    TestApp app;
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    app.hotkeys().settings.set(settings);
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    RequestLog log;

    auto view = run_to_end(app.runtime, get_settings(app.app()));
    EXPECT_EQ(view["signed_in"], false);
    EXPECT_EQ(view["reachable"], false);
    EXPECT_EQ(view["community"], "abc");
    EXPECT_EQ(view["settings"], core::settings_to_json(settings));  // memory, not the file
    EXPECT_TRUE(log.requests(k_cad_path).empty());

    ASSERT_TRUE(store_device_key(app.app(), "key-1"));
    ASSERT_TRUE(write_community_file(app.app(), std::nullopt));
    view = run_to_end(app.runtime, get_settings(app.app()));
    EXPECT_EQ(view["signed_in"], true);
    EXPECT_EQ(view["community"], nullptr);
    EXPECT_TRUE(log.requests(k_cad_path).empty());

    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    service_standin().script("GET", k_cad_path, StandinReply::json(401, R"({"error":"revoked"})"));
    view = run_to_end(app.runtime, get_settings(app.app()));
    EXPECT_EQ(view.dump(), R"({"settings":)" + core::settings_to_compact_json(settings) +
                               R"(,"community":"abc","community_name":null,"signed_in":true,)"
                               R"("reachable":false,"unit":null,"statuses":[]})");

    service_standin().script(
        "GET", k_cad_path,
        StandinReply::json(200,
                           R"({"community":{"slug":"abc","name":"ABC RP"},)"
                           R"("unit":{"kind":"police","callsign":"1-A-12"},)"
                           R"("statuses":{"police":[{"id":"p1","code":"10-8","label":"On"}]}})"));
    view = run_to_end(app.runtime, get_settings(app.app()));
    EXPECT_EQ(view["community_name"], "ABC RP");
    EXPECT_EQ(view["unit"], "1-A-12");
    EXPECT_EQ(view["statuses"].dump(), R"([{"id":"p1","text":"10-8 On"}])");
    const auto requests = log.requests(k_cad_path);
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].query, "community=abc");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer key-1");
}

// --- saving and the settings window

TEST(SaveSettings, ValidationErrorsSaveAndApplyNothing) {
    TestApp app;
    core::Settings settings;
    settings.panic = "Shift+A";
    settings.focus = "ctrl+c";
    const std::size_t passes = app.shortcuts->unregister_all_count();

    auto result = run_to_end(app.runtime, save_settings(app.app(), settings));
    EXPECT_EQ(result.dump(),
              R"({"ok":false,"errors":["Panic: Hold Ctrl or Alt with that key, so it doesn't fire )"
              R"(while you type or play.","Bring to front: Ctrl+C is used by Windows and other )"
              R"(programs. Add Shift or Alt."]})");
    EXPECT_FALSE(std::filesystem::exists(app.config_folder() / "hotkeys.json"));
    EXPECT_EQ(app.hotkeys().settings.get(), core::Settings{});
    EXPECT_EQ(app.shortcuts->unregister_all_count(), passes);
}

TEST(SaveSettings, ASaveWithConflictsIsSavedAppliedAndReported) {
    TestApp app;
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+Digit1"));
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+KeyP"));
    core::Settings settings;
    settings.panic = "alt+ctrl+p";
    settings.focus = "Ctrl+Alt+F";
    settings.statuses["abc"] = {{"s1", " ctrl+alt+1 "}, {"", "Ctrl+Alt+5"}, {"s2", ""}};

    auto result = run_to_end(app.runtime, save_settings(app.app(), settings));
    EXPECT_EQ(result.dump(),
              R"({"ok":false,"errors":["Ctrl+Alt+P is already used by another program. )"
              R"(Choose a different combination.","Ctrl+Alt+1 is already used by another )"
              R"(program. Choose a different combination."]})");
    core::Settings normalised;
    normalised.panic = "Ctrl+Alt+P";
    normalised.focus = "Ctrl+Alt+F";
    normalised.statuses["abc"] = {{"s1", "Ctrl+Alt+1"}};
    EXPECT_EQ(read_settings_file(app.app()), normalised);
    EXPECT_EQ(app.hotkeys().settings.get(), normalised);
    EXPECT_EQ(app.shortcuts->registered(),
              (std::vector<platform::Shortcut>{shortcut("Control+Alt+KeyF")}));

    // The same settings with the combinations free: saved in full.
    app.shortcuts->release_by_other_program(shortcut("Control+Alt+Digit1"));
    app.shortcuts->release_by_other_program(shortcut("Control+Alt+KeyP"));
    result = run_to_end(app.runtime, save_settings(app.app(), normalised));
    EXPECT_EQ(result.dump(), R"({"ok":true,"errors":[]})");
    EXPECT_EQ(app.shortcuts->registered().size(), 3U);
}

// The conflicts of a save go back to the page alone, with no "Hotkeys" notification.
TEST(SaveSettings, ASavesConflictsAreRepliedNotNotified) {
    TestApp app;
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+KeyP"));
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    auto result = run_to_end(app.runtime, save_settings(app.app(), settings));
    EXPECT_EQ(result["ok"], false);
    app.runtime.run_until_idle();
    EXPECT_TRUE(shown(app).empty());
}

TEST(SaveSettings, AFileThatCannotBeWrittenChangesNothing) {
    TestApp app;
    std::filesystem::remove_all(app.config_folder());
    write_file(app.config_folder(), "x");
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    auto result = run_to_end(app.runtime, save_settings(app.app(), settings));
    EXPECT_EQ(result.dump(),
              R"({"ok":false,"errors":["The settings could not be saved on this computer."]})");
    EXPECT_EQ(app.hotkeys().settings.get(), core::Settings{});
    std::filesystem::remove(app.config_folder());
}

TEST(SettingsWindow, OneWindowOnTheProgramsOwnPages) {
    TestApp app;
    ASSERT_TRUE(open_settings_window(app.app()));
    ASSERT_TRUE(open_settings_window(app.app()));
    const auto built = app.shell().built_windows();
    EXPECT_EQ(std::count(built.begin(), built.end(), "settings"), 1);
    const auto config = app.shell().window_config("settings");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->url, "settings.html");
    EXPECT_EQ(config->title, "Hotkeys and alerts - Quorvanta");
    EXPECT_EQ(config->width, 620);
    EXPECT_EQ(config->height, 780);
    EXPECT_EQ(config->min_width, 480);
    EXPECT_EQ(config->min_height, 520);
    EXPECT_EQ(app.shell().window_commands("settings"),
              (std::vector<platform::WindowMessage>{platform::window_message::Unminimize{},
                                                    platform::window_message::SetFocus{}}));

    EXPECT_EQ(app.shell().page_navigates("settings", "quorvanta-app://localhost/settings.html"),
              true);
    EXPECT_EQ(app.shell().page_navigates("settings", "https://cad.quorvanta.app/desktop"), false);
    EXPECT_EQ(app.shell().page_navigates("settings", "http://quorvanta-app.localhost/settings.html"),
              false);
    EXPECT_EQ(app.shell().page_requests_new_window("settings", "https://example.com/"), false);
    app.runtime.run_until_idle();
    EXPECT_TRUE(app.opener->opened().empty());

    // Closed, it is built anew.
    app.shell().close_window("settings");
    ASSERT_TRUE(open_settings_window(app.app()));
    EXPECT_EQ(app.shell().built_windows().size(), built.size() + 1);
}

TEST(SettingsWindow, ThePageReadsSavesAndTestsThroughItsCommands) {
    TestApp app;
    ASSERT_TRUE(open_settings_window(app.app()));

    auto view = app.call("get_settings", nlohmann::json::object(), "settings");
    ASSERT_TRUE(view) << view.error();
    // The reply as the page receives it: members in the order of their records.
    EXPECT_EQ(view->dump(), R"({"settings":)" + core::settings_to_compact_json(core::Settings{}) +
                                R"(,"community":null,"community_name":null,"signed_in":false,)"
                                R"("reachable":false,"unit":null,"statuses":[]})");

    core::Settings settings;
    settings.panic = "ctrl+alt+p";
    auto saved =
        app.call("save_settings",
                 {{"settings", nlohmann::json::parse(core::settings_to_compact_json(settings))}},
                 "settings");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->dump(), R"({"ok":true,"errors":[]})");
    EXPECT_EQ(read_settings_file(app.app()).panic, "Ctrl+Alt+P");
    EXPECT_EQ(app.shortcuts->registered(),
              (std::vector<platform::Shortcut>{shortcut("Control+Alt+KeyP")}));

    auto tested = app.call("test_alert", nlohmann::json::object(), "settings");
    ASSERT_TRUE(tested) << tested.error();
    EXPECT_EQ(*tested, nullptr);
}

// While the settings page captures, no combination is grabbed and a press on its way does
// nothing; its end, or the window closing, registers again. Only that window may ask.
TEST(SettingsWindow, CaptureReleasesEveryHotkeyUntilItEndsOrTheWindowCloses) {
    core::Settings settings = three_kinds_of_hotkey();
    settings.panic_double_press = false;
    SignedInApp signed_in(settings);
    TestApp& app = signed_in.app;
    service_standin().script("POST", k_action_path, StandinReply::json(200, "{}"));
    const auto all = app.shortcuts->registered();
    ASSERT_EQ(all.size(), 5U);
    const platform::Shortcut status = shortcut("Control+Alt+Digit1");
    ASSERT_TRUE(open_settings_window(app.app()));
    RequestLog log;

    auto reply = app.call("capture_hotkeys", {{"active", true}}, "settings");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, nullptr);
    EXPECT_TRUE(app.shortcuts->registered().empty());
    EXPECT_FALSE(app.shortcuts->press(status));
    // A save's pass during the capture reports as usual and leaves the keys free.
    settings.focus = "Ctrl+Alt+G";
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+KeyG"));
    auto saved = run_to_end(app.runtime, save_settings(app.app(), settings));
    EXPECT_EQ(saved.dump(), R"({"ok":false,"errors":["Ctrl+Alt+G is already used by another )"
                            R"(program. Choose a different combination."]})");
    EXPECT_TRUE(app.shortcuts->registered().empty());

    reply = app.call("capture_hotkeys", {{"active", false}}, "settings");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(app.shortcuts->registered().size(), 4U);
    ASSERT_TRUE(app.shortcuts->press(status));
    app.runtime.run_until_idle();
    EXPECT_EQ(log.requests(k_action_path).size(), 1U);

    // A press that arrives before the grabs are released does nothing.
    set_hotkey_capture(app.app(), true);
    ASSERT_TRUE(app.shortcuts->press(status));
    app.runtime.run_until_idle();
    EXPECT_EQ(log.requests(k_action_path).size(), 1U);
    EXPECT_TRUE(app.shortcuts->registered().empty());

    app.shell().close_window("settings");
    app.runtime.run_until_idle();
    EXPECT_EQ(app.shortcuts->registered().size(), 4U);
    ASSERT_TRUE(app.shortcuts->press(status));
    app.runtime.run_until_idle();
    EXPECT_EQ(log.requests(k_action_path).size(), 2U);

    // The main window's page may not ask; an argument that is no boolean is refused.
    auto refused = app.call("capture_hotkeys", {{"active", true}}, "main");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Command capture_hotkeys not allowed by ACL");
    ASSERT_TRUE(open_settings_window(app.app()));
    EXPECT_FALSE(app.call("capture_hotkeys", {{"active", "yes"}}, "settings"));
    EXPECT_EQ(app.shortcuts->registered().size(), 4U);
}

// The page ends a capture on every blur of a combo box and of its window: each end
// registers again without a word. Taken combinations are told once at start-up and then
// only in the reply of the save that set them.
TEST(SettingsWindow, TheEndOfACaptureRegistersAgainSilently) {
    TestApp app(false);
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    ASSERT_TRUE(write_settings_file(app.app(), settings));
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+KeyP"));
    app.start();
    const std::vector<std::pair<std::string, std::string>> start_up{
        {"Hotkeys",
         "Ctrl+Alt+P is used by another program, so it does nothing. Change it in Hotkeys and "
         "alerts."}};
    ASSERT_EQ(shown(app), start_up);
    ASSERT_TRUE(open_settings_window(app.app()));
    const auto capture = [&](bool active) {
        auto reply = app.call("capture_hotkeys", {{"active", active}}, "settings");
        ASSERT_TRUE(reply) << reply.error();
        app.runtime.run_until_idle();
    };

    // The panic box takes Ctrl+Alt+Q; the click on Save ends the capture, then saves.
    ASSERT_NO_FATAL_FAILURE(capture(true));
    ASSERT_NO_FATAL_FAILURE(capture(false));
    EXPECT_TRUE(app.shortcuts->registered().empty());
    settings.panic = "Ctrl+Alt+Q";
    EXPECT_EQ(run_to_end(app.runtime, save_settings(app.app(), settings)).dump(),
              R"({"ok":true,"errors":[]})");
    // The window loses the focus and gets it back.
    ASSERT_NO_FATAL_FAILURE(capture(true));
    ASSERT_NO_FATAL_FAILURE(capture(false));

    EXPECT_EQ(shown(app), start_up);
    EXPECT_EQ(app.shortcuts->registered(), std::vector{shortcut("Control+Alt+KeyQ")});
}

TEST(SettingsWindow, TestAlertShowsEvenWithTheMainWindowInFront) {
    TestApp app;
    app.shell().set_focused("main", true);
    test_alert(app.app());
    app.runtime.run_until_idle();
    EXPECT_EQ(shown(app), (std::vector<std::pair<std::string, std::string>>{
                              {"Test alert",
                               "This is how Quorvanta alerts look while another window is in "
                               "front."}}));
}

}  // namespace
}  // namespace quorvanta::app
