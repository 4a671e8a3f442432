// The built-in pages in the real web engine, behind the shell's GTK backend, with a
// scripted host answering their commands. A probe script acts on each page and
// reports what it shows; screenshots go to ui-screens/ in the working folder.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <quorvanta/platform/permissions.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/test_support/files.hpp>
#include <quorvanta/ui/assets.hpp>

namespace quorvanta::ui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Bounds every wait here: next_call, report waits and the polling in read_until.
constexpr auto k_timeout = 30s;  // generous: CI runs many web views at once

// Grants the commands the pages and the probe call, for local pages in both the main and the
// settings window; probe_report is the channel the probe's reports arrive on.
std::vector<platform::CommandGrant> test_grants() {
    std::vector<platform::CommandGrant> grants;
    for (const char* command :
         {"cancel_sign_in", "capture_hotkeys", "event:listen", "get_screen", "get_settings",
          "probe_report", "retry", "save_settings", "start_sign_in", "test_alert"}) {
        grants.push_back({command, platform::OriginKind::Local, {}, {"main", "settings"}, {}});
    }
    return grants;
}

// One page in one window; the test body runs on a driver thread while the event
// loop runs on the test's thread.
class PageHost {
  public:
    // A command the page called and its arguments, kept until next_call claims it.
    struct Call {
        std::string command;
        json args;
    };
    // How the host answers a command: with a JSON value, or an error text when `error`
    // is set; `held` answers only on release(); `screen_first` is sent as a `screen`
    // event before the answer.
    struct Reply {
        // Null is also what a command without a set reply gets, since handle starts from a default
        // Reply.
        json value = nullptr;
        std::optional<std::string> error;
        bool held = false;
        std::optional<json> screen_first;
    };
    static Reply answer(json value) {
        Reply reply;
        reply.value = std::move(value);
        return reply;
    }
    static Reply failure(std::string text) {
        Reply reply;
        reply.error = std::move(text);
        return reply;
    }
    // Keeps the page's call unanswered until release(), so the test can act while the command is
    // in flight.
    static Reply held(json value) {
        Reply reply = answer(std::move(value));
        reply.held = true;
        return reply;
    }

    // label is the window label, "main" or "settings", which also picks the window size; page is
    // the file the window opens.
    PageHost(std::string label, std::string page)
        : m_label(std::move(label)), m_page(std::move(page)) {}

    // Replaces any earlier reply for the command; it is locked because handle reads the map on the
    // event-loop thread.
    void reply(const std::string& command, Reply reply) {
        std::lock_guard lock(m_mutex);
        m_replies[command] = std::move(reply);
    }

    // Runs the scenario against the page; returns once the window is closed.
    void run(const std::function<void(PageHost&)>& scenario) {
        // Each label gets its own config folder under the test temp folder.
        m_config = std::filesystem::path(testing::TempDir()) / ("ui-pages-" + m_label);
        platform::ShellContext context;
        context.identifier = "app.quorvanta.desktop.test";
        context.product_name = "Quorvanta";
        // The pages come from the real asset code with the default policy, so each test runs them
        // under that policy.
        context.pages = make_page_source(built_in_assets(), std::string(k_default_csp));
        context.grants = test_grants();
        context.arguments = {"ui_pages_gui_tests"};
        context.config_folder = m_config;

        platform::AppBuilder builder;
        // The probe script is added to the page; it answers "probe" events with probe_report
        // calls.
        builder
            .add_page_script(test_support::read_text_file(std::string(QUORVANTA_UI_TESTS_DIR) +
                                                          "/page_probe.js"))
            .invoke_handler([this](platform::IncomingCommand& command) { return handle(command); })
            .setup([this](platform::AppHandle& app) -> platform::ShellResult<void> {
                auto window_builder = platform::webview_window_builder(m_label, m_page);
                // The main window is 960 by 600 and the settings window 620 by 780.
                window_builder.config.width = m_label == "main" ? 960 : 620;
                window_builder.config.height = m_label == "main" ? 600 : 780;
                window_builder.config.title = "Quorvanta page test";
                auto window = app.build_webview_window(std::move(window_builder));
                if (!window) {
                    return base::Unexpected(window.error());
                }
                return {};
            });
        auto built = std::move(builder).build(std::move(context));
        // An ASSERT in a void function returns from run, so a failed build skips the window and
        // the scenario.
        ASSERT_TRUE(built.has_value()) << built.error().message;
        m_app.emplace(*built);

        // The scenario runs on this thread while run() below keeps the event loop on the test
        // thread. The "ready" report gates it, so no probe is sent before the probe script is
        // listening.
        std::thread driver([this, &scenario] {
            if (wait_for_tag("ready")) {
                scenario(*this);
            } else {
                ADD_FAILURE() << "the probe never reported ready";
            }
            // Exits whether the scenario passed, failed or stopped early on an ASSERT, so run()
            // returns and the join does not hang.
            m_app->exit_app(0);
        });
        const auto status = m_app->run();
        driver.join();
        EXPECT_TRUE(status.has_value());
    }

