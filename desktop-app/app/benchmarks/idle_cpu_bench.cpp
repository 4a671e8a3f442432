// CPU time of the idle program: the real `quorvanta` executable with its web processes,
// left alone for a fixed time once start-up has settled, as a share of one core (utime +
// stime of the process and every descendant: WebKitWebProcess, WebKitNetworkProcess).
// Next to it, measured the same way, a bare WebKitGTK window showing the same built-in
// start page, and the program on a session page that the stand-in serves (signed in:
// the alert polling runs).
//
//   app_idle_cpu_bench [--settle S] [--seconds S]   (runs itself inside the virtual desktop)
//
// --settle: the longest wait for start-up to settle (default 20 s); --seconds: the
// measured span (default 60 s).
//
// Each side runs in a fresh child process with its own XDG folders; the bare window and
// the signed-out program are measured side by side over the same span. Figures are
// printed, never judged.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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
#include "process_tree.hpp"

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

struct Measurement {
    bool ok = false;
    std::string note;
    double seconds = 0;
    std::map<std::string, double> percent_by_role;  // of one core
    double total_percent = 0;
    int processes = 0;
    double startup_seconds = 0;      // from the start until the tree was quiet
    double startup_cpu_seconds = 0;  // CPU time the tree used until then
    bool settled = false;
};

// Start-up has settled once a tree used at most this many ticks in each of so many
// consecutive seconds (on a loaded machine that takes anywhere from 4 to 10 s).
constexpr long long k_quiet_ticks_per_second = 1;
constexpr int k_quiet_seconds = 3;

// Waits until every child is ready and then quiet, or `limit` has passed since
// `started`; fills in the start-up figures.
void wait_until_quiet(const std::vector<Child*>& children, Clock::time_point started,
                      std::chrono::seconds limit, const std::function<bool()>& ready,
                      std::vector<Measurement>& results) {
    std::vector<TreeUsage> usage(children.size());
    std::vector<long long> last(children.size(), 0);
    std::vector<int> quiet_seconds(children.size(), 0);
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto record = [&](std::size_t i, long long ticks) {
        results[i].startup_seconds = std::chrono::duration<double>(Clock::now() - started).count();
        results[i].startup_cpu_seconds = static_cast<double>(ticks) / ticks_per_second;
    };
    while (Clock::now() - started < limit) {
        std::this_thread::sleep_for(1s);
        const bool is_ready = !ready || ready();
        bool all = true;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (results[i].settled || !children[i]->running()) {
                continue;
            }
            const long long now = usage[i].update(children[i]->pid());
            const bool quiet = is_ready && now - last[i] <= k_quiet_ticks_per_second;
            quiet_seconds[i] = quiet ? quiet_seconds[i] + 1 : 0;
            last[i] = now;
            if (quiet_seconds[i] >= k_quiet_seconds) {
                results[i].settled = true;
                record(i, now);
            } else {
                all = false;
            }
        }
        if (all) {
            return;
        }
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!results[i].settled && children[i]->running()) {
            record(i, usage[i].update(children[i]->pid()));
        }
    }
}

// The CPU time each child's tree uses over `window` once every one of them is ready and
// has settled (at most `settle_limit` after `started`); the children are measured over
// the same span, so the machine's other load falls on each alike.
std::vector<Measurement> measure(const std::vector<Child*>& children, Clock::time_point started,
                                 std::chrono::seconds settle_limit, std::chrono::seconds window,
                                 const std::function<bool()>& ready = {}) {
    std::vector<Measurement> results(children.size());
    wait_until_quiet(children, started, settle_limit, ready, results);
    std::vector<std::map<int, ProcessTimes>> before;
    for (Child* child : children) {
        before.push_back(child->running() ? tree_times(child->pid())
                                          : std::map<int, ProcessTimes>{});
    }
    const auto measuring = Clock::now();
    std::this_thread::sleep_for(window);
    std::vector<std::map<int, ProcessTimes>> after;
    for (Child* child : children) {
        after.push_back(child->running() ? tree_times(child->pid())
                                         : std::map<int, ProcessTimes>{});
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - measuring).count();
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (std::size_t i = 0; i < children.size(); ++i) {
        Measurement& result = results[i];
        const int root = children[i]->pid();
        if (before[i].empty() || after[i].empty() || !children[i]->running()) {
            result.note = "the process ended before the measurement was done";
            continue;
        }
        result.seconds = seconds;
        for (const auto& [pid, times] : after[i]) {
            const auto earlier = before[i].find(pid);
            const long long used =
                times.ticks - (earlier != before[i].end() ? earlier->second.ticks : 0);
            const double percent = static_cast<double>(used) / ticks_per_second / seconds * 100.0;
            result.percent_by_role[role_of(pid, root, times.name)] += percent;
            result.total_percent += percent;
        }
        result.processes = static_cast<int>(after[i].size());
        int gone = 0;
        for (const auto& [pid, times] : before[i]) {
            gone += after[i].count(pid) == 0 ? 1 : 0;
        }
        if (gone != 0) {
            result.note = std::to_string(gone) + " process(es) ended while measured, not counted";
        }
        if (!result.settled) {
            result.note += std::string(result.note.empty() ? "" : "; ") +
                           "start-up had not settled when the measurement began";
        }
        result.ok = true;
    }
    return results;
}

