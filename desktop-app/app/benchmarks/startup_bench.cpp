// Start-up of the real `quorvanta` executable, signed out, next to a bare WebKitGTK window
// showing the same built-in start page: the time from the process's start to the first
// paint of its page (both print "first-paint-ms N", a test-build hook), then the CPU time
// of each process tree over the 5 s after that paint, and its proportional set size at
// their end (UI, web and network processes).
//
//   app_startup_bench [--runs N]     (runs itself inside the virtual desktop; default 7)
//
// The two sides run one at a time, alternating which goes first, each in a fresh child
// process with its own XDG folders. Medians are printed, never judged.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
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

// A side that prints no paint line within 60 s counts as a failed run; CPU and memory are sampled
// over the 5 s that follow the paint.
constexpr auto k_paint_limit = 60s;
constexpr auto k_after_paint = 5s;

struct Run {
    double paint_ms = 0;
    std::map<std::string, double> cpu_seconds;  // by role, over the span after the paint
    std::map<std::string, Memory> memory;       // by role, at the end of that span
    // Sums every role, "other" included.
    double total_cpu_seconds() const {
        double total = 0;
        for (const auto& [role, seconds] : cpu_seconds) {
            total += seconds;
        }
        return total;
    }
    // Like the CPU total, this includes "other", so the ui, web and network rows need not add up
    // to it.
    Memory total_memory() const {
        Memory total;
        for (const auto& [role, part] : memory) {
            total.pss_kib += part.pss_kib;
            total.private_kib += part.private_kib;
        }
        return total;
    }
};

struct Side {
    const char* label;
    std::vector<Run> runs;
    // Runs that gave no Run: the child did not start, printed no paint line in time, or ended
    // during the span after the paint.
    int failures = 0;
};

std::optional<Run> measure_once(const std::vector<std::string>& command,
                                const test_support::Environment& env,
                                const std::filesystem::path& output) {
    auto child = Child::spawn(command, env, output);
    if (!child) {
        return std::nullopt;
    }
    const auto line = child->wait_for_line("first-paint-ms ", k_paint_limit);
    if (!line) {
        return std::nullopt;
    }
    Run run;
    // The line's rest is the number of milliseconds; atof reads it up to the first character that
    // is not part of a number.
    run.paint_ms = std::atof(line->c_str());
    const int root = child->pid();
    // Ticks are taken after the paint, so only the work of the following span is counted.
    const auto before = tree_times(root);
    std::this_thread::sleep_for(k_after_paint);
    // A child that ended in the span yields no Run, since its tree could no longer be read.
    if (!child->running()) {
        return std::nullopt;
    }
    const auto after = tree_times(root);
    run.memory = tree_memory(root);
    // Clock ticks per second: at 100, a delta of 250 ticks is 2.5 s.
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& [pid, times] : after) {
        const auto earlier = before.find(pid);
        // A pid absent from the earlier snapshot started during the span, so all its ticks count.
        const long long used = times.ticks - (earlier != before.end() ? earlier->second.ticks : 0);
        run.cpu_seconds[role_of(pid, root, times.name)] +=
            static_cast<double>(used) / ticks_per_second;
    }
    return run;
}

// Takes its vector by value so sorting leaves the caller's alone. [3,1,2] gives 2; [4,1,3,2] sorts
// to 1,2,3,4 and gives (2+3)/2 = 2.5; no values give 0.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

template <typename F>
double median_of(const Side& side, F figure) {
    std::vector<double> values;
    for (const Run& run : side.runs) {
        values.push_back(figure(run));
    }
    return median(values);
}

