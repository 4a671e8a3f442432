#include "process_tree.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace quorvanta::app::bench {
namespace {

using namespace std::chrono_literals;

// /proc/<pid>/stat: the name in parentheses, then fields from the state on
// (proc(5): ppid is field 4, utime 14, stime 15).
std::optional<std::pair<int, ProcessTimes>> read_stat(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string field; values.size() < 13 && fields >> field;) {
        values.push_back(field);
    }
    if (values.size() < 13) {
        return std::nullopt;
    }
    ProcessTimes times;
    times.name = text.substr(open + 1, close - open - 1);
    times.ticks = std::stoll(values[11]) + std::stoll(values[12]);
    return std::pair{std::stoi(values[1]), std::move(times)};
}

}  // namespace

std::map<int, ProcessTimes> tree_times(int root) {
    std::map<int, std::vector<int>> children;
    std::map<int, ProcessTimes> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        const int pid = std::stoi(name);
        if (auto stat = read_stat(pid)) {
            children[stat->first].push_back(pid);
            all.emplace(pid, std::move(stat->second));
        }
    }
    std::map<int, ProcessTimes> tree;
    std::vector<int> pending = {root};
    while (!pending.empty()) {
        const int pid = pending.back();
        pending.pop_back();
        if (auto found = all.find(pid); found != all.end()) {
            tree.emplace(pid, found->second);
        }
        for (int child : children[pid]) {
            pending.push_back(child);
        }
    }
    return tree;
}

std::string role_of(int pid, int root, const std::string& name) {
    if (pid == root) {
        return "ui";
    }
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
        Memory& memory = by_role[role_of(pid, root, times.name)];
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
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

std::vector<std::pair<std::string, std::string>> private_folders(const TempFolder& folder) {
    std::vector<std::pair<std::string, std::string>> env;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const auto path = folder.path() / name;
        std::filesystem::create_directories(path);
        env.emplace_back(name, path.string());
    }
    return env;
}

std::optional<Child> Child::spawn(const std::vector<std::string>& arguments,
                                  const std::vector<std::pair<std::string, std::string>>& env,
                                  bool read_output) {
    std::map<std::string, std::string> merged;
    for (char** item = environ; *item != nullptr; ++item) {
        const std::string_view text(*item);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            merged[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
        }
    }
    for (const auto& [name, value] : env) {
        merged[name] = value;
    }
    std::vector<std::string> env_words;
    for (const auto& [name, value] : merged) {
        env_words.push_back(name + "=" + value);
    }
    std::vector<std::string> argv_words = arguments;
    std::vector<char*> argv_pointers;
    for (auto& word : argv_words) {
        argv_pointers.push_back(word.data());
    }
    argv_pointers.push_back(nullptr);
    std::vector<char*> env_pointers;
    for (auto& word : env_words) {
        env_pointers.push_back(word.data());
    }
    env_pointers.push_back(nullptr);

    int output[2] = {-1, -1};
    if (read_output && pipe2(output, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (read_output) {
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv_pointers[0], &actions, nullptr, argv_pointers.data(),
                                   env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (read_output) {
        close(output[1]);
    }
    if (failed != 0) {
        std::fprintf(stderr, "cannot start %s\n", arguments[0].c_str());
        if (read_output) {
            close(output[0]);
        }
        return std::nullopt;
    }
    return Child(pid, output[0]);
}

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)),
      m_output(std::exchange(other.m_output, -1)),
      m_buffered(std::move(other.m_buffered)) {}

Child::~Child() {
    stop();
    if (m_output >= 0) {
        close(m_output);
    }
}

bool Child::running() {
    if (m_pid == 0) {
        return false;
    }
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = 0;
        return false;
    }
    return true;
}

std::optional<std::string> Child::wait_for_line(const std::string& prefix,
                                                std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (m_output >= 0) {
        for (std::size_t end = m_buffered.find('\n'); end != std::string::npos;
             end = m_buffered.find('\n')) {
            const std::string line = m_buffered.substr(0, end);
            m_buffered.erase(0, end + 1);
            if (line.rfind(prefix, 0) == 0) {
                return line.substr(prefix.size());
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            return std::nullopt;
        }
        pollfd ready{m_output, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t got = read(m_output, chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt;
        }
        m_buffered.append(chunk, static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

void Child::stop() {
    if (m_pid == 0) {
        return;
    }
    std::vector<int> descendants;
    for (const auto& [pid, times] : tree_times(m_pid)) {
        if (pid != m_pid) {
            descendants.push_back(pid);
        }
    }
    kill(m_pid, SIGTERM);
    if (!reaped_within(5s)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    m_pid = 0;
    for (int waited = 0; waited < 40; ++waited) {
        const bool any = std::any_of(descendants.begin(), descendants.end(),
                                     [](int pid) { return kill(pid, 0) == 0; });
        if (!any) {
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    for (int pid : descendants) {
        kill(pid, SIGKILL);
    }
}

bool Child::reaped_within(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

long long TreeUsage::update(int root) {
    for (const auto& [pid, times] : tree_times(root)) {
        m_ticks[pid] = times.ticks;
    }
    long long total = 0;
    for (const auto& [pid, ticks] : m_ticks) {
        total += ticks;
    }
    return total;
}

}  // namespace quorvanta::app::bench
