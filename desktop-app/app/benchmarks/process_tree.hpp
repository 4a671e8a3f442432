#pragma once

// Child processes of the benchmarks and the process trees they start (the program or a
// bare web view, with their web and network processes): CPU time and memory by pid.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"

namespace quorvanta::app::bench {

struct ProcessTimes {
    std::string name;
    long long ticks = 0;  // utime + stime
};

// The process and all its descendants, by pid.
std::map<int, ProcessTimes> tree_times(int root);

// Where a process's figures are counted: "ui" (the root), "web", "network" or "other".
std::string role_of(int pid, int root, const std::string& name);

struct Memory {
    long long pss_kib = 0;      // proportional set size
    long long private_kib = 0;  // pages no other process maps (unlike PSS, not lowered by
                                // other programs that map the same libraries)
};
// The memory of the tree's processes, summed by role.
std::map<std::string, Memory> tree_memory(int root);

// Environment entries giving a child fresh XDG folders under `folder`, so that no cache
// or configuration carries over.
std::vector<std::pair<std::string, std::string>> private_folders(const TempFolder& folder);

class Child {
  public:
    // Starts `arguments` with the environment plus `env`. Standard error is dropped (GLib
    // warnings, WebKit notes); standard output too, unless `read_output` keeps it for
    // `wait_for_line`.
    static std::optional<Child> spawn(const std::vector<std::string>& arguments,
                                      const std::vector<std::pair<std::string, std::string>>& env,
                                      bool read_output = false);

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    int pid() const { return m_pid; }
    bool running();

    // The rest of the first output line that starts with `prefix`; none when the output
    // ended or `limit` passed first.
    std::optional<std::string> wait_for_line(const std::string& prefix,
                                             std::chrono::milliseconds limit);

    // Ends the process, then any of its descendants that outlive it, each by its pid.
    void stop();

  private:
    Child(int pid, int output) : m_pid(pid), m_output(output) {}
    bool reaped_within(std::chrono::milliseconds limit);

    int m_pid = 0;
    int m_output = -1;
    std::string m_buffered;
};

// CPU time of a tree since its start, counting processes that have ended since they were
// last seen (a cross-site navigation replaces the web process).
class TreeUsage {
  public:
    long long update(int root);

  private:
    std::map<int, long long> m_ticks;
};

}  // namespace quorvanta::app::bench
