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

#include <quorvanta/test_support/time_factor.hpp>

#include "app_fixture.hpp"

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

// Waits up to `limit` (scaled by the run's time factor) for a condition.
template <typename F>
bool wait_until(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + test_support::scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// The whole program on the in-memory backend, with any subset of services real.
using SystemApp = ::quorvanta::app::testing::TestApp;

}  // namespace quorvanta::app::system_faults
