// Start-up cost of the shell next to a bare WebKitGTK window loading the same page: the
// time from process start to the first frame painted after the page loaded, and the
// proportional set size of the whole process tree (UI, web and network processes) after
// 5 s idle. Each side runs in a fresh child process, a few times; medians are printed.
//
//   shell_startup_bench [--runs N]      (needs an X display: run it in the virtual desktop)

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <quorvanta/platform/shell.hpp>
#include <quorvanta/test_support/files.hpp>

namespace {

// How long both sides idle after the first paint before memory is measured.
constexpr int k_idle_ms = 5000;

// The page both sides load: it reports after the second animation frame that follows
// its load, by then its first frame is on screen.
constexpr const char* k_page =
    "<!doctype html><html><head><title>Start</title><style>body{font:16px sans-serif}</style>"
    "<script src=\"/paint.js\" defer></script></head><body><h1>Quorvanta</h1>"
    "<p>Signing in…</p></body></html>";
// Uses the shell's IPC bridge when the page has one and the WebKit message handler otherwise, so
// the same script serves both sides.
constexpr const char* k_paint_script =
    "window.addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame("
    "() => window.quorvantaIpc ? window.quorvantaIpc.invoke('painted', {})"
    " : window.webkit.messageHandlers.painted.postMessage(''))));";

// Every path other than /paint.js gets the HTML page, index.html included.
quorvanta::platform::PageResponse page(std::string_view path) {
    if (path == "/paint.js") {
        return {200, "text/javascript", {}, k_paint_script};
    }
    return {200, "text/html", {}, k_page};
}

// Milliseconds since this process started (kernel start time, in clock ticks).
double since_process_start_ms() {
    // Reads from after the last ')', since the command name in parentheses may hold spaces; the
    // first field left is field 3.
    const std::string text = quorvanta::test_support::read_text_file("/proc/self/stat");
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    // Field 22 is the start time in clock ticks since boot, per proc(5).
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) {
            start_ticks = std::stoull(field);
            break;
        }
    }
    timespec now{};
    // Boot-time clock, the same base as the start time above; with 100 ticks per second, a start
    // of 500 ticks is 5000 ms after boot.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double now_ms =
        static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return now_ms -
           static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// PSS of this process and all its descendants, in KiB.
long long tree_pss_kib() {
    // Maps each parent pid to its children from /proc/<pid>/stat, whose fields 3 and 4 are the
    // state and the parent pid.
    std::map<int, std::vector<int>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only numeric entries under /proc are processes.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        const std::string text = quorvanta::test_support::read_text_file(entry.path() / "stat");
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        children[parent].push_back(std::stoi(name));
    }
    long long total = 0;
    // Walks the tree depth-first from this process, adding each process's Pss line from
    // smaps_rollup.
    std::vector<int> pending = {getpid()};
    while (!pending.empty()) {
        const int pid = pending.back();
        pending.pop_back();
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
            if (line.rfind("Pss:", 0) == 0) {
                // Skips the "Pss:" prefix; atoll skips the leading blanks and stops at the " kB"
                // unit.
                total += std::atoll(line.c_str() + 4);
                break;
            }
        }
        for (int child : children[pid]) {
            pending.push_back(child);
        }
    }
    return total;
}

