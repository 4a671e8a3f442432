// Every road that touches the device key, with the real Secret Service backend while the
// store is missing from the session bus or its collection is locked (with the desktop's
// unlock prompter running, so a call that asks for an unlock would wait for the user).
// The in-memory backend stands in for the other services.
//
// QUORVANTA_FAULT_KEYRING chooses the fault: "missing" (run under virtual-desktop.sh
// --no-keyring), "hung" (the same, with a service on the name that never answers) or
// "locked" (locks the collection for the rest of the desktop's life).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/signin.hpp>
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
using test_support::StandinReply;
using testing::RequestLog;
using testing::service_standin;

constexpr const char* k_kept_key = "kept-device-key";
constexpr const char* k_prompter = "org.gnome.keyring.SystemPrompter";

std::string fault() {
    const char* value = std::getenv("QUORVANTA_FAULT_KEYRING");
    return value != nullptr ? value : "";
}

// What the Secret Service holds under the entry: (unlocked, locked) item paths as text.
std::string search_items() {
    // A failed call's message is kept too.
    return run_shell(
               "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
               "/org/freedesktop/secrets org.freedesktop.Secret.Service.SearchItems "
               "dict:string:string:service,Quorvanta,user,device-key 2>&1 || true")
        .value_or("");
}

// Sets the fault up once, before any test: the stand-in's overrides first (the shared
// HTTP client is built on the first request), then the locked collection.
class KeyringFault : public ::testing::Environment {
  public:
    void SetUp() override {
        (void)service_standin();
        if (fault() != "locked") {
            return;
        }
        auto store = platform::gtk::create_credential_store();
        if (auto stored = store_device_key(*store, k_kept_key); !stored) {
            s_setup_error = "the key was not stored before locking: " + stored.error();
            return;
        }
        std::string alias = run_shell(
                                "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                                "/org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias "
                                "string:default | grep -o '/org/[^\"]*'")
                                .value_or("");
        while (!alias.empty() && alias.back() == '\n') {
            alias.pop_back();
        }
        if (alias.empty() ||
            !run_shell("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                       "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                       "array:objpath:" +
                       alias + " >/dev/null")) {
            s_setup_error = "the default collection could not be locked";
        }
    }
    static inline std::string s_setup_error;
};
[[maybe_unused]] ::testing::Environment* const k_keyring_fault =
    ::testing::AddGlobalTestEnvironment(new KeyringFault);

std::vector<std::string> bodies(const SystemApp& app) {
    std::vector<std::string> texts;
    for (const auto& notification : app.notifications->shown()) {
        texts.push_back(notification.title + ": " + notification.body);
    }
    return texts;
}

class CredentialStoreFault : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string mode = fault();
        if (mode == "missing" || mode == "hung") {
            if (bus_name_has_owner("org.freedesktop.secrets")) {
                GTEST_SKIP() << "a Secret Service runs (use virtual-desktop.sh --no-keyring)";
            }
            if (mode == "hung") {
                const auto ready =
                    std::filesystem::path(std::getenv("QUORVANTA_VD_DIR")) / "secrets-hung";
                std::filesystem::remove(ready);
                auto hung = ChildProcess::start({"/usr/bin/python3", QUORVANTA_HUNG_BUS_SERVICE,
                                                 "org.freedesktop.secrets", ready.string()});
                ASSERT_TRUE(hung) << hung.error();
                m_hung.emplace(std::move(*hung));
                ASSERT_TRUE(
                    system_faults::wait_until([&] { return std::filesystem::exists(ready); }));
            }
        } else if (mode == "locked") {
            ASSERT_EQ(KeyringFault::s_setup_error, "");
            // The unlock prompter of a desktop session; it may quit when idle.
            if (!bus_name_has_owner(k_prompter)) {
                auto prompter = ChildProcess::start({"/usr/libexec/gcr-prompter"});
                ASSERT_TRUE(prompter) << prompter.error();
                m_prompter.emplace(std::move(*prompter));
                ASSERT_TRUE(system_faults::wait_until([] {
                    return bus_name_has_owner(k_prompter);
                })) << "gcr-prompter did not take its bus name";
            }
        } else {
            GTEST_SKIP() << "set QUORVANTA_FAULT_KEYRING to missing or locked";
        }
        m_started = std::chrono::steady_clock::now();
    }
    void TearDown() override {
        if (m_started) {
            // Every road answers without waiting for a person, or for long on a service
            // that does not answer (a few short waits).
            EXPECT_LT(std::chrono::steady_clock::now() - *m_started,
                      test_support::scaled(fault() == "hung" ? 40s : 20s, 2.0));
        }
        if (fault() == "locked" && !IsSkipped()) {
            // Nothing is lost: the key is still in the locked collection.
            const std::string items = search_items();
            EXPECT_NE(items.find("object path \"/org/freedesktop/secrets/collection/"),
                      std::string::npos)
                << items;
        }
    }

    PlatformServices real_store() {
        PlatformServices real;
        real.credentials = platform::gtk::create_credential_store();
        return real;
    }

    std::optional<ChildProcess> m_prompter;
    std::optional<ChildProcess> m_hung;
    std::optional<std::chrono::steady_clock::time_point> m_started;
};

