#pragma once

// Child processes of the benchmarks and the process trees they start (the program or a
// bare web view, with their web and network processes): CPU time and memory by pid.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quorvanta/test_support/processes.hpp>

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
test_support::Environment private_folders(const TempFolder& folder);

// A child of a benchmark (test_support::ChildProcess); stopping it, or its end, stops the
// processes it started as well.
class Child {
  public:
    // Starts `arguments` with the environment plus `env`, its standard output and error
    // appended to `output` (dropped when empty: GLib warnings, WebKit notes).
    static std::optional<Child> spawn(const std::vector<std::string>& arguments,
                                      const test_support::Environment& env,
                                      const std::filesystem::path& output = {});

    Child(Child&& other) noexcept = default;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child() { stop(); }

    int pid() const { return m_process.pid(); }
    bool running() { return m_process.running(); }

    // The rest of the first output line that starts with `prefix`; none when the process
    // ended or `limit` passed first.
    std::optional<std::string> wait_for_line(const std::string& prefix,
                                             std::chrono::milliseconds limit);

    void stop() { test_support::stop_process_tree(m_process); }

  private:
    Child(test_support::ChildProcess process, std::filesystem::path output)
        : m_process(std::move(process)), m_output(std::move(output)) {}

    test_support::ChildProcess m_process;
    std::filesystem::path m_output;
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