void report_and_quit_later(std::function<void()> quit) {
    std::printf("first_paint_ms %.1f\n", since_process_start_ms());
    std::fflush(stdout);
    // The timer owns the heap copy of the callback, and the destroy function deletes it once the
    // one-shot source is removed.
    auto* job = new std::function<void()>(std::move(quit));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, k_idle_ms,
        [](gpointer data) -> gboolean {
            std::printf("pss_kib %lld\n", tree_pss_kib());
            std::fflush(stdout);
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int run_shell() {
    using namespace quorvanta::platform;
    ShellContext context;
    context.identifier = "app.quorvanta.bench";
    context.product_name = "Quorvanta";
    context.pages = page;
    // Grants the painted command to local-origin content; "main" is the label of the window that
    // setup builds.
    context.grants.push_back(CommandGrant{"painted", OriginKind::Local, {}, {"main"}, {}});
    context.arguments = {"shell_startup_bench"};
    AppBuilder builder;
    // Returns false for any other command so that this handler does not claim it.
    builder.invoke_handler([](IncomingCommand& command) {
        if (command.command != "painted") {
            return false;
        }
        AppHandle app = command.app;
        // Replies before scheduling the exit, so the page's invoke completes.
        reply_to_command(command, nullptr);
        // Captures the handle by value, because the quit runs 5 s later, after the command is
        // gone.
        report_and_quit_later([app] { app.exit_app(0); });
        return true;
    });
    builder.setup([](AppHandle& app) -> ShellResult<void> {
        WebviewWindowBuilder window = webview_window_builder("main", "index.html");
        window.config.width = 1280;
        window.config.height = 800;
        if (auto built = app.build_webview_window(std::move(window)); !built) {
            return quorvanta::base::Unexpected(built.error());
        }
        return {};
    });
    ShellResult<int> status = std::move(builder).run(std::move(context));
    return status ? *status : 1;
}

int run_bare() {
    gtk_init(nullptr, nullptr);
    WebKitWebContext* context = webkit_web_context_new();
    // Serves the same page() content under the bench scheme, so both sides load identical bytes.
    webkit_web_context_register_uri_scheme(
        context, "bench",
        [](WebKitURISchemeRequest* request, gpointer) {
            const auto response = page(webkit_uri_scheme_request_get_path(request));
            // GBytes holds its own copy of the body, and the request keeps its own reference to
            // the stream, so both are released right after finish.
            GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            webkit_uri_scheme_request_finish(request, stream,
                                             static_cast<gint64>(response.body.size()),
                                             response.content_type.c_str());
            g_object_unref(stream);
            g_bytes_unref(bytes);
        },
        nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Its name matches window.webkit.messageHandlers.painted, which the paint script uses when
    // there is no shell bridge.
    webkit_user_content_manager_register_script_message_handler(content, "painted");
    g_signal_connect(content, "script-message-received::painted",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                         report_and_quit_later([] { gtk_main_quit(); });
                     }),
                     nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// One child run: milliseconds to first paint and tree PSS in KiB.
struct Sample {
    double paint_ms = 0;
    long long pss_kib = 0;
};

std::optional<Sample> run_child(const char* mode) {
    // Runs this same binary again in child mode, capturing stdout and discarding stderr.
    gchar* argv[] = {const_cast<gchar*>("/proc/self/exe"), const_cast<gchar*>(mode), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out,
                      nullptr, &status, &error)) {
        std::fprintf(stderr, "cannot start %s: %s\n", mode, error->message);
        g_error_free(error);
        return std::nullopt;
    }
    Sample sample;
    bool painted = false;
    bool measured = false;
    // Reads whitespace-separated key-value pairs, the two lines that report_and_quit_later prints.
    std::istringstream lines(out != nullptr ? out : "");
    g_free(out);
    for (std::string key; lines >> key;) {
        if (key == "first_paint_ms") {
            painted = static_cast<bool>(lines >> sample.paint_ms);
        } else if (key == "pss_kib") {
            measured = static_cast<bool>(lines >> sample.pss_kib);
        }
    }
    // A run counts only if both figures came through.
    if (!painted || !measured) {
        return std::nullopt;
    }
    return sample;
}

// Takes the values by copy and sorts them; an even count gives the upper middle, so 3 runs give
// index 1 and 4 runs give index 2.
template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Child modes are checked first, so a child never starts more children.
    if (argc == 2 && std::string_view(argv[1]) == "--child=shell") {
        return run_shell();
    }
    if (argc == 2 && std::string_view(argv[1]) == "--child=bare") {
        return run_bare();
    }
    int runs = 3;
    if (argc == 3 && std::string_view(argv[1]) == "--runs") {
        // A non-numeric or non-positive count becomes 1 run.
        runs = std::max(1, std::atoi(argv[2]));
    }
    // Without X the bench exits 0, so a headless run counts as skipped, not failed.
    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("shell_startup_bench: skipped, no X display (run it in the virtual desktop)\n");
        return 0;
    }
    std::map<std::string, std::vector<Sample>> samples;
    for (int run = 0; run < runs; ++run) {
        // Bare and shell alternate within each run, so slow drift affects both sides alike.
        for (const char* mode : {"--child=bare", "--child=shell"}) {
            if (auto sample = run_child(mode)) {
                samples[mode].push_back(*sample);
            } else {
                std::fprintf(stderr, "shell_startup_bench: %s gave no figures\n", mode);
                // One run without figures ends the whole bench with status 1, so the medians never
                // see an empty list.
                return 1;
            }
        }
    }
    const auto paint = [&](const char* mode) {
        std::vector<double> values;
        for (const Sample& s : samples[mode])
            values.push_back(s.paint_ms);
        return median(values);
    };
    const auto pss = [&](const char* mode) {
        std::vector<long long> values;
        for (const Sample& s : samples[mode])
            values.push_back(s.pss_kib);
        return median(values);
    };
    const double bare_paint = paint("--child=bare");
    const double shell_paint = paint("--child=shell");
    const long long bare_pss = pss("--child=bare");
    const long long shell_pss = pss("--child=shell");
    std::printf(
        "shell start-up (median of %d runs)          shell        bare WebKitGTK   difference\n",
        runs);
    // The difference is relative to bare: 330 ms against 300 ms prints +10.0 %.
    std::printf("  process start to first paint        %8.0f ms     %8.0f ms      %+6.1f %%\n",
                shell_paint, bare_paint, (shell_paint / bare_paint - 1.0) * 100.0);
    std::printf("  PSS of the process tree after 5 s   %8lld KiB    %8lld KiB     %+6.1f %%\n",
                shell_pss, bare_pss,
                (static_cast<double>(shell_pss) / static_cast<double>(bare_pss) - 1.0) * 100.0);
    return 0;
}
