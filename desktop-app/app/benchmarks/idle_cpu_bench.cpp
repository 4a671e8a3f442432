// CPU time of the idle program: the real `quorvanta` executable with its web processes,
// left alone for a fixed time once start-up has settled, as a share of one core (utime +
// stime of the process and every descendant: WebKitWebProcess, WebKitNetworkProcess).
// Next to it, measured the same way, a bare WebKitGTK window showing the same built-in
// start page, and the program on a session page that the stand-in serves (signed in:
// the alert polling runs).
//
//   app_idle_cpu_bench [--settle S] [--seconds S]   (runs itself inside the virtual desktop)
//
// Each side runs in a fresh child process with its own XDG folders. Figures are
// printed, never judged.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <quorvanta/app/signin.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/test_support/https_standin.hpp>

#include "bare_window.hpp"
#include "bench_support.hpp"

extern char** environ;

namespace quorvanta::app::bench {
namespace {

using namespace std::chrono_literals;
using test_support::HttpsStandin;
using test_support::StandinReply;

constexpr std::string_view k_device_key = "dk_bench_0123456789abcdef";

constexpr const char* k_session_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Demo dispatch</title>"
    "<style>body{font:15px sans-serif;margin:2em}td,th{padding:.3em 1em;text-align:left}"
    "</style></head><body><h1>Demo community</h1><table><tr><th>Unit</th><th>Status</th>"
    "</tr><tr><td>1-ADAM-12</td><td>Available</td></tr><tr><td>2-LINCOLN-4</td>"
    "<td>En route</td></tr></table></body></html>";

struct ProcessTimes {
    std::string name;
    long long ticks = 0;  // utime + stime
};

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

// The process and all its descendants, by pid.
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

// Where a process's time is counted.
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

struct Measurement {
    bool ok = false;
    std::string note;
    double seconds = 0;
    std::map<std::string, double> percent_by_role;  // of one core
    double total_percent = 0;
    int processes = 0;
};

class Child {
  public:
    static std::optional<Child> spawn(const std::vector<std::string>& arguments,
                                      const std::vector<std::pair<std::string, std::string>>& env) {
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

        // The child's chatter (GLib warnings, WebKit notes) stays out of the figures.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int failed = posix_spawn(&pid, argv_pointers[0], &actions, nullptr,
                                       argv_pointers.data(), env_pointers.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            std::fprintf(stderr, "cannot start %s\n", arguments[0].c_str());
            return std::nullopt;
        }
        return Child(pid);
    }

    Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, 0)) {}
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child() { stop(); }

    int pid() const { return m_pid; }
    bool running() {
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

    // Ends the process, then any of its descendants that outlive it, each by its pid.
    void stop() {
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

  private:
    explicit Child(int pid) : m_pid(pid) {}

    bool reaped_within(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    int m_pid = 0;
};

Measurement measure(Child& child, std::chrono::seconds settle, std::chrono::seconds window) {
    Measurement result;
    std::this_thread::sleep_for(settle);
    if (!child.running()) {
        result.note = "the process ended during start-up";
        return result;
    }
    const auto before = tree_times(child.pid());
    const auto started = Clock::now();
    std::this_thread::sleep_for(window);
    const auto after = tree_times(child.pid());
    const auto ended = Clock::now();
    if (!child.running()) {
        result.note = "the process ended while measured";
        return result;
    }
    result.seconds = std::chrono::duration<double>(ended - started).count();
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& [pid, times] : after) {
        const auto earlier = before.find(pid);
        const long long used = times.ticks - (earlier != before.end() ? earlier->second.ticks : 0);
        const double percent =
            static_cast<double>(used) / ticks_per_second / result.seconds * 100.0;
        result.percent_by_role[role_of(pid, child.pid(), times.name)] += percent;
        result.total_percent += percent;
    }
    result.processes = static_cast<int>(after.size());
    int gone = 0;
    for (const auto& [pid, times] : before) {
        gone += after.count(pid) == 0 ? 1 : 0;
    }
    if (gone != 0) {
        result.note = std::to_string(gone) + " process(es) ended while measured, not counted";
    }
    result.ok = true;
    return result;
}

// Fresh XDG folders for one child, so that no cache or configuration carries over.
std::vector<std::pair<std::string, std::string>> private_folders(const TempFolder& folder) {
    std::vector<std::pair<std::string, std::string>> env;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const auto path = folder.path() / name;
        std::filesystem::create_directories(path);
        env.emplace_back(name, path.string());
    }
    return env;
}

struct Side {
    const char* label;
    Measurement measurement;
};

