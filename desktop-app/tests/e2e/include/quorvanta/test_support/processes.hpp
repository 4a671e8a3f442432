#pragma once

// Child processes for end-to-end tests: started with extra environment and their output
// in a file, stopped by PID with bounded waits.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quorvanta/base/result.hpp>

namespace quorvanta::test_support {

using Environment = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
  public:
    // Starts `argv` (argv[0] is a path, or a name looked up in PATH) with this process's
    // environment plus `extra` (replacing variables of the same name), stdout and stderr appended
    // to `log`.
    static base::Result<ChildProcess, std::string> start(const std::vector<std::string>& argv,
                                                         const Environment& extra,
                                                         const std::filesystem::path& log);

    ChildProcess(ChildProcess&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Stops the process if it still runs (see stop).
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }
    // The exit status (or 128 + signal) once it has ended within `timeout` (scaled by
    // time_factor()).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after `grace`; reaps it. Returns its status when known.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  private:
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    pid_t m_pid = -1;
};

// The PIDs of the live processes whose parent is `parent` and whose executable is
// `executable` (any executable when empty).
std::vector<pid_t> child_processes(pid_t parent, const std::filesystem::path& executable = {});
bool process_alive(pid_t pid);
// SIGTERM, then SIGKILL after `grace`, for a process that is not our child.
void stop_foreign_process(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

// Polls `done` every `step` until it holds or `timeout` (scaled by time_factor()) passed;
// the last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(50));

std::string read_text_file(const std::filesystem::path& path);
void write_text_file(const std::filesystem::path& path, const std::string& text);

// Runs a command to its end (bounded), returning its stdout; nullopt when it could not
// start, failed or timed out.
std::optional<std::string> run_command(
    const std::vector<std::string>& argv,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quorvanta::test_support