void print_table(const Side& bare, const Side& program, int runs) {
    std::printf("start-up, median of %d alternating runs each (machine shared with other builds)\n",
                runs);
    std::printf("  %-40s %14s %14s %8s\n", "", bare.label, program.label, "ratio");
    const auto row = [&](const char* name, const char* unit, int decimals, auto figure) {
        // The bare window's median is the base: a program median of 300 against 200 prints
        // "1.50x".
        const double floor = median_of(bare, figure);
        const double ours = median_of(program, figure);
        // Left as "-" when the base median is zero, so no division by zero is printed.
        char ratio[16] = "-";
        if (floor > 0) {
            std::snprintf(ratio, sizeof ratio, "%.2fx", ours / floor);
        }
        std::printf("  %-40s %11.*f %-2s %11.*f %-2s %8s\n", name, decimals, floor, unit, decimals,
                    ours, unit, ratio);
    };
    row("first paint of the start page", "ms", 0, [](const Run& run) { return run.paint_ms; });
    // Kibibytes to mebibytes: 2048 gives 2.0.
    const auto mib = [](long long kib) { return static_cast<double>(kib) / 1024.0; };
    row("PSS of the process tree, 5 s after it", "Mi", 1,
        [&](const Run& run) { return mib(run.total_memory().pss_kib); });
    row("  private memory of the tree", "Mi", 1,
        [&](const Run& run) { return mib(run.total_memory().private_kib); });
    // A role missing from a run counts as a value-initialized zero, so that run still adds a zero
    // to the median rather than being left out.
    const auto part = [](const auto& by_role, const char* role) {
        const auto found = by_role.find(role);
        return found != by_role.end() ? found->second
                                      : typename std::decay_t<decltype(by_role)>::mapped_type{};
    };
    for (const char* role : {"ui", "web", "network"}) {
        const std::string name = std::string("  PSS of ") + role;
        const std::string private_name = std::string("    private of ") + role;
        row(name.c_str(), "Mi", 1,
            [&, role](const Run& run) { return mib(part(run.memory, role).pss_kib); });
        row(private_name.c_str(), "Mi", 1,
            [&, role](const Run& run) { return mib(part(run.memory, role).private_kib); });
    }
    row("CPU in the 5 s after the first paint", "s", 2,
        [](const Run& run) { return run.total_cpu_seconds(); });
    for (const char* role : {"ui", "web", "network"}) {
        const std::string name = std::string("  of which ") + role;
        row(name.c_str(), "s", 2,
            [&, role](const Run& run) { return part(run.cpu_seconds, role); });
    }
    // Failed runs appear only here; the medians above cover the successful runs alone.
    for (const Side* side : {&bare, &program}) {
        if (side->failures != 0) {
            std::printf("  %s: %d run(s) without a first paint within %lld s\n", side->label,
                        side->failures, static_cast<long long>(k_paint_limit.count()));
        }
    }
    std::fflush(stdout);
}

int run_benchmark(int runs) {
    // The service is started once and shared by every run of the program side.
    auto standin_started = HttpsStandin::start();
    if (!standin_started) {
        std::fprintf(stderr, "app_startup_bench: no stand-in: %s\n",
                     standin_started.error().c_str());
        return 1;
    }
    HttpsStandin& standin = **standin_started;
    std::error_code error;
    // The benchmark's own path, used to start it again as the bare-window child.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    // Signed out: the virtual desktop's keyring holds no key.
    (void)delete_device_key(*platform::gtk::create_credential_store());

    Side bare{"bare WebKitGTK", {}, 0};
    Side program{"quorvanta", {}, 0};
    // Each run gets a fresh folder and XDG environment, so no cache or configuration carries over
    // from an earlier run.
    const auto measure = [&](Side& side) {
        TempFolder folder("quorvanta-startup");
        auto env = private_folders(folder);
        std::vector<std::string> command = {self, "--child=bare"};
        // Only the program side receives the client environment of the started service.
        if (&side == &program) {
            command = {QUORVANTA_PROGRAM};
            for (auto& item : standin.client_environment()) {
                env.push_back(std::move(item));
            }
        }
        if (auto run = measure_once(command, env, folder.path() / "output.log")) {
            side.runs.push_back(std::move(*run));
        } else {
            ++side.failures;
        }
    };
    for (int i = 0; i < runs; ++i) {
        // Even runs measure the bare window first and odd runs the program first, so neither side
        // always starts on a machine the other has just warmed.
        Side& first = i % 2 == 0 ? bare : program;
        Side& second = i % 2 == 0 ? program : bare;
        measure(first);
        measure(second);
    }
    print_table(bare, program, runs);
    // Fails when either side has no successful run at all, since its medians would be zeros.
    return bare.runs.empty() || program.runs.empty() ? 1 : 0;
}

}  // namespace
}  // namespace quorvanta::app::bench

int main(int argc, char** argv) {
    // Checked before entering the virtual desktop, so the bare-window child runs directly inside
    // the desktop its parent already uses.
    if (argc == 2 && std::string_view(argv[1]) == "--child=bare") {
        return quorvanta::app::bench::run_bare_window();
    }
    // If it returns false, the benchmark stops with status 1.
    if (!quorvanta::app::bench::run_inside_virtual_desktop(QUORVANTA_VIRTUAL_DESKTOP, argc, argv)) {
        return 1;
    }
    int runs = 7;
    if (argc == 3 && std::string_view(argv[1]) == "--runs") {
        // A count that is not a number or is below 1 becomes 1.
        runs = std::max(1, std::atoi(argv[2]));
    }
    return quorvanta::app::bench::run_benchmark(runs);
}