void print_table(const std::vector<Side>& sides, std::chrono::seconds settle) {
    const double seconds = sides.empty() ? 0 : sides.front().measurement.seconds;
    std::printf("idle CPU over %.0f s, %lld s after start, in %% of one core (utime+stime of the "
                "process tree; machine shared with other builds)\n",
                seconds, static_cast<long long>(settle.count()));
    std::printf("  %-42s %8s %8s %8s %8s %8s %6s\n", "", "total", "ui", "web", "network",
                "other", "procs");
    for (const Side& side : sides) {
        const Measurement& m = side.measurement;
        if (!m.ok) {
            std::printf("  %-42s no figures: %s\n", side.label, m.note.c_str());
            continue;
        }
        const auto role = [&](const char* name) {
            const auto found = m.percent_by_role.find(name);
            return found != m.percent_by_role.end() ? found->second : 0.0;
        };
        std::printf("  %-42s %7.2f%% %7.2f%% %7.2f%% %7.2f%% %7.2f%% %6d\n", side.label,
                    m.total_percent, role("ui"), role("web"), role("network"), role("other"),
                    m.processes);
        if (!m.note.empty()) {
            std::printf("  %-42s (%s)\n", "", m.note.c_str());
        }
    }
    std::printf("  (one clock tick is %.2f %% of one core over this window)\n",
                seconds > 0 ? 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds : 0.0);
    std::fflush(stdout);
}

int run_benchmark(std::chrono::seconds settle, std::chrono::seconds window) {
    auto started = HttpsStandin::start();
    if (!started) {
        std::fprintf(stderr, "app_idle_cpu_bench: no stand-in: %s\n", started.error().c_str());
        return 1;
    }
    HttpsStandin& standin = **started;
    standin.script("POST", "/api/desktop/session",
                   StandinReply::json(200, R"({"url":"https://cad.quorvanta.app/c/demo"})"));
    standin.script("GET", "/c/demo",
                   StandinReply{200, {{"Content-Type", "text/html; charset=utf-8"}},
                                k_session_page});
    standin.script("GET", "/api/desktop/alerts",
                   StandinReply::json(200, R"({"now":1,"alerts":[]})"));

    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const std::shared_ptr<platform::CredentialStore> credentials =
        platform::gtk::create_credential_store();
    // The signed-out side must find no key in the virtual desktop's keyring.
    (void)delete_device_key(*credentials);

    std::vector<Side> sides;
    {
        TempFolder folder("quorvanta-idle-bare");
        auto child = Child::spawn({self, "--child=bare"}, private_folders(folder));
        sides.push_back({"bare WebKitGTK window, same start page",
                         child ? measure(*child, settle, window) : Measurement{}});
    }
    const auto program_env = [&](const TempFolder& folder) {
        auto env = private_folders(folder);
        for (auto& item : standin.client_environment()) {
            env.push_back(std::move(item));
        }
        return env;
    };
    {
        TempFolder folder("quorvanta-idle-signed-out");
        auto child = Child::spawn({QUORVANTA_PROGRAM}, program_env(folder));
        sides.push_back({"quorvanta, signed out (start page)",
                         child ? measure(*child, settle, window) : Measurement{}});
    }
    if (auto stored = store_device_key(*credentials, std::string(k_device_key)); stored) {
        TempFolder folder("quorvanta-idle-session");
        std::size_t seen = standin.requests().size();
        auto child = Child::spawn({QUORVANTA_PROGRAM}, program_env(folder));
        Measurement measurement;
        if (child) {
            if (wait_for_request(standin, "GET", "/c/demo", seen, 20000ms)) {
                measurement = measure(*child, settle, window);
            } else {
                measurement.note = "the session page was not requested";
            }
        }
        sides.push_back({"quorvanta, session page (alerts polled)", measurement});
        child.reset();
        (void)delete_device_key(*credentials);
    } else {
        Measurement measurement;
        measurement.note = "no device key could be stored: " + stored.error();
        sides.push_back({"quorvanta, session page (alerts polled)", measurement});
    }
    print_table(sides, settle);
    return std::all_of(sides.begin(), sides.end(),
                       [](const Side& side) { return side.measurement.ok; })
               ? 0
               : 1;
}

}  // namespace
}  // namespace quorvanta::app::bench

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--child=bare") {
        return quorvanta::app::bench::run_bare_window();
    }
    if (!quorvanta::app::bench::run_inside_virtual_desktop(QUORVANTA_VIRTUAL_DESKTOP, argc,
                                                           argv)) {
        return 1;
    }
    std::chrono::seconds settle(5);
    std::chrono::seconds window(15);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option(argv[i]);
        const auto value = std::chrono::seconds(std::max(1, std::atoi(argv[i + 1])));
        if (option == "--settle") {
            settle = value;
        } else if (option == "--seconds") {
            window = value;
        }
    }
    return quorvanta::app::bench::run_benchmark(settle, window);
}