    // Sends steps to the page's probe and returns its report.
    json probe(json request) {
        // Each probe gets a fresh tag such as "step-3", so its report is matched even if an
        // earlier one arrives late.
        const std::string tag = "step-" + std::to_string(++m_sequence);
        request["tag"] = tag;
        const auto sent = m_app->emit_to_webview(m_label, "probe", request);
        EXPECT_TRUE(sent.has_value());
        auto report = wait_for_report(tag);
        if (!report) {
            ADD_FAILURE() << "no report for " << request.dump();
            // An empty object lets the caller go on; its expectations on the missing reads then
            // fail on their own.
            return json::object();
        }
        // Any entry the probe lists under "problems" fails the test, with the request in the
        // message.
        EXPECT_EQ((*report)["problems"], json::array()) << request.dump();
        return *report;
    }

    // A probe that only reads, with no steps.
    json read(std::vector<std::string> selectors) { return probe({{"read", selectors}}); }

    // Reads until `done` holds for the report (the page draws a reply a little after
    // the host sent it); fails the test on time-out.
    json read_until(std::vector<std::string> selectors,
                    const std::function<bool(const json&)>& done) {
        // Polls every 50 ms with a fresh probe each time until done holds or k_timeout passes; the
        // last report is returned either way, after the failure is recorded.
        const auto deadline = std::chrono::steady_clock::now() + k_timeout;
        json report = read(selectors);
        while (!done(report) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            report = read(selectors);
        }
        EXPECT_TRUE(done(report)) << report.dump();
        return report;
    }

    // Waits until the main page shows exactly these screens.
    json wait_for_screens(const json& screens, std::vector<std::string> selectors = {}) {
        // Compares the whole "screens" array, so an extra visible screen keeps it waiting.
        return read_until(std::move(selectors),
                          [&](const json& report) { return report["screens"] == screens; });
    }

    // Waits until the settings page has drawn the reply of get_settings.
    json wait_for_settings(std::vector<std::string> selectors = {}) {
        // The context line shows "Loading…" until get_settings is answered and drawn; a failed
        // load changes it too, so this also returns after a failure.
        selectors.push_back("[data-context]");
        return read_until(std::move(selectors), [](const json& report) {
            return report["reads"]["[data-context]"]["text"] != "Loading…";
        });
    }

    void emit(const std::string& event, const json& payload) {
        // Sends the event only to this host's window, by label.
        EXPECT_TRUE(m_app->emit_to_webview(m_label, event, payload).has_value());
    }

    // Waits for the page's next call of `command` and returns it.
    std::optional<Call> next_call(const std::string& command) {
        // Waits until an unclaimed call of this command exists, then takes the oldest one. Calls
        // of other commands stay in place, so a test can claim them in any order. Returns nullopt
        // after k_timeout.
        std::unique_lock lock(m_mutex);
        const bool got = m_changed.wait_for(lock, k_timeout, [&] {
            return std::any_of(m_calls.begin(), m_calls.end(),
                               [&](const Call& call) { return call.command == command; });
        });
        if (!got) {
            return std::nullopt;
        }
        const auto it = std::find_if(m_calls.begin(), m_calls.end(),
                                     [&](const Call& call) { return call.command == command; });
        Call call = *it;
        m_calls.erase(it);
        return call;
    }

    // Answers the held call of `command`; false when there is none.
    bool release(const std::string& command) {
        // The command is moved out under the lock and answered after the lock is released; once
        // removed, a second release of the same command returns false.
        std::optional<platform::IncomingCommand> call;
        json value;
        {
            std::lock_guard lock(m_mutex);
            const auto it = std::find_if(m_held.begin(), m_held.end(),
                                         [&](const auto& held) { return held.command == command; });
            if (it == m_held.end()) {
                return false;
            }
            call.emplace(std::move(*it));
            m_held.erase(it);
            // Sends the value given to held(); an error on a held reply is not sent.
            value = m_replies[command].value;
        }
        platform::reply_to_command(*call, value);
        return true;
    }

    // Every command the page called so far, in order, that no next_call took.
    std::vector<std::string> pending_commands() {
        // A copy taken under the lock; an empty list at the end of a scenario shows that every
        // call was claimed and none was unexpected.
        std::lock_guard lock(m_mutex);
        std::vector<std::string> names;
        for (const auto& call : m_calls) {
            names.push_back(call.command);
        }
        return names;
    }