struct Side {
    const char* label;
    Measurement measurement;
};

void print_table(const std::vector<Side>& sides) {
    const double seconds = sides.empty() ? 0 : sides.front().measurement.seconds;
    std::printf(
        "idle CPU in %% of one core over %.0f s once start-up had settled; utime+stime of "
        "each process tree; machine shared with other builds\n",
        seconds);
    std::printf("  %-42s %8s %8s %8s %8s %8s %6s %16s\n", "", "total", "ui", "web", "network",
                "other", "procs", "start-up (CPU)");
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
        std::printf("  %-42s %7.2f%% %7.2f%% %7.2f%% %7.2f%% %7.2f%% %6d %6.1f s (%4.1f s)\n",
                    side.label, m.total_percent, role("ui"), role("web"), role("network"),
                    role("other"), m.processes, m.startup_seconds, m.startup_cpu_seconds);
        if (!m.note.empty()) {
            std::printf("  %-42s (%s)\n", "", m.note.c_str());
        }
    }
    std::printf("  (one clock tick is %.2f %% of one core over this window)\n",
                seconds > 0 ? 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds : 0.0);
    std::fflush(stdout);
}

int run_benchmark(std::chrono::seconds settle, std::chrono::seconds window) {
    auto standin_started = HttpsStandin::start();
    if (!standin_started) {
        std::fprintf(stderr, "app_idle_cpu_bench: no stand-in: %s\n",
                     standin_started.error().c_str());
        return 1;
    }
    HttpsStandin& standin = **standin_started;
    standin.script("POST", "/api/desktop/session",
                   StandinReply::json(200, R"({"url":"https://cad.quorvanta.app/c/demo"})"));
    standin.script(
        "GET", "/c/demo",
        StandinReply{200, {{"Content-Type", "text/html; charset=utf-8"}}, k_session_page});
    standin.script("GET", "/api/desktop/alerts",
                   StandinReply::json(200, R"({"now":1,"alerts":[]})"));

    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const std::shared_ptr<platform::CredentialStore> credentials =
        platform::gtk::create_credential_store();
    // The signed-out side must find no key in the virtual desktop's keyring.
    (void)delete_device_key(*credentials);

    const auto program_env = [&](const TempFolder& folder) {
        auto env = private_folders(folder);
        for (auto& item : standin.client_environment()) {
            env.push_back(std::move(item));
        }
        return env;
    };
    std::vector<Side> sides = {{"bare WebKitGTK window, same start page", {}},
                               {"quorvanta, signed out (start page)", {}},
                               {"quorvanta, session page (alerts polled)", {}}};
    // The bare window and the signed-out program side by side. A second program would
    // hand over to the first (one instance per session), so the signed-in one comes after.
    {
        TempFolder bare_folder("quorvanta-idle-bare");
        TempFolder program_folder("quorvanta-idle-signed-out");
        const Clock::time_point started = Clock::now();
        auto bare = Child::spawn({self, "--child=bare"}, private_folders(bare_folder));
        auto program = Child::spawn({QUORVANTA_PROGRAM}, program_env(program_folder));
        if (bare && program) {
            auto results = measure({&*bare, &*program}, started, settle, window);
            sides[0].measurement = results[0];
            sides[1].measurement = results[1];
        }
    }
    if (auto stored = store_device_key(*credentials, std::string(k_device_key)); stored) {
        TempFolder folder("quorvanta-idle-session");
        std::size_t seen = standin.requests().size();
        const Clock::time_point started = Clock::now();
        auto child = Child::spawn({QUORVANTA_PROGRAM}, program_env(folder));
        if (child) {
            bool requested = false;
            const auto page_requested = [&] {
                requested = requested || wait_for_request(standin, "GET", "/c/demo", seen, 0ms);
                return requested;
            };
            sides[2].measurement =
                measure({&*child}, started, settle, window, page_requested).front();
            if (!requested) {
                sides[2].measurement.ok = false;
                sides[2].measurement.note = "the session page was not requested";
            }
        }
        child.reset();
        (void)delete_device_key(*credentials);
    } else {
        sides[2].measurement.note = "no device key could be stored: " + stored.error();
    }
    print_table(sides);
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
    if (!quorvanta::app::bench::run_inside_virtual_desktop(QUORVANTA_VIRTUAL_DESKTOP, argc, argv)) {
        return 1;
    }
    std::chrono::seconds settle(20);
    std::chrono::seconds window(60);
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