TEST_F(CredentialStoreFault, StartUpShowsThatTheSavedSignInCannotBeRead) {
    RequestLog log;
    SystemApp app(real_store());
    EXPECT_EQ(app.state().screen.get(),
              Screen(screen::Error{"The saved sign-in on this computer could not be read."}));
    EXPECT_TRUE(log.requests("/api/desktop/session").empty());
    // Retry meets the same store and says the same.
    (void)app.call("retry");
    EXPECT_EQ(app.state().screen.get(),
              Screen(screen::Error{"The saved sign-in on this computer could not be read."}));
}

TEST_F(CredentialStoreFault, SignInSaysTheKeyCouldNotBeSavedAndOpensNoSession) {
    service_standin().script("POST", "/api/desktop/token",
                             StandinReply::json(200, R"({"device_key":"new-key"})"));
    RequestLog log;
    SystemApp app(real_store());
    (void)app.call("start_sign_in");
    const auto pending = app.state().pending_sign_in.get();
    ASSERT_TRUE(pending);
    app.app().emit_event(
        platform::k_deep_link_event,
        nlohmann::json::array({"quorvanta://auth?code=c1&state=" + pending->state}));
    app.runtime.run_until_idle();

    EXPECT_EQ(log.requests("/api/desktop/token").size(), 1U);
    EXPECT_EQ(
        app.state().screen.get(),
        Screen(screen::Error{"Signed in, but the sign-in could not be saved on this computer."}));
    EXPECT_TRUE(log.requests("/api/desktop/session").empty());
}

TEST_F(CredentialStoreFault, SignOutFinishesLocallyWithoutARequest) {
    RequestLog log;
    SystemApp app(real_store());
    app.shell().click_menu_item("sign_out");
    app.runtime.run_until_idle();
    EXPECT_EQ(app.state().screen.get(), Screen(screen::SignIn{}));
    EXPECT_TRUE(log.requests("/api/desktop/device").empty());
    const auto commands = app.shell().window_commands("main");
    EXPECT_NE(std::find(commands.begin(), commands.end(),
                        platform::WindowMessage(platform::window_message::ClearBrowsingData{})),
              commands.end());
}

TEST_F(CredentialStoreFault, AHotkeyActionSaysNothingWasSent) {
    RequestLog log;
    SystemApp app(real_store(), false);
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    settings.panic_double_press = false;
    ASSERT_TRUE(write_settings_file(app.app(), settings));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    app.start();
    ASSERT_TRUE(app.shortcuts->press(platform::parse_shortcut("Control+Alt+KeyP").value()));
    app.runtime.run_until_idle();
    EXPECT_EQ(bodies(app),
              std::vector<std::string>{"Panic: Sign in to Quorvanta first. Nothing was sent."});
    EXPECT_TRUE(log.requests("/api/desktop/action").empty());
}

TEST_F(CredentialStoreFault, TheAlertLoopWaitsAndTriesAgain) {
    RequestLog log;
    SystemApp app(real_store(), false);
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    app.start();
    const std::size_t first = app.runtime.blocking_jobs_run();
    // Three more cycles, 15 s apart, each reading the store again.
    app.runtime.advance(45s);
    EXPECT_GE(app.runtime.blocking_jobs_run(), first + 3);
    EXPECT_TRUE(log.requests("/api/desktop/alerts").empty());
    EXPECT_TRUE(app.notifications->shown().empty());
}

TEST_F(CredentialStoreFault, TheSettingsViewShowsSignedOutAndASwitchKeepsTheCommunity) {
    RequestLog log;
    SystemApp app(real_store(), false);
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    app.start();
    const auto view = testing::run_to_end(app.runtime, get_settings(app.app()));
    EXPECT_EQ(view["signed_in"], false) << view.dump();
    EXPECT_TRUE(log.requests("/api/desktop/cad").empty());

    // Without a readable key the switch does nothing: the community stays.
    app.shell().click_menu_item("switch_community");
    app.runtime.run_until_idle();
    EXPECT_EQ(read_community_file(app.app()), "abc");
    EXPECT_TRUE(log.requests("/api/desktop/session").empty());
}

}  // namespace
}  // namespace quorvanta::app
