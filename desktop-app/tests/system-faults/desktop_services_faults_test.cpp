// The desktop's own services failing under the program, with the real Linux backend for
// the failing one and the in-memory backend for the rest: no notification server on the
// bus, a hotkey that another X client has grabbed first, a default browser that cannot
// start. QUORVANTA_FAULT_DESKTOP chooses the fault (see CMakeLists.txt).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/test_support/app/service_standin.hpp>

#include "system_app.hpp"

namespace quorvanta::app {
namespace {

using namespace std::chrono_literals;
using system_faults::bus_name_has_owner;
using system_faults::ChildProcess;
using system_faults::run_shell;
using system_faults::SystemApp;
using system_faults::wait_until;
using test_support::scaled;
using test_support::StandinReply;
using testing::RequestLog;
using testing::service_standin;

const platform::CredentialEntry k_entry{"Quorvanta", "device-key"};

std::string fault() {
    const char* value = std::getenv("QUORVANTA_FAULT_DESKTOP");
    return value != nullptr ? value : "";
}

std::filesystem::path desktop_folder() {
    const char* folder = std::getenv("QUORVANTA_VD_DIR");
    return folder != nullptr ? folder : "";
}

std::vector<std::string> shown(const SystemApp& app) {
    std::vector<std::string> texts;
    for (const auto& notification : app.notifications->shown()) {
        texts.push_back(notification.title + ": " + notification.body);
    }
    return texts;
}

// The default browser of the desktop for https and http: a program that is not there, or
// one that starts and fails. Written before any GIO call reads the handler tables.
void install_broken_browser(const std::string& kind) {
    const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(data / "applications");
    std::string exec = "/nonexistent/browser %u";
    if (kind == "failing") {
        const auto script = desktop_folder() / "failing-browser";
        std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> \"" +
                                     (desktop_folder() / "browser-starts").string() +
                                     "\"\nexit 3\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        exec = script.string() + " %u";
    }
    std::ofstream(data / "applications" / "broken-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Broken browser\nExec=" << exec
        << "\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=broken-browser.desktop\n"
           "x-scheme-handler/http=broken-browser.desktop\n";
    // Only these handlers: none of the machine's own.
    const auto empty = desktop_folder() / "no-system-data";
    std::filesystem::create_directories(empty);
    setenv("XDG_DATA_DIRS", empty.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", empty.c_str(), 1);
}

class DesktopFault : public ::testing::Environment {
  public:
    void SetUp() override {
        (void)service_standin();
        if (fault().starts_with("browser-")) {
            install_broken_browser(fault().substr(sizeof("browser-") - 1));
        }
        if (fault() == "grab") {
            gdk_set_allowed_backends("x11");
            s_gtk = gtk_init_check(nullptr, nullptr) != FALSE;
        }
    }
    static inline bool s_gtk = false;
};
[[maybe_unused]] ::testing::Environment* const k_desktop_fault =
    ::testing::AddGlobalTestEnvironment(new DesktopFault);

#define REQUIRE_FAULT(name)                                             \
    if (fault() != (name)) {                                            \
        GTEST_SKIP() << "runs with QUORVANTA_FAULT_DESKTOP=" << (name); \
    }

std::string alert_json(const std::string& id, const std::string& kind) {
    return R"({"id":")" + id + R"(","kind":")" + kind + R"(","title":"T)" + id + R"(","body":"B)" +
           id + R"("})";
}

// --- no notification server

TEST(WithoutANotificationServer, TheAlertLoopAndHotkeysCarryOn) {
    REQUIRE_FAULT("notifications");
    ASSERT_FALSE(bus_name_has_owner("org.freedesktop.Notifications"));
    service_standin().script_sequence(
        "GET", "/api/desktop/alerts",
        {StandinReply::json(200, R"({"now":10,"alerts":[)" + alert_json("a", "panic") + "," +
                                     alert_json("b", "call") + "," + alert_json("c", "tone") + "," +
                                     alert_json("d", "call") + "]}"),
         StandinReply::json(200, R"({"now":20,"alerts":[]})")});
    RequestLog log;
    PlatformServices real;
    real.notifications = platform::gtk::create_notifications(std::string(core::k_app_identifier));
    const auto started = std::chrono::steady_clock::now();
    SystemApp app(real, false);
    app.credentials->put_raw(k_entry, "key-1");
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    ASSERT_TRUE(write_settings_file(app.app(), settings));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    // Started with the main window behind before the first cycle runs.
    ASSERT_TRUE(app.app().run());
    app.shell().set_focused("main", false);
    app.runtime.run_until_idle();

    // Four notifications could not be shown; the attention request still went out.
    const auto commands = app.shell().window_commands("main");
    EXPECT_NE(std::find(commands.begin(), commands.end(),
                        platform::WindowMessage(platform::window_message::RequestAttention{
                            platform::window_message::AttentionKind::Critical})),
              commands.end());
    app.runtime.advance(5s);
    const auto requests = log.requests("/api/desktop/alerts");
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].query, "community=abc&since=10");

    // A first panic press notifies from the event loop, which does not wait for it.
    ASSERT_TRUE(app.shortcuts->press(platform::parse_shortcut("Control+Alt+KeyP").value()));
    app.runtime.run_until_idle();
    EXPECT_TRUE(app.hotkeys().last_panic_press.get());
    // Each show that waited for the bus's time-out (25 s) would take longer than this.
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(20s, 4.0));
}

