#pragma once

// The whole desktop program on the in-memory backend: recording services, a manual
// clock installed as the shared runtime, and a private configuration folder. A binary
// that links the Linux backend as well names quorvanta::platform_memory before it, so that
// the in-memory shell is the one linked.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/app/config.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/state.hpp>
#include <quorvanta/platform/memory/credentials_memory.hpp>
#include <quorvanta/platform/memory/dialogs_memory.hpp>
#include <quorvanta/platform/memory/global_shortcuts_memory.hpp>
#include <quorvanta/platform/memory/manual_runtime.hpp>
#include <quorvanta/platform/memory/notifications_memory.hpp>
#include <quorvanta/platform/memory/opener_memory.hpp>
#include <quorvanta/platform/memory/shell_memory.hpp>
#include <quorvanta/platform/memory/system_facts_memory.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/test_support/files.hpp>
#include <quorvanta/ui/assets.hpp>

namespace quorvanta::app::testing {

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The main window's built-in start page.
inline constexpr const char* k_home = "quorvanta-app://localhost/index.html";

// The names of window commands, in order.
inline std::vector<std::string> command_names(
    const std::vector<platform::WindowMessage>& messages) {
    std::vector<std::string> names;
    for (const auto& m : messages) {
        names.emplace_back(platform::window_message_name(m));
    }
    return names;
}

class TestApp {
  public:
    // Builds the application; `start` runs its plugins and setup (the main window opens).
    explicit TestApp(bool start = true) : TestApp(PlatformServices{}, start) {}
    // The same with the services set in `real` in place of the in-memory ones.
    explicit TestApp(PlatformServices real, bool start = true) {
        std::random_device random;
        m_config = std::filesystem::temp_directory_path() /
                   ("quorvanta-app-test-" + std::to_string(random()));
        std::filesystem::create_directories(m_config);

        PlatformServices services;
        services.credentials = real.credentials ? real.credentials : credentials;
        services.notifications = real.notifications ? real.notifications : notifications;
        services.shortcuts = real.shortcuts ? real.shortcuts : shortcuts;
        services.opener = real.opener ? real.opener : opener;
        services.dialogs = real.dialogs ? real.dialogs : dialogs;
        services.system = real.system ? real.system : system;
        platform::AppBuilder builder = make_app_builder(services);
        AppContext context = build_app_context(ui::built_in_assets());
        platform::ShellContext shell = make_shell_context(context);
        shell.config_folder = m_config;
        builder.manage<AppContext>(std::move(context));
        auto built = std::move(builder).build(std::move(shell));
        EXPECT_TRUE(built) << (built ? "" : built.error().message);
        m_app.emplace(*built);
        if (start) {
            this->start();
        }
    }
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;
    ~TestApp() {
        runtime.run_until_idle();
        // Handlers and managed state hold copies of the handle: drop them, so the
        // application does not outlive the test.
        if (m_app) {
            shell().shut_down();
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_config, ignored);
    }

    void start() {
        auto status = m_app->run();
        EXPECT_TRUE(status) << (status ? "" : status.error().message);
        runtime.run_until_idle();
    }

    platform::AppHandle& app() { return *m_app; }
    platform::memory::MemoryShell& shell() { return platform::memory::memory_shell(*m_app); }
    AppState& state() { return m_app->managed_state<AppState>(); }
    HotkeyState& hotkeys() { return m_app->managed_state<HotkeyState>(); }
    const std::filesystem::path& config_folder() const { return m_config; }

    // The main web view goes back to the built-in page (its start page), as when the page
    // is shown again after a service page: only from there do its calls count as local.
    void show_built_in_page() {
        const auto home = state().home_url.get();
        ASSERT_TRUE(home);
        EXPECT_EQ(shell().page_navigates("main", std::string(home->href())), true);
    }

    // A page of the program's own origin in window `label` calls a command; runs the
    // runtime until it answers.
    platform::CommandResult call(const std::string& command,
                                 nlohmann::json args = nlohmann::json::object(),
                                 const std::string& label = "main") {
        auto reply =
            shell().call_from_page(label, "quorvanta-app://localhost", command, std::move(args));
        runtime.run_until_idle();
        EXPECT_TRUE(reply->wait()) << command << " got no reply";
        auto result = reply->result();
        return result ? *result : platform::CommandResult(base::Unexpected(std::string("none")));
    }

    platform::memory::ManualRuntime runtime;

  private:
    platform::ScopedSharedRuntime m_scoped_runtime{runtime};

  public:
    std::shared_ptr<platform::memory::MemoryCredentialStore> credentials =
        std::make_shared<platform::memory::MemoryCredentialStore>();
    std::shared_ptr<platform::memory::MemoryNotifications> notifications =
        std::make_shared<platform::memory::MemoryNotifications>();
    std::shared_ptr<platform::memory::MemoryGlobalShortcuts> shortcuts =
        std::make_shared<platform::memory::MemoryGlobalShortcuts>();
    std::shared_ptr<platform::memory::MemoryOpener> opener =
        std::make_shared<platform::memory::MemoryOpener>();
    std::shared_ptr<platform::memory::MemoryMessageDialogs> dialogs =
        std::make_shared<platform::memory::MemoryMessageDialogs>();
    std::shared_ptr<platform::memory::MemorySystemFacts> system =
        std::make_shared<platform::memory::MemorySystemFacts>();

  private:
    std::filesystem::path m_config;
    std::optional<platform::AppHandle> m_app;
};

}  // namespace quorvanta::app::testing
