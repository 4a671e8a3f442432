/*
 * Starts children with posix_spawnp, with a merged environment and with output redirected to
 * files. ChildProcess owns one child's pid and reaps it through waitpid in running(), which wait
 * polls and stop escalates from SIGTERM to SIGKILL. Processes that are not our children are found
 * and checked through /proc/<pid>/stat, and process_tree walks their parent links. run_command
 * combines spawn, ChildProcess and a temporary folder to capture one command's stdout within a
 * bound, and all waits scale their limits through time_factor().
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <quorvanta/test_support/processes.hpp>
#include <quorvanta/test_support/time_factor.hpp>

// The caller's environment, copied into each child's environment by spawn.
extern char** environ;

namespace quorvanta::test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An exit(3) gives 3 and a death by SIGKILL (9) gives 137; any other raw status gives -1.
int status_of(int raw) {
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return -1;
}

// Starts `argv` with stdout appended to `out` and stderr to `err` (the caller's own
// when empty).
base::Result<pid_t, std::string> spawn(const std::vector<std::string>& argv,
                                       const Environment& extra, const fs::path& out,
                                       const fs::path& err) {
    if (argv.empty()) {
        return base::Unexpected(std::string("no command"));
    }
    // A map lets `extra` replace a variable of the same name, and entries without '=' are dropped.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
        }
    }
    for (const auto& [name, value] : extra) {
        variables[name] = value;
    }
    // These strings must outlive posix_spawnp, since the pointer arrays point into them.
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : variables) {
        env_texts.push_back(name + "=" + value);
    }
    std::vector<char*> env_pointers;
    for (auto& text : env_texts) {
        env_pointers.push_back(text.data());
    }
    env_pointers.push_back(nullptr);
    // A copy, because the argument array needs non-const char pointers.
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (auto& arg : args) {
        arg_pointers.push_back(arg.data());
    }
    arg_pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out_path = out.string();
    const std::string err_path = err.string();
    if (!out_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    // With the same path, stderr duplicates stdout's descriptor, so both streams append through
    // one open file instead of two.
    if (!err_path.empty() && err_path == out_path) {
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else if (!err_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    // A child that reads stdin gets end of file at once rather than the test's terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                                    env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno.
    if (failed != 0) {
        return base::Unexpected("cannot start " + args[0] + ": " + std::strerror(failed));
    }
    return pid;
}

}  // namespace

base::Result<ChildProcess, std::string> ChildProcess::start(const std::vector<std::string>& argv,
                                                            const Environment& extra,
                                                            const fs::path& log) {
    auto pid = spawn(argv, extra, log, log);
    if (!pid) {
        return base::Unexpected(pid.error());
    }
    return ChildProcess(*pid);
}

// The moved-from object gets pid -1, so its destructor's stop() returns at once.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_status(std::exchange(other.m_status, std::nullopt)),
      m_killed(other.m_killed) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Any process this object held is stopped and reaped before it takes over the other's.
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = std::exchange(other.m_status, std::nullopt);
        m_killed = other.m_killed;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::running() {
    // Once m_status is set the pid has been reaped and could be reused, so waitpid is never called
    // on it again.
    if (m_pid <= 0 || m_status) {
        return false;
    }
    int raw = 0;
    pid_t done = -1;
    do {
        // WNOHANG makes waitpid return 0 while the child runs; an interrupted call is retried.
        done = ::waitpid(m_pid, &raw, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == m_pid) {
        m_status = status_of(raw);
        return false;
    }
    if (done < 0) {
        // Not our child any more (reaped elsewhere): nothing left to wait for.
        m_status = -1;
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) {
        return std::nullopt;
    }
    // With a factor of 2, a 5 s timeout allows 10 s.
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    return m_status;
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
    if (m_pid <= 0) {
        return std::nullopt;
    }
    // Until the child is reaped its pid cannot be reused, so the signals below reach this child.
    if (running()) {
        ::kill(m_pid, SIGTERM);
        if (!wait(grace)) {
            ::kill(m_pid, SIGKILL);
            m_killed = true;
            // If the child still has not ended, m_status stays empty and stop returns nullopt.
            wait(5s);
        }
    }
    return m_status;
}

std::optional<int> stop_process_tree(ChildProcess& child, std::chrono::milliseconds grace) {
    // Descendants are listed before the stop, since a child's children are no longer linked to it
    // by parent once it has died.
    std::vector<pid_t> descendants;
    if (child.running()) {
        for (const ProcessInfo& process : process_tree(child.pid())) {
            if (process.pid != child.pid()) {
                descendants.push_back(process.pid);
            }
        }
    }
    const auto status = child.stop(grace);
    const auto any_alive = [&] {
        return std::any_of(descendants.begin(), descendants.end(), process_alive);
    };
    // wait_until scales `grace`; the descendants that still live after it get SIGKILL without
    // being reaped, as they are not our children.
    if (!descendants.empty() && !wait_until([&] { return !any_alive(); }, grace)) {
        for (const pid_t pid : descendants) {
            ::kill(pid, SIGKILL);
        }
    }
    return status;
}

std::optional<ProcessInfo> process_info(pid_t pid) {
    // "pid (comm) state ppid ... utime stime" (proc(5): ppid is field 4, utime 14, stime
    // 15); comm may hold spaces and parentheses.
    const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    // rfind, since the command name may itself hold ')': from "12 (a) b) S 1 ..." the name is "a)
    // b".
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    // A missing file reads as "" and gives nullopt.
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    ProcessInfo info;
    info.pid = pid;
    info.name = stat.substr(open + 1, close - open - 1);
    // Fields 3 and 4; the loop then skips fields 5 to 13, so the next two read are 14 and 15.
    fields >> info.state >> info.parent;
    std::string skipped;
    for (int field = 5; field <= 13 && fields; ++field) {
        fields >> skipped;
    }
    long long user = 0;
    long long system = 0;
    if (!(fields >> user >> system)) {
        return std::nullopt;
    }
    info.cpu_ticks = user + system;
    return info;
}

namespace {

std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only folders named by digits are processes; others such as "self" are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process that ends between listing and reading gives no info and is left out.
        if (auto info = process_info(static_cast<pid_t>(std::stol(name)))) {
            all.push_back(std::move(*info));
        }
    }
    return all;
}

}  // namespace

std::vector<ProcessInfo> process_tree(pid_t root) {
    std::vector<ProcessInfo> all = all_processes();
    std::vector<ProcessInfo> tree;
    for (auto& process : all) {
        // If `root` no longer exists the tree stays empty.
        if (process.pid == root) {
            tree.push_back(std::move(process));
        }
    }
    // Breadth first: each round adds the children of the processes added before it.
    for (std::size_t next = 0; next < tree.size(); ++next) {
        const pid_t parent = tree[next].pid;
        for (auto& process : all) {
            // Keeps `root` from being added a second time; each round scans every process, so the
            // cost grows with the tree size times the process count.
            if (process.parent == parent && process.pid != root) {
                tree.push_back(process);
            }
        }
    }
    return tree;
}

std::vector<pid_t> child_processes(pid_t parent, const fs::path& executable) {
    std::vector<pid_t> found;
    for (const ProcessInfo& process : all_processes()) {
        // Zombies are skipped here, unlike in process_tree.
        if (process.parent != parent || process.state == 'Z') {
            continue;
        }
        if (!executable.empty()) {
            const fs::path proc = "/proc/" + std::to_string(process.pid);
            std::error_code link_error;
            const fs::path exe = fs::read_symlink(proc / "exe", link_error);
            // A link that cannot be read (another user's process, or one that has ended) excludes
            // the process; weakly_canonical lets two paths to the same file match.
            if (link_error || fs::weakly_canonical(exe, link_error) !=
                                  fs::weakly_canonical(executable, link_error)) {
                continue;
            }
        }
        found.push_back(process.pid);
    }
    return found;
}

bool process_alive(pid_t pid) {
    // kill with signal 0 only tests that the pid exists and may be signalled; a zombie passes that
    // test, so its state is checked.
    if (pid <= 0 || ::kill(pid, 0) != 0) {
        return false;
    }
    const auto info = process_info(pid);
    return info && info->state != 'Z';
}

void stop_foreign_process(pid_t pid, std::chrono::milliseconds grace) {
    if (!process_alive(pid)) {
        return;
    }
    ::kill(pid, SIGTERM);
    if (wait_until([&] { return !process_alive(pid); }, grace)) {
        return;
    }
    ::kill(pid, SIGKILL);
    wait_until([&] { return !process_alive(pid); }, 5s);
}

bool bus_name_has_owner(const std::string& name) {
    const auto reply = run_command({"dbus-send", "--session", "--print-reply",
                                    "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus.NameHasOwner", "string:" + name});
    // Any failure to run dbus-send counts as no owner.
    return reply && reply->find("boolean true") != std::string::npos;
}

std::uint16_t free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    // Binding to port 0 lets the kernel choose a port, which getsockname reports; any failure
    // gives 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    // The socket is closed at once, so another process may take the port before the caller binds
    // it.
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One more check at the deadline, so that a condition that became true during the last
            // sleep still counts.
            return done();
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

std::optional<std::string> run_command(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout) {
    // A fresh folder per call keeps commands that run at the same time from sharing an output
    // file.
    char folder_template[] = "/tmp/quorvanta-cmd.XXXXXX";
    if (!::mkdtemp(folder_template)) {
        return std::nullopt;
    }
    const fs::path output = fs::path(folder_template) / "out";
    std::optional<std::string> result;
    if (auto pid = spawn(argv, {}, output, "/dev/null")) {
        // If the wait times out, this object's destructor stops the child at the end of the scope.
        ChildProcess child(*pid);
        const auto status = child.wait(timeout);
        // A nonzero status or a timeout leaves the result empty.
        if (status && *status == 0) {
            result = read_text_file(output);
        }
    }
    std::error_code error;
    // The folder is removed whether or not the command succeeded.
    fs::remove_all(folder_template, error);
    return result;
}

std::optional<std::string> run_shell(const std::string& command,
                                     std::chrono::milliseconds timeout) {
    return run_command({"/bin/sh", "-c", command}, timeout);
}

}  // namespace quorvanta::test_support