// A server that owns the name but has stopped answering: every show would wait for the
// bus's own time-out (25 s), on the thread that asked.
TEST(WithAHungNotificationServer, AlertsAndHotkeyActionsDoNotWaitForIt) {
    REQUIRE_FAULT("notifications-hung");
    ASSERT_FALSE(bus_name_has_owner("org.freedesktop.Notifications"));
    const auto ready = desktop_folder() / "notifications-hung";
    auto server = ChildProcess::start({"/usr/bin/python3", QUORVANTA_HUNG_BUS_SERVICE,
                                       "org.freedesktop.Notifications", ready.string()});
    ASSERT_TRUE(server) << server.error();
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(ready); }));

    service_standin().script_sequence(
        "GET", "/api/desktop/alerts",
        {StandinReply::json(200, R"({"now":10,"alerts":[)" + alert_json("a", "panic") + "," +
                                     alert_json("b", "call") + "," + alert_json("c", "tone") + "," +
                                     alert_json("d", "call") + "]}"),
         StandinReply::json(200, R"({"now":20,"alerts":[)" + alert_json("e", "call") + "]}")});
    service_standin().script("POST", "/api/desktop/action",
                             StandinReply::json(200, R"({"message":"Panic sent."})"));
    RequestLog log;
    PlatformServices real;
    real.notifications = platform::gtk::create_notifications(std::string(core::k_app_identifier));
    SystemApp app(real, false);
    app.credentials->put_raw(k_entry, "key-1");
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    settings.panic_double_press = false;
    ASSERT_TRUE(write_settings_file(app.app(), settings));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));

    // The first cycle shows four notifications (three alerts and the summary).
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.app().run());
    app.shell().set_focused("main", false);
    app.runtime.run_until_idle();
    // Four shows that each waited for the bus (25 s) would take longer than these bounds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(15s, 4.0))
        << "the first alert cycle";
    const auto commands = app.shell().window_commands("main");
    EXPECT_NE(std::find(commands.begin(), commands.end(),
                        platform::WindowMessage(platform::window_message::RequestAttention{
                            platform::window_message::AttentionKind::Critical})),
              commands.end());

    // The next cycle and a panic press, with its outcome notification, go at once.
    started = std::chrono::steady_clock::now();
    app.runtime.advance(5s);
    ASSERT_TRUE(app.shortcuts->press(platform::parse_shortcut("Control+Alt+KeyP").value()));
    app.runtime.run_until_idle();
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(5s, 4.0))
        << "the next cycle and the press";
    EXPECT_EQ(log.requests("/api/desktop/alerts").size(), 2U);
    EXPECT_EQ(log.requests("/api/desktop/action").size(), 1U);
}

// --- a hotkey held by another program

