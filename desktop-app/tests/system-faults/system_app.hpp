#pragma once

// The whole desktop program with some of its services real (the Linux backend) and the
// rest in memory: a manual clock as the shared runtime, the in-memory shell, a private
// configuration folder, and helpers to run desktop programs and bus calls.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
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
#include <quorvanta/ui/assets.hpp>

namespace quorvanta::app::system_faults {

// Runs a shell command; its standard output goes to `output` when given.
inline int run_command(const std::string& command, std::string* output = nullptr) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return -1;
    }
    std::array<char, 512> buffer{};
    std::string text;
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()) != nullptr) {
        text += buffer.data();
    }
    const int status = pclose(pipe.release());
    if (output != nullptr) {
        *output = std::move(text);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool bus_name_has_owner(const std::string& name) {
    std::string reply;
    run_command("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:" +
                    name + " 2>/dev/null",
                &reply);
    return reply.find("boolean true") != std::string::npos;
}

// A program started for a test and stopped (by its process id) when the guard goes.
class ChildProcess {
  public:
    explicit ChildProcess(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }
    bool started() const { return m_pid > 0; }
    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

  private:
    pid_t m_pid = -1;
};

// Waits up to `limit` for a condition.
template <typename F>
bool wait_until(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class SystemApp {
  public:
    // Services set in `real` replace the in-memory ones. `start` runs the plugins and the
    // setup (the main window opens and the launch starts).
    explicit SystemApp(PlatformServices real = {}, bool start = true) {
        std::random_device random;
        m_config = std::filesystem::temp_directory_path() /
                   ("quorvanta-system-test-" + std::to_string(random()));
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
    SystemApp(const SystemApp&) = delete;
    SystemApp& operator=(const SystemApp&) = delete;
    ~SystemApp() {
        runtime.run_until_idle();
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

    platform::CommandResult call(const std::string& command,
                                 nlohmann::json args = nlohmann::json::object(),
                                 const std::string& label = "main") {
        auto reply = shell().call_from_page(label, "quorvanta-app://localhost", command,
                                            std::move(args));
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

}  // namespace quorvanta::app::system_faults
