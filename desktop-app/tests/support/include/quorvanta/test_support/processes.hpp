#pragma once

// Child processes, commands and waits for tests and benchmarks: a child started with extra
// environment and its output in a file, stopped by its process id with bounded waits; a
// command run to its end; a condition polled until a deadline. Every deadline here is a
// failure bound, scaled by time_factor().

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quorvanta/base/result.hpp>
#include <quorvanta/test_support/files.hpp>

namespace quorvanta::test_support {

using Environment = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
  public:
    // Starts `argv` (argv[0] is a path, or a name looked up in PATH) with this process's
    // environment plus `extra` (replacing variables of the same name), stdout and stderr
    // appended to `log` (this process's own when `log` is empty).
    static base::Result<ChildProcess, std::string> start(const std::vector<std::string>& argv,
                                                         const Environment& extra = {},
                                                         const std::filesystem::path& log = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Stops the process if it still runs (see stop).
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // Whether it has not ended yet; reaps it once it has.
    bool running();
    // The exit status (or 128 + signal) once it has ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after `grace`; reaps it. Returns its status when known.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Whether stop() had to send SIGKILL.
    bool killed() const { return m_killed; }

  private:
    friend std::optional<std::string> run_command(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds timeout);
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    pid_t m_pid = -1;
    std::optional<int> m_status;  // once reaped
    bool m_killed = false;
};

// Stops `child` (see ChildProcess::stop), then each process that descended from it when
// the stop began and outlives it by `grace`, by its pid.
std::optional<int> stop_process_tree(ChildProcess& child,
                                     std::chrono::milliseconds grace = std::chrono::seconds(5));

// A process as /proc/<pid>/stat shows it.
struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;  // the command name, at most 15 bytes
    char state = '?';
    long long cpu_ticks = 0;  // user and system time, in clock ticks
};
std::optional<ProcessInfo> process_info(pid_t pid);
// `root` and every process descended from it, parents before their children, zombies
// included (their CPU time still counts until they are reaped).
std::vector<ProcessInfo> process_tree(pid_t root);

// The PIDs of the live processes whose parent is `parent` and whose executable is
// `executable` (any executable when empty).
std::vector<pid_t> child_processes(pid_t parent, const std::filesystem::path& executable = {});
bool process_alive(pid_t pid);
// SIGTERM, then SIGKILL after `grace`, for a process that is not our child.
void stop_foreign_process(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

// Whether `name` has an owner on the session bus (asked through dbus-send).
bool bus_name_has_owner(const std::string& name);

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

// Polls `done` every `step` until it holds or `timeout` passed; the last answer.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(50));

// Runs a command to its end (bounded), returning its stdout (its stderr is dropped);
// nullopt when it could not start, failed or timed out.
std::optional<std::string> run_command(
    const std::vector<std::string>& argv,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The same for a shell command line (`/bin/sh -c`), which may redirect its own output.
std::optional<std::string> run_shell(const std::string& command,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quorvanta::test_support