TEST(WithAKeyGrabbedByAnotherClient, TheOthersWorkAndTheUserIsTold) {
    REQUIRE_FAULT("grab");
    ASSERT_TRUE(DesktopFault::s_gtk) << "no X display";
    const auto ready = desktop_folder() / "grab-held";
    std::filesystem::remove(ready);
    // Control (4) and Mod1 (8), Alt on this desktop.
    auto started = ChildProcess::start(
        {"/usr/bin/python3", QUORVANTA_HOLD_KEY_GRAB, "p", "12", ready.string()});
    ASSERT_TRUE(started) << started.error();
    std::optional<ChildProcess> holder(std::move(*started));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(ready); }));

    PlatformServices real;
    real.shortcuts = platform::gtk::create_global_shortcuts();
    SystemApp app(real, false);
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    settings.focus = "Ctrl+Alt+F";
    settings.statuses["abc"] = {{"s1", "Ctrl+Alt+1"}};
    ASSERT_TRUE(write_settings_file(app.app(), settings));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    app.start();
    EXPECT_EQ(shown(app),
              std::vector<std::string>{"Hotkeys: Ctrl+Alt+P is used by another program, so it does "
                                       "nothing. Change it in Hotkeys and alerts."});

    // The other two answer real key presses.
    const auto deliver = [&](const std::string& keys) {
        const std::size_t before =
            app.shell().window_commands("main").size() + app.notifications->shown().size();
        EXPECT_TRUE(run_shell("xdotool key " + keys));
        return wait_until([&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            app.runtime.run_until_idle();
            return app.shell().window_commands("main").size() + app.notifications->shown().size() >
                   before;
        });
    };
    ASSERT_TRUE(deliver("ctrl+alt+f"));
    const auto commands = app.shell().window_commands("main");
    EXPECT_NE(std::find(commands.begin(), commands.end(),
                        platform::WindowMessage(platform::window_message::SetFocus{})),
              commands.end());
    ASSERT_TRUE(deliver("ctrl+alt+1"));
    ASSERT_FALSE(shown(app).empty());
    EXPECT_EQ(shown(app).back(), "Status: Sign in to Quorvanta first. Nothing was sent.");

    // Once the other program lets go, the next save takes the key.
    holder.reset();
    const auto saved = testing::run_to_end(app.runtime, save_settings(app.app(), settings));
    EXPECT_EQ(saved.dump(), R"({"ok":true,"errors":[]})");
    EXPECT_TRUE(app.shortcuts->registered().empty());  // the real service holds them
    (void)platform_services(app.app()).shortcuts->unregister_all_shortcuts();
}

// --- a browser that cannot start

TEST(WithABrowserThatCannotStart, SignInOffersTheLinkAndStillCompletes) {
    if (!fault().starts_with("browser-")) {
        GTEST_SKIP() << "runs with QUORVANTA_FAULT_DESKTOP=browser-missing or browser-failing";
    }
    service_standin().script("POST", "/api/desktop/token",
                             StandinReply::json(200, R"({"device_key":"key-from-token"})"));
    service_standin().script("POST", "/api/desktop/session", StandinReply::json(500, "{}"));
    RequestLog log;
    PlatformServices real;
    real.opener = platform::gtk::create_opener();
    SystemApp app(real);
    const auto started = std::chrono::steady_clock::now();
    const auto reply = app.call("start_sign_in");
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(10s, 2.0));
    ASSERT_TRUE(reply) << reply.error();
    const auto pending = app.state().pending_sign_in.get();
    ASSERT_TRUE(pending);
    // The waiting screen carries the address for copying into a browser by hand.
    EXPECT_EQ((*reply)["screen"], "waiting");
    const std::string url = (*reply)["url"].get<std::string>();
    EXPECT_TRUE(url.starts_with(std::string(core::k_service_origin) + "/desktop/authorize?"))
        << url;
    EXPECT_NE(url.find("state=" + pending->state), std::string::npos);
    EXPECT_EQ(app.state().screen.get(), Screen(screen::Waiting{url}));
    if (fault() == "browser-missing") {
        // The default handler is there, its program is not.
        EXPECT_FALSE(platform_services(app.app()).opener->open_url_in_browser(url));
    }
    if (fault() == "browser-failing") {
        // It was started, with the address, and gave up.
        const auto starts = desktop_folder() / "browser-starts";
        EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(starts); }));
    }

    // The address opened by hand elsewhere: its callback completes the sign-in.
    app.app().emit_event(
        platform::k_deep_link_event,
        nlohmann::json::array({"quorvanta://auth?code=c1&state=" + pending->state}));
    app.runtime.run_until_idle();
    EXPECT_EQ(log.requests("/api/desktop/token").size(), 1U);
    EXPECT_EQ(app.credentials->stored(k_entry), "key-from-token");
}

}  // namespace
}  // namespace quorvanta::app
