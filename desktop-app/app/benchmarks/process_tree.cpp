/*
 * Lists a process tree's pids with their CPU ticks and names, sums each process's memory from
 * /proc/<pid>/smaps_rollup by the role role_of gives it, and wraps a benchmark child whose output
 * file can be polled for a line. tree_memory and TreeUsage both take a fresh listing from
 * tree_times on every call.
 */
#include "process_tree.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quorvanta::app::bench {

using namespace std::chrono_literals;

// If a pid is listed twice, emplace keeps the first entry; each name is moved out of a listing
// that is dropped afterwards.
std::map<int, ProcessTimes> tree_times(int root) {
    std::map<int, ProcessTimes> tree;
    for (auto& process : test_support::process_tree(root)) {
        tree.emplace(process.pid, ProcessTimes{std::move(process.name), process.cpu_ticks});
    }
    return tree;
}

std::string role_of(int pid, int root, const std::string& name) {
    if (pid == root) {
        return "ui";
    }
    // The prefixes are fifteen characters long, so they match a name given whole or cut short at
    // fifteen characters.
    if (name.starts_with("WebKitWebProces")) {
        return "web";
    }
    if (name.starts_with("WebKitNetworkPr")) {
        return "network";
    }
    return "other";
}

std::map<std::string, Memory> tree_memory(int root) {
    std::map<std::string, Memory> by_role;
    for (const auto& [pid, times] : tree_times(root)) {
        // The role's entry is made before the file is read, so a process whose file cannot be
        // opened (it ended meanwhile) leaves its role with zero figures.
        Memory& memory = by_role[role_of(pid, root, times.name)];
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
            // Reads the number after a label that many characters long; stoll skips the spaces and
            // stops at the unit, so "Pss:   1234 kB" with 4 gives 1234.
            const auto kib = [&](std::size_t label) { return std::stoll(line.substr(label)); };
            if (line.rfind("Pss:", 0) == 0) {
                memory.pss_kib += kib(4);
            } else if (line.rfind("Private_Clean:", 0) == 0) {
                memory.private_kib += kib(14);
            } else if (line.rfind("Private_Dirty:", 0) == 0) {
                memory.private_kib += kib(14);
            }
        }
    }
    return by_role;
}

test_support::Environment private_folders(const TempFolder& folder) {
    test_support::Environment env;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const auto path = folder.path() / name;
        std::filesystem::create_directories(path);
        env.emplace_back(name, path.string());
    }
    return env;
}

std::optional<Child> Child::spawn(const std::vector<std::string>& arguments,
                                  const test_support::Environment& env,
                                  const std::filesystem::path& output) {
    // With no output path, the child writes to /dev/null but keeps the empty path, so
    // wait_for_line on it returns none at once.
    const std::filesystem::path log = output.empty() ? "/dev/null" : output;
    auto started = test_support::ChildProcess::start(arguments, env, log);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return std::nullopt;
    }
    return Child(std::move(*started), output);
}

std::optional<std::string> Child::wait_for_line(const std::string& prefix,
                                                std::chrono::milliseconds limit) {
    std::optional<std::string> found;
    const auto seen = [&] {
        std::istringstream lines(test_support::read_text_file(m_output));
        for (std::string line; std::getline(lines, line);) {
            // A line is whole once its newline is there.
            if (line.rfind(prefix, 0) == 0 && !lines.eof()) {
                found = line.substr(prefix.size());
                return true;
            }
        }
        return false;
    };
    if (m_output.empty()) {
        return std::nullopt;
    }
    // The file is reread whole every 5 ms until the line is found, the process ends or the limit
    // passes.
    test_support::wait_until([&] { return seen() || !running(); }, limit, 5ms);
    if (!found) {
        seen();  // written just before it ended
    }
    return found;
}

long long TreeUsage::update(int root) {
    for (const auto& [pid, times] : tree_times(root)) {
        // Pids from earlier calls keep their last count after they end: an ended web process at 50
        // ticks plus its successor at 10 still give 60.
        m_ticks[pid] = times.ticks;
    }
    long long total = 0;
    for (const auto& [pid, ticks] : m_ticks) {
        total += ticks;
    }
    return total;
}

}  // namespace quorvanta::app::bench