    // Best effort: the X window lags the page, and a frame not yet painted is one
    // colour, which compresses to a tiny file, so try again a few times.
    void screenshot(const std::string& name) {
        // Screenshots go to ui-screens under the current folder; a failure to create it is ignored
        // and left to the capture.
        const auto folder = std::filesystem::current_path() / "ui-screens";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        const auto file = folder / (name + ".png");
        // ImageMagick's import grabs the whole root window; stderr is discarded so a missing
        // display does not clutter the log.
        const std::string command = "import -window root '" + file.string() + "' 2>/dev/null";
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::this_thread::sleep_for(700ms);
            // A failing capture, such as no import tool or no display, ends the attempt quietly,
            // and the test does not fail on it.
            if (std::system(command.c_str()) != 0) {
                return;
            }
            // Above 8000 bytes the image counts as painted; a smaller one is retried, up to five
            // captures 700 ms apart.
            if (std::filesystem::file_size(file, error) > 8000) {
                break;
            }
        }
        // The path is printed even when every attempt stayed small.
        std::printf("screenshot: %s\n", file.c_str());
    }

  private:
    // Runs on the event-loop thread for each command the page sends.
    bool handle(platform::IncomingCommand& command) {
        // Probe reports are queued for wait_for_report and answered with null. They are not
        // recorded as calls, so pending_commands never lists them.
        if (command.command == "probe_report") {
            {
                std::lock_guard lock(m_mutex);
                m_reports.push_back(command.args);
            }
            m_changed.notify_all();
            platform::reply_to_command(command, json(nullptr));
            return true;
        }
        Reply reply;
        {
            std::lock_guard lock(m_mutex);
            // Each other command is recorded before it is answered, so next_call sees it even when
            // the reply is held.
            m_calls.push_back({command.command, command.args});
            if (const auto it = m_replies.find(command.command); it != m_replies.end()) {
                // Copies the reply under the lock; with none set, the default Reply answers null.
                reply = it->second;
            }
        }
        // Notified after the lock is released, waking a next_call that waits for this command.
        m_changed.notify_all();
        if (reply.screen_first) {
            // The screen event goes out before the answer, so the page gets it while its call is
            // still open.
            EXPECT_TRUE(m_app->emit_to_webview(m_label, "screen", *reply.screen_first).has_value());
        }
        if (reply.held) {
            std::lock_guard lock(m_mutex);
            // The command stays unanswered in m_held until release moves it out.
            m_held.push_back(std::move(command));
            return true;
        }
        if (reply.error) {
            // An error reply reaches the page as a failed command carrying this text.
            platform::reply_to_command(command, base::Unexpected(*reply.error));
        } else {
            platform::reply_to_command(command, reply.value);
        }
        return true;
    }

    // The predicate runs under the lock and removes the matching report as it finds it, so each
    // report is used once; reports with other tags stay queued. Returns nullopt on time-out.
    std::optional<json> wait_for_report(const std::string& tag) {
        std::unique_lock lock(m_mutex);
        std::optional<json> found;
        m_changed.wait_for(lock, k_timeout, [&] {
            for (auto it = m_reports.begin(); it != m_reports.end(); ++it) {
                if ((*it).value("tag", "") == tag) {
                    found = *it;
                    m_reports.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The probe sends a report tagged "ready" once it is listening.
    bool wait_for_tag(const std::string& tag) { return wait_for_report(tag).has_value(); }

    std::string m_label;
    std::string m_page;
    std::filesystem::path m_config;
    // Optional because the app exists only after the build in run succeeds.
    std::optional<platform::AppHandle> m_app;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Reply> m_replies;
    std::deque<Call> m_calls;
    // Reports waiting to be claimed by tag: filled by handle, drained by wait_for_report.
    std::deque<json> m_reports;
    std::deque<platform::IncomingCommand> m_held;
    // Only probe on the driver thread increments it, so it is not locked.
    int m_sequence = 0;
};

// The sign-in screen with no message, so the message element stays hidden.
const json k_sign_in = {{"screen", "sign_in"}, {"message", nullptr}};
const json k_waiting = {{"screen", "waiting"},
                        {"url", "https://cad.quorvanta.app/desktop/authorize?challenge=c&state=s"}};

TEST(MainPage, DrawsEachScreenAndSendsEachButtonsCommand) {
    PageHost host("main", "index.html");
    host.reply("get_screen", PageHost::answer(k_sign_in));
    host.reply("start_sign_in", PageHost::answer(k_waiting));
    host.reply("cancel_sign_in", PageHost::answer(k_sign_in));
    host.reply("retry", PageHost::answer({{"screen", "loading"}}));

    host.run([](PageHost& page) {
        // The page asks for its screen once on load; claiming that call keeps pending_commands
        // empty at the end.
        ASSERT_TRUE(page.next_call("get_screen"));
        auto report = page.wait_for_screens(json::array({"sign_in"}), {"[data-signin-message]"});
        EXPECT_TRUE(report["reads"]["[data-signin-message]"]["hidden"]);
        page.screenshot("main-sign-in");

        (void)page.probe({{"steps", {{{"action", "click"}, {"selector", "[data-action=start]"}}}}});
        EXPECT_TRUE(page.next_call("start_sign_in"));
        report = page.wait_for_screens(json::array({"waiting"}),
                                       {"[data-copy-status]", "[data-link-field]"});
        EXPECT_EQ(report["screens"], json::array({"waiting"}));

        // The clipboard refuses: the link goes into the selectable field.
        report = page.probe({{"steps",
                              {{{"action", "reject_clipboard"}, {"selector", "body"}},
                               {{"action", "click"}, {"selector", "[data-action=copy]"}}}},
                             {"read", {"[data-copy-status]", "[data-link-field]"}}});
        EXPECT_EQ(report["reads"]["[data-copy-status]"]["text"],
                  "Copy this link into your browser.");
        EXPECT_FALSE(report["reads"]["[data-link-field]"]["hidden"]);
        EXPECT_EQ(report["reads"]["[data-link-field]"]["value"], k_waiting["url"]);
        page.screenshot("main-waiting-copy");

        // Drawn again, the waiting screen hides the copy outcome.
        page.emit("screen", k_waiting);
        // Read without polling: the screen event is expected to be drawn before this probe is
        // answered.
        report = page.read({"[data-copy-status]", "[data-link-field]"});
        EXPECT_TRUE(report["reads"]["[data-copy-status]"]["hidden"]);
        EXPECT_TRUE(report["reads"]["[data-link-field]"]["hidden"]);

        (void)page.probe(
            {{"steps", {{{"action", "click"}, {"selector", "[data-action=cancel]"}}}}});
        EXPECT_TRUE(page.next_call("cancel_sign_in"));
        report = page.wait_for_screens(json::array({"sign_in"}));
        EXPECT_EQ(report["screens"], json::array({"sign_in"}));

        // A sign-in screen with a message shows the message element and its text.
        page.emit("screen", {{"screen", "sign_in"}, {"message", "You were signed out."}});
        report = page.read({"[data-signin-message]"});
        EXPECT_FALSE(report["reads"]["[data-signin-message]"]["hidden"]);
        EXPECT_EQ(report["reads"]["[data-signin-message]"]["text"], "You were signed out.");

        // An error screen with no message shows the page's own generic text.
        page.emit("screen", {{"screen", "error"}});
        report = page.read({"[data-error-message]"});
        EXPECT_EQ(report["screens"], json::array({"error"}));
        EXPECT_EQ(report["reads"]["[data-error-message]"]["text"], "Something went wrong.");

        (void)page.probe(
            {{"steps",
              {{{"action", "click"}, {"selector", "[data-screen=error] [data-action=retry]"}}}}});
        EXPECT_TRUE(page.next_call("retry"));
        report = page.wait_for_screens(json::array({"loading"}));
        EXPECT_EQ(report["screens"], json::array({"loading"}));
        page.screenshot("main-loading");

        // An unknown screen name hides every screen; pending_commands then confirms that each call
        // was claimed.
        page.emit("screen", {{"screen", "no_such_screen"}});
        EXPECT_EQ(page.read({})["screens"], json::array());
        EXPECT_EQ(page.pending_commands(), std::vector<std::string>{});
    });
}

TEST(MainPage, AFailedCommandDrawsTheAppFailure) {
    PageHost host("main", "index.html");
    // The page starts on the offline screen, whose retry button is clicked below.
    host.reply("get_screen", PageHost::answer({{"screen", "offline"}}));
    // The failure reaches the page as a failed command; the page shows its own message, not this
    // text.
    host.reply("retry", PageHost::failure("Command retry not allowed by ACL"));

    host.run([](PageHost& page) {
        ASSERT_TRUE(page.next_call("get_screen"));
        page.wait_for_screens(json::array({"offline"}));
        (void)page.probe(
            {{"steps",
              {{{"action", "click"}, {"selector", "[data-screen=offline] [data-action=retry]"}}}}});
        EXPECT_TRUE(page.next_call("retry"));
        // The failed reply is drawn a little after it was sent.
        const auto report =
            page.read_until({"[data-error-message]", "[data-screen=error] button"},
                            [](const json& r) { return r["screens"] == json::array({"error"}); });
        EXPECT_EQ(report["screens"], json::array({"error"}));
        EXPECT_EQ(report["reads"]["[data-error-message]"]["text"],
                  "Something went wrong in the app.");
        EXPECT_FALSE(report["reads"]["[data-screen=error] button"]["disabled"]);
        page.screenshot("main-app-failure");
    });
}

// A start that fails draws the app failure, not just the brand row.
TEST(MainPage, AFailedStartDrawsTheAppFailure) {
    PageHost host("main", "index.html");
    // get_screen itself fails, so the page reaches the error screen without any screen from the
    // host.
    host.reply("get_screen", PageHost::failure("the host is gone"));

    host.run([](PageHost& page) {
        ASSERT_TRUE(page.next_call("get_screen"));
        const auto report = page.read_until({"[data-error-message]"}, [](const json& r) {
            return r["screens"] == json::array({"error"});
        });
        EXPECT_EQ(report["reads"]["[data-error-message]"]["text"],
                  "Something went wrong in the app.");
    });
}

TEST(MainPage, ListensBeforeItAsksSoAnEarlierScreenIsNotMissed) {
    PageHost host("main", "index.html");
    // The host sets a screen while the page's get_screen is on its way, then answers
    // that no screen was set when it looked.
    auto reply = PageHost::answer(nullptr);
    // The offline screen is emitted before the null answer, and the page must still show offline
    // once the null answer arrives.
    reply.screen_first = json{{"screen", "offline"}};
    host.reply("get_screen", reply);

    host.run([](PageHost& page) {
        ASSERT_TRUE(page.next_call("get_screen"));
        page.wait_for_screens(json::array({"offline"}));
    });
}

TEST(MainPage, NoScreenYetLeavesOnlyTheBrandRow) {
    PageHost host("main", "index.html");
    host.reply("get_screen", PageHost::answer(nullptr));

    host.run([](PageHost& page) {
        ASSERT_TRUE(page.next_call("get_screen"));
        // Read at once: after a null answer no screen is drawn, and only the brand row shows.
        const auto report = page.read({".brand"});
        EXPECT_EQ(report["screens"], json::array());
        EXPECT_FALSE(report["reads"][".brand"]["hidden"]);
    });
}

TEST(MainPage, AHostScreenDuringACommandIsDrawnAndTheReplyAfterIt) {
    PageHost host("main", "index.html");
    host.reply("get_screen", PageHost::answer(k_sign_in));
    host.reply("start_sign_in", PageHost::held(k_waiting));

    host.run([](PageHost& page) {
        ASSERT_TRUE(page.next_call("get_screen"));
        page.wait_for_screens(json::array({"sign_in"}));
        const json click = {{"action", "click"}, {"selector", "[data-action=start]"}};
        // Two clicks in one probe: the first sends start_sign_in, which is held, and disables the
        // button, so the second sends nothing.
        auto report = page.probe({{"steps", {click, click}}, {"read", {"[data-action=start]"}}});
        EXPECT_TRUE(report["reads"]["[data-action=start]"]["disabled"]);
        EXPECT_TRUE(page.next_call("start_sign_in"));
        // The second click hit a disabled button and sent nothing.
        EXPECT_EQ(page.pending_commands(), std::vector<std::string>{});

        // A host screen arrives while start_sign_in is still open; it is drawn and the button is
        // enabled again.
        page.emit("screen", {{"screen", "sign_in"}, {"message", "Try again."}});
        report = page.read({"[data-action=start]", "[data-signin-message]"});
        EXPECT_EQ(report["screens"], json::array({"sign_in"}));
        EXPECT_FALSE(report["reads"]["[data-action=start]"]["disabled"]);
        EXPECT_EQ(report["reads"]["[data-signin-message]"]["text"], "Try again.");

        // Releasing the held call answers with the waiting screen, which is then drawn.
        ASSERT_TRUE(page.release("start_sign_in"));
        page.wait_for_screens(json::array({"waiting"}));
    });
}

TEST(MainPage, RunsOnlyItsOwnScriptAndLoadsItsFonts) {
    PageHost host("main", "index.html");
    host.reply("get_screen", PageHost::answer(k_sign_in));

    host.run([](PageHost& page) {
        ASSERT_TRUE(page.next_call("get_screen"));
        page.wait_for_screens(json::array({"sign_in"}));
        // The probe tries an inline script; a null "inline" means it did not run, since the policy
        // lists only the hashes of settings.js and app.js.
        const auto report =
            page.probe({{"steps", {{{"action", "inline_script"}, {"selector", "body"}}}}});
        EXPECT_EQ(report["inline"], nullptr);
        // Faces are compared as the probe reports them, family then weights, e.g. "Archivo 100
        // 900".
        const auto fonts = report["fonts"].get<std::vector<std::string>>();
        for (const char* face : {"Archivo 100 900", "Public Sans 400", "Public Sans 600"}) {
            EXPECT_NE(std::find(fonts.begin(), fonts.end(), face), fonts.end())
                << face << " in " << report["fonts"].dump();
        }
    });
}

// One community, "lsrp", has a stored row whose status "gone" is missing from the community's
// list, and a second community, "other", has its own row. Focus has no combination, and alerts are
// switched off.
json settings_view() {
    return json::parse(R"({
        "settings": {"panic": "Ctrl+Alt+P", "panic_double_press": true, "focus": null,
                     "statuses": {"lsrp": [{"status_id": "s1", "combo": "Ctrl+Alt+1"},
                                           {"status_id": "gone", "combo": "Ctrl+Alt+9"}],
                                  "other": [{"status_id": "x", "combo": "Alt+F9"}]},
                     "alerts": {"enabled": false, "panic": true, "signal100": false,
                                "tone": true, "call": true}},
        "community": "lsrp", "community_name": "Los Santos Roleplay", "signed_in": true,
        "reachable": true, "unit": "1-ADAM-12",
        "statuses": [{"id": "s1", "text": "10-8 Available"}, {"id": "s2", "text": "10-6 Busy"}]
    })");
}

// A key step: code is the physical key, key is what it typed, and the flags are the modifiers
// held.
json key(const std::string& selector, const std::string& code, const std::string& name,
         bool ctrl = false, bool alt = false, bool shift = false, bool meta = false) {
    return {{"action", "key"}, {"selector", selector}, {"code", code},   {"key", name},
            {"ctrl", ctrl},    {"alt", alt},           {"shift", shift}, {"meta", meta}};
}

TEST(SettingsPage, CapturesCombinationsFromPhysicalKeys) {
    PageHost host("settings", "settings.html");
    host.reply("get_settings", PageHost::answer(settings_view()));

    host.run([](PageHost& page) {
        ASSERT_TRUE(page.next_call("get_settings"));
        page.wait_for_settings();
        const std::string box = "[data-combo=focus]";
        struct Case {
            json press;
            std::string expected;  // the box's value afterwards
            // True when the page cancelled the key's default action.
            bool prevented = true;
        };
        // Trace: modifier-only presses set nothing, and Ctrl+Alt+Numpad7 gives "Ctrl+Alt+Num7".
        // ArrowUp, Space and NumpadAdd with these modifiers, and later Ctrl+F25, are refused yet
        // still swallowed. Escape keeps the value. Tab, with or without Shift, passes through so
        // focus can move. F13 alone is accepted, and Backspace clears the box.
        const Case cases[] = {
            {key(box, "ShiftLeft", "Shift", false, false, true), ""},
            {key(box, "ControlLeft", "Control", true), ""},
            {key(box, "Numpad7", "7", true, true), "Ctrl+Alt+Num7"},
            {key(box, "ArrowUp", "ArrowUp", true), "Ctrl+Alt+Num7"},
            {key(box, "Space", " ", true), "Ctrl+Alt+Num7"},
            {key(box, "NumpadAdd", "+", true, true), "Ctrl+Alt+Num7"},
            {key(box, "Escape", "Escape"), "Ctrl+Alt+Num7"},
            {key(box, "Tab", "Tab"), "Ctrl+Alt+Num7", false},
            {key(box, "Tab", "Tab", false, false, true), "Ctrl+Alt+Num7", false},
            {key(box, "F13", "F13"), "F13"},
            // The Windows key is not read; the letter comes from the physical key.
            {key(box, "KeyQ", "a", true, false, true, true), "Ctrl+Shift+Q"},
            {key(box, "Digit0", ")", false, true, true), "Alt+Shift+0"},
            {key(box, "PageDown", "PageDown", true, true, true), "Ctrl+Alt+Shift+PageDown"},
            {key(box, "F25", "F25", true), "Ctrl+Alt+Shift+PageDown"},
            {key(box, "Backspace", "Backspace"), ""},
        };
        for (const auto& row : cases) {
            SCOPED_TRACE(row.press.dump());
            const auto report = page.probe({{"steps", {row.press}}, {"read", {box}}});
            EXPECT_EQ(report["reads"][box]["value"], row.expected);
            // prevented has one entry per step, here the single key press.
            EXPECT_EQ(report["prevented"], json::array({row.prevented}));
        }

        // Backspace made focus null; the panic box keeps its value.
        page.probe({{"steps", {{{"action", "click"}, {"selector", "[data-save]"}}}}});
        // The save call is claimed so the settings it sent can be checked.
        const auto save = page.next_call("save_settings");
        ASSERT_TRUE(save);
        EXPECT_EQ(save->args["settings"]["focus"], nullptr);
        EXPECT_EQ(save->args["settings"]["panic"], "Ctrl+Alt+P");
    });
}

// The host hears when a box starts and stops waiting for keys, once each time.
TEST(SettingsPage, TellsTheHostWhileABoxWaitsForKeys) {
    PageHost host("settings", "settings.html");
    host.reply("get_settings", PageHost::answer(settings_view()));
    host.reply("capture_hotkeys", PageHost::answer(nullptr));

    host.run([](PageHost& page) {
        ASSERT_TRUE(page.next_call("get_settings"));
        page.wait_for_settings();
        // A focus step moves keyboard focus to an element without typing.
        auto focus = [](const std::string& selector) {
            return json{{"action", "focus"}, {"selector", selector}};
        };
        struct Case {
            json steps;
            std::vector<bool> calls;  // the `active` of each capture_hotkeys call
        };
        // Focusing the first box sends active true; moving between boxes sends nothing; moving to
        // Save sends false; focus then Escape gives true and then false.
        const Case cases[] = {
            {{focus("[data-combo=panic]")}, {true}},
            // From box to box it keeps waiting.
            {{focus("[data-combo=focus]"), focus(".status-row .combo")}, {}},
            {{focus("[data-save]")}, {false}},
            {{focus("[data-combo=focus]"), key("[data-combo=focus]", "Escape", "Escape")},
             {true, false}},
        };
        for (const auto& row : cases) {
            SCOPED_TRACE(row.steps.dump());
            page.probe({{"steps", row.steps}});
            std::vector<bool> calls;
            // Each pending capture_hotkeys is claimed in order, so every case starts with none
            // left over; calls of other commands are skipped and stay pending.
            for (const auto& name : page.pending_commands()) {
                if (name != "capture_hotkeys") {
                    continue;
                }
                const auto call = page.next_call("capture_hotkeys");
                ASSERT_TRUE(call);
                ASSERT_TRUE(call->args.contains("active"));
                calls.push_back(call->args["active"].get<bool>());
            }
            EXPECT_EQ(calls, row.calls);
        }
    });
}

TEST(SettingsPage, EditsStatusRowsUpToTheLimitAndSavesTheRest) {
    PageHost host("settings", "settings.html");
    host.reply("get_settings", PageHost::answer(settings_view()));
    host.reply(
        "save_settings",
        PageHost::answer({{"ok", false}, {"errors", {"First problem.", "Second problem."}}}));

    host.run([](PageHost& page) {
        ASSERT_TRUE(page.next_call("get_settings"));
        // Two stored rows for lsrp, and the alert kinds are dimmed because alerts are off.
        auto report =
            page.wait_for_settings({"[data-status-for]", "[data-status-note]", ".status-row select",
                                    "[data-alert-kinds]", "[data-save]"});
        const auto& reads = report["reads"];
        EXPECT_EQ(reads["[data-context]"]["text"], "Los Santos Roleplay: on duty as 1-ADAM-12.");
        EXPECT_EQ(reads["[data-status-for]"]["text"], "for Los Santos Roleplay");
        EXPECT_TRUE(reads["[data-status-note]"]["hidden"]);
        EXPECT_EQ(reads[".status-row select"]["count"], 2);
        EXPECT_EQ(reads["[data-alert-kinds]"]["classes"], "kinds dimmed");
        EXPECT_FALSE(reads["[data-save]"]["disabled"]);
        page.screenshot("settings-loaded");

        // The stale status keeps its id and offers it first.
        report = page.probe({{"read", {".status-row:nth-child(2) select"}}});
        EXPECT_EQ(report["reads"][".status-row:nth-child(2) select"]["options"],
                  json::array({"Status no longer available", "10-8 Available", "10-6 Busy"}));

        // Ten more rows reach the limit of twelve: the add button goes away.
        json adds = json::array();
        // The two stored rows plus ten clicks make twelve, the limit.
        for (int i = 0; i < 10; ++i) {
            adds.push_back({{"action", "click"}, {"selector", "[data-add-status]"}});
        }
        report = page.probe({{"steps", adds}, {"read", {".status-row", "[data-add-status]"}}});
        EXPECT_EQ(report["reads"][".status-row"]["count"], 12);
        EXPECT_TRUE(report["reads"]["[data-add-status]"]["hidden"]);

        // Removing one brings it back.
        report = page.probe(
            {{"steps", {{{"action", "click"}, {"selector", ".status-row button"}, {"index", 11}}}},
             {"read", {".status-row", "[data-add-status]"}}});
        EXPECT_EQ(report["reads"][".status-row"]["count"], 11);
        EXPECT_FALSE(report["reads"]["[data-add-status]"]["hidden"]);

        (void)page.probe({{"steps",
                           {{{"action", "click"}, {"selector", "[data-alert=signal100]"}},
                            {{"action", "click"}, {"selector", "[data-double]"}},
                            {{"action", "click"}, {"selector", "[data-clear=panic]"}},
                            {{"action", "click"}, {"selector", "[data-save]"}}}}});
        // After signal100 is switched on, double press off and panic cleared, the save call
        // carries the edited values.
        const auto save = page.next_call("save_settings");
        ASSERT_TRUE(save);
        const json& sent = save->args["settings"];
        EXPECT_EQ(sent["panic"], nullptr);
        EXPECT_EQ(sent["panic_double_press"], false);
        EXPECT_EQ(sent["alerts"], json::parse(R"({"enabled": false, "panic": true,
            "signal100": true, "tone": true, "call": true})"));
        // Eleven rows: the two stored ones and nine of the ten added.
        ASSERT_EQ(sent["statuses"]["lsrp"].size(), 11u);
        EXPECT_EQ(sent["statuses"]["lsrp"][1],
                  json::parse(R"({"status_id": "gone", "combo": "Ctrl+Alt+9"})"));
        // New rows take the unused status first, then the first one, with no combination.
        EXPECT_EQ(sent["statuses"]["lsrp"][2], json::parse(R"({"status_id": "s2", "combo": ""})"));
        EXPECT_EQ(sent["statuses"]["lsrp"][3], json::parse(R"({"status_id": "s1", "combo": ""})"));
        // The other community's rows are sent back untouched.
        EXPECT_EQ(sent["statuses"]["other"],
                  json::parse(R"([{"status_id": "x", "combo": "Alt+F9"}])"));

        // The reply is drawn a little after the host answered it.
        report = page.read_until({"[data-result]", ".result-line"}, [](const json& r) {
            return r["reads"]["[data-result]"]["hidden"] == false;
        });
        EXPECT_EQ(report["reads"]["[data-result]"]["classes"], "result error");
        // Each of the reply's two error texts becomes a result line.
        EXPECT_EQ(report["reads"][".result-line"]["count"], 2);
        EXPECT_EQ(report["reads"][".result-line"]["text"], "First problem.");
        page.screenshot("settings-save-errors");
    });
}

// Backspace in a status row leaves the empty text, which the host reads as no combination;
// a save that fails as a call says so.
TEST(SettingsPage, AClearedStatusRowSavesEmptyAndAFailedSaveCallIsShown) {
    PageHost host("settings", "settings.html");
    host.reply("get_settings", PageHost::answer(settings_view()));
    host.reply("save_settings", PageHost::failure("the host is gone"));

    host.run([](PageHost& page) {
        ASSERT_TRUE(page.next_call("get_settings"));
        page.wait_for_settings();
        (void)page.probe({{"steps",
                           {key(".status-row .combo", "Backspace", "Backspace"),
                            {{"action", "click"}, {"selector", "[data-save]"}}}}});
        const auto save = page.next_call("save_settings");
        ASSERT_TRUE(save);
        // The cleared row is sent with an empty combo, not null, and keeps its status id.
        EXPECT_EQ(save->args["settings"]["statuses"]["lsrp"][0],
                  json::parse(R"({"status_id": "s1", "combo": ""})"));

        const auto report = page.read_until(
            {"[data-result]", ".result-line", "[data-save]"},
            [](const json& r) { return r["reads"]["[data-result]"]["hidden"] == false; });
        EXPECT_EQ(report["reads"]["[data-result]"]["classes"], "result error");
        // A failed save call shows one line of its own wording instead of the host's text, and
        // Save can be used again.
        EXPECT_EQ(report["reads"][".result-line"]["count"], 1);
        EXPECT_EQ(report["reads"][".result-line"]["text"], "The settings could not be saved.");
        EXPECT_FALSE(report["reads"]["[data-save]"]["disabled"]);
    });
}

TEST(SettingsPage, ContextLineAndStatusNoteFollowTheView) {
    struct Case {
        const char* name;
        // Each case replaces these members of settings_view, and the page then loads the edited
        // view.
        json changes;  // members replaced in the full view
        std::string context;
        std::optional<std::string> note;
        int rows;
        json first_row_options;
    };
    // With no statuses from the host, a stored row offers only the placeholder for the missing
    // status.
    const json stale_only = json::array({"Status no longer available"});
    const Case cases[] = {
        {"signed out",
         {{"signed_in", false},
          {"reachable", false},
          {"community_name", nullptr},
          {"unit", nullptr},
          {"statuses", json::array()}},
         "Sign in to Quorvanta to use unit hotkeys and alerts.",
         std::nullopt,
         2,
         stale_only},
        {"no community",
         {{"community", nullptr},
          {"community_name", nullptr},
          {"reachable", false},
          {"unit", nullptr},
          {"statuses", json::array()}},
         "Open a community in Quorvanta to set unit hotkeys.",
         "Status hotkeys are set per community. Open one first.",
         0,
         nullptr},
        {"unreachable",
         {{"reachable", false},
          {"community_name", nullptr},
          {"unit", nullptr},
          {"statuses", json::array()}},
         "Quorvanta could not be reached, so status codes are not shown. Panic and other "
         "settings can still be changed.",
         std::nullopt,
         2,
         stale_only},
        {"no status codes, not on duty",
         {{"community_name", nullptr}, {"unit", nullptr}, {"statuses", json::array()}},
         "Your community: not on duty right now.",
         "Your community has no status codes for your units yet.",
         2,
         stale_only},
    };
    // Each case builds its own PageHost, so every case loads the page in a new app and window.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        json view = settings_view();
        // items() yields each member's name and value; assigning replaces that member of the view.
        for (const auto& [member, value] : row.changes.items()) {
            view[member] = value;
        }
        PageHost host("settings", "settings.html");
        host.reply("get_settings", PageHost::answer(view));
        host.run([&row](PageHost& page) {
            ASSERT_TRUE(page.next_call("get_settings"));
            const auto report = page.wait_for_settings(
                {"[data-status-note]", ".status-row", ".status-row select", "[data-add-status]"});
            const auto& reads = report["reads"];
            EXPECT_EQ(reads["[data-context]"]["text"], row.context);
            EXPECT_EQ(reads["[data-status-note]"]["hidden"], !row.note.has_value());
            if (row.note) {
                EXPECT_EQ(reads["[data-status-note]"]["text"], *row.note);
            }
            EXPECT_EQ(reads[".status-row"]["count"], row.rows);
            if (row.rows > 0) {
                EXPECT_EQ(reads[".status-row select"]["options"], row.first_row_options);
            }
            // The status list is empty in every case, and the add button stays hidden.
            EXPECT_TRUE(reads["[data-add-status]"]["hidden"]);
        });
    }
}

TEST(SettingsPage, AFailedLoadLeavesTheFormWithoutSaving) {
    PageHost host("settings", "settings.html");
    host.reply("get_settings", PageHost::failure("the host is gone"));

    host.run([](PageHost& page) {
        ASSERT_TRUE(page.next_call("get_settings"));
        // Returns once the context line leaves "Loading…", here for the failure text.
        page.wait_for_settings();
        const auto report =
            page.probe({{"steps",
                         {key("[data-combo=panic]", "KeyP", "p", true, true),
                          {{"action", "click"}, {"selector", "[data-save]"}}}},
                        {"read", {"[data-context]", "[data-combo=panic]", "[data-save]"}}});
        EXPECT_EQ(report["reads"]["[data-context]"]["text"], "The settings could not be loaded.");
        EXPECT_EQ(report["reads"]["[data-combo=panic]"]["value"], "");
        EXPECT_TRUE(report["reads"]["[data-save]"]["disabled"]);
        // The key press set nothing, and the disabled Save sent no save_settings.
        EXPECT_EQ(page.pending_commands(), std::vector<std::string>{});
    });
}

}  // namespace
}  // namespace quorvanta::ui
