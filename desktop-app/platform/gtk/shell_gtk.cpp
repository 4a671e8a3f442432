// The Linux shell backend: GtkApplication for the event loop and the single instance,
// GtkWindow + WebKitWebView for every window, a custom URI scheme for the program's own
// pages and a script message handler in an isolated world for page-to-host calls.

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <quorvanta/base/text.hpp>
#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/gtk/shell_gtk.hpp>
#include <quorvanta/platform/page_origin.hpp>
#include <quorvanta/platform/shell_backend.hpp>
#include <quorvanta/platform/window_state.hpp>

#include "../common/accelerator.hpp"
#include "callback_guard.hpp"
#include "downloads_gtk.hpp"
#include "glib_ptr.hpp"
#include "page_scripts.hpp"
#include "test_hooks_gtk.hpp"
#include "web_boundary_gtk.hpp"
#include "webkit_compat.hpp"

namespace quorvanta::platform::gtk {

namespace {

// Decodes the icon images; one that does not decode is left out.
void set_window_icon(GtkWindow* window, const std::vector<std::span<const std::uint8_t>>& images) {
    // The loader owns the pixbuf it hands out, so each decoded image gets its own reference before
    // its loader is released; images that fail to decode are simply skipped.
    GList* pixbufs = nullptr;
    for (const auto& image : images) {
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        GErrorPtr error;
        // Only an image whose write and close both succeed gives a pixbuf; any failure sends it to
        // the close-only branch.
        if (gdk_pixbuf_loader_write(loader.get(), image.data(), image.size(), error.out()) &&
            gdk_pixbuf_loader_close(loader.get(), nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
                pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
            }
        } else {
            gdk_pixbuf_loader_close(loader.get(), nullptr);
        }
    }
    // With no image decoded, the window's icon is left untouched; otherwise the list's own
    // references are dropped once GTK has the list.
    if (pixbufs != nullptr) {
        gtk_window_set_icon_list(window, pixbufs);
        g_list_free_full(pixbufs, g_object_unref);
    }
}

// Shared error for every label lookup that misses, e.g. label main gives: no window labelled
// "main".
ShellError no_such_window(std::string_view label) {
    return ShellError{"no window labelled \"" + std::string(label) + "\""};
}

// Queues work to the default main context. g_main_context_invoke would run it on the
// calling thread whenever that thread manages to acquire the context between two loop
// iterations, so other threads always go through an idle source.
void post_to_main(std::function<void()> work) {
    // The job stays on the heap until the idle source is destroyed; the destroy notify deletes it
    // whether or not the callback ran.
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            guarded_void("queued work", [&] { (*static_cast<std::function<void()>*>(data))(); });
            // Removing the source after one dispatch runs each queued job exactly once.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// /proc/self/cmdline holds the arguments, each ended by a NUL byte: "a\0\0b\0" gives {"a", "",
// "b"}, keeping the empty one. A last piece with no NUL after it is kept as well.
std::vector<std::string> read_process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> arguments;
    std::string current;
    for (char c : text.str()) {
        if (c == '\0') {
            arguments.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        arguments.push_back(std::move(current));
    }
    return arguments;
}

// A one-character key maps through its lower-case code point, so "S" gives the keyval of s, and
// the shift modifier carries the case. Longer names go through the table below, and any other name
// is passed unchanged to gdk_keyval_from_name.
guint accelerator_keyval(const std::string& key) {
    if (key.size() == 1) {
        // Cast through unsigned char first, so a byte above 127 does not sign-extend into a huge
        // code point.
        return gdk_unicode_to_keyval(
            static_cast<guint32>(static_cast<unsigned char>(base::ascii_lower(key[0]))));
    }
    // Accelerator key names mapped to the GDK key names they stand for where the spelling differs,
    // e.g. PageUp to Page_Up; built once on first use.
    static const std::map<std::string, const char*, std::less<>> k_names = {
        {"Plus", "plus"},
        {"Space", "space"},
        {"Tab", "Tab"},
        {"Backspace", "BackSpace"},
        {"Delete", "Delete"},
        {"Insert", "Insert"},
        {"Return", "Return"},
        {"Up", "Up"},
        {"Down", "Down"},
        {"Left", "Left"},
        {"Right", "Right"},
        {"Home", "Home"},
        {"End", "End"},
        {"PageUp", "Page_Up"},
        {"PageDown", "Page_Down"},
        {"Escape", "Escape"}};
    const auto named = k_names.find(key);
    return gdk_keyval_from_name(named != k_names.end() ? named->second : key.c_str());
}

// Registers the application on the session bus: -1 to go on with the start, else the
// exit status. A start that finds the running instance's name just as that instance
// ends gets no answer from it; by then the name is free, and one more try takes it.
gint register_instance(GApplication* app) {
    GErrorPtr error;
    if (g_application_register(app, nullptr, error.out())) {
        return -1;
    }
    // Only these three errors mean the other instance went away during the call; any other error
    // goes straight to the message and status 1.
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        if (g_application_register(app, nullptr, error.out())) {
            return -1;
        }
    }
    std::fprintf(stderr, "quorvanta: could not register on the session bus: %s\n",
                 std::string(error_message(error)).c_str());
    // A non-negative value returned from handle-local-options makes GApplication exit with it, so
    // this start ends here with status 1.
    return 1;
}

}  // namespace

class GtkShell;

// One window and its web view. Owned by the shell; lives until the window is destroyed.
struct WindowRecord {
    // Back pointer for the static signal handlers, which get only the record as user data.
    GtkShell* shell = nullptr;
    std::string label;
    // Holds the window's config and the page callbacks; it is moved in only near the end of
    // build_window_on_main.
    WebviewWindowBuilder builder;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Set only when the window has a menu bar; it keeps the accelerator group alive for the
    // record's life.
    GObjectPtr<GtkAccelGroup> accelerators;
    WindowGeometry normal_geometry;  // last size and position while not maximized
    // Follows window-state events. While it is true, track_geometry leaves normal_geometry alone,
    // so the stored size stays the one to restore to.
    bool maximized = false;
    // connect_view_policy gets this field's address. Records sit behind unique_ptr in m_windows,
    // so the address never moves.
    ViewPolicy policy;
    std::string committed_url;  // the address of the page the view last committed
    // Lower means built earlier; automation_view hands out the lowest.
    std::uint64_t order = 0;    // build order
    // 0 means no timer is armed, since GLib source ids start at 1.
    guint save_source = 0;      // pending window-state save
};

// Every GTK and WebKit call runs on the thread that entered run_impl. Entry points used from other
// threads either read the mutex-guarded maps or post their work to that thread through
// run_on_main_thread_impl or post_to_main.
class GtkShell final : public ShellBackend {
  public:
    explicit GtkShell(const ShellContext& context) : m_identifier(context.identifier) {}
    ~GtkShell() override = default;

    // --- ShellBackend
    ShellResult<int> run_impl(AppCore& core) override;
    void exit_impl(int status) override;
    void restart_impl() override;
    ShellResult<Window> build_window_impl(AppCore& core, WebviewWindowBuilder builder) override;
    bool has_window_impl(std::string_view label) const override;
    std::vector<std::string> window_labels_impl() const override;
    ShellResult<void> post_window_message_impl(const std::string& label,
                                               WindowMessage message) override;
    ShellResult<bool> is_window_focused_impl(const std::string& label) const override;
    ShellResult<bool> is_window_minimized_impl(const std::string& label) const override;
    ShellResult<std::string> webview_url_impl(const std::string& label) const override;
    ShellResult<void> emit_to_webview_impl(const std::string& label, const std::string& event,
                                           const std::string& payload) override;
    void run_on_main_thread_impl(std::function<void()> work) override;
    bool on_main_thread_impl() const override;
    std::vector<std::string> process_arguments_impl() const override {
        return read_process_arguments();
    }
    std::vector<std::string> page_origins_impl() const override { return served_page_origins(); }

    // Returns null for an unknown label; used by webview_of.
    WebKitWebView* webview(std::string_view label) const;

  private:
    // Facts that the main-thread signal handlers copy out, so other threads can read them under
    // m_mutex without calling GTK.
    struct Cached {
        // Starts as the resolved entry address and is then updated by notify::uri.
        std::string url;
        bool focused = false;
        bool minimized = false;
    };

    void on_startup();
    int on_command_line(GApplicationCommandLine* command_line);
    void on_shutdown();
    void setup_web_context();

    ShellResult<Window> build_window_on_main(WebviewWindowBuilder builder);
    void apply_message(WindowRecord& record, const WindowMessage& message);
    WindowRecord* record(std::string_view label) const;
    void save_window_state(WindowRecord& record, bool write_file);
    void track_geometry(WindowRecord& record);
    void forget_window(WindowRecord* record);

    // Signal handlers.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                      gpointer data);
    WebKitWebView* automation_view() const;
    std::optional<DownloadSource> download_source(WebKitWebView* view) const;
    static gboolean on_page_call(WebKitUserContentManager* manager, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data);
    static void on_title(GObject* view, GParamSpec* spec, gpointer data);
    static void on_uri(GObject* view, GParamSpec* spec, gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer data);
    static void on_active(GObject* window, GParamSpec* spec, gpointer data);
    static gboolean on_window_state(GtkWidget* window, GdkEventWindowState* event, gpointer data);
    static gboolean on_configure(GtkWidget* window, GdkEventConfigure* event, gpointer data);
    static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer data);
    static void on_destroy(GtkWidget* window, gpointer data);
    static void on_menu_item(GtkMenuItem* item, gpointer data);

    std::string m_identifier;
    // Set in run_impl; the signal handlers dereference it, so it must be set before the loop runs.
    AppCore* m_core = nullptr;
    GObjectPtr<GtkApplication> m_app;
    GObjectPtr<WebKitWebContext> m_web_context;
    // A default-constructed id matches no thread, so before run_impl every caller counts as not on
    // the main thread and its work is posted.
    std::thread::id m_main_thread;
    // Set when the core fails to start inside startup; run_impl returns it once the loop has
    // ended.
    std::optional<ShellError> m_start_error;
    int m_exit_status = 0;
    // When true, run_impl returns m_exit_status instead of the loop's own status.
    bool m_exit_requested = false;
    // Read after the loop ends, where it makes run_impl exec the program again.
    bool m_restart = false;
    // Taken from the arguments. It turns on WebKit automation for the context and marks each view
    // as controlled by automation.
    bool m_automation = false;
    // Source of WindowRecord::order; it only grows.
    std::uint64_t m_next_order = 0;

    // Records are created and destroyed on the main thread; the label index and the
    // cached facts are read from any thread under the mutex.
    mutable std::mutex m_mutex;
    // Owns the records. std::less<> lets string_view labels look up entries without building a
    // string.
    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> m_windows;
    // Has the same keys as m_windows: build_window_on_main fills both together, and forget_window
    // erases both together.
    std::map<std::string, Cached, std::less<>> m_cache;
};

// ---------------------------------------------------------------------------------------
// Event loop and single instance

ShellResult<int> GtkShell::run_impl(AppCore& core) {
    // Recorded first, so work done from the signal handlers connected below counts as on the main
    // thread.
    m_core = &core;
    m_main_thread = std::this_thread::get_id();
    const ShellContext& context = core.context();
    // Checked before any GTK object exists, so a bad identifier comes back as an error from this
    // call.
    if (!g_application_id_is_valid(m_identifier.c_str())) {
        return base::Unexpected(
            ShellError{"\"" + m_identifier + "\" is not a valid application identifier"});
    }
    m_automation = automation_requested(context.arguments);
    // X11 first: global shortcuts grab keys on the X root window (XWayland on Wayland).
    gdk_set_allowed_backends("x11,*");

    // With HANDLES_COMMAND_LINE, this start and every forwarded second start arrive through the
    // command-line signal. NON_UNIQUE, added when the single-instance plugin is absent, lets every
    // start run on its own.
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!core.has_plugin(k_single_instance_plugin)) {
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
    m_app = GObjectPtr<GtkApplication>(gtk_application_new(m_identifier.c_str(), flags));
    // Emitted before the default registration, which then finds the application registered.
    g_signal_connect(m_app.get(), "handle-local-options",
                     G_CALLBACK(+[](GApplication* app, GVariantDict*, gpointer) -> gint {
                         // Returning -1 lets startup go on. Any other value ends this process with
                         // that status.
                         return register_instance(app);
                     }),
                     nullptr);
    g_signal_connect(m_app.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                         guarded_void("startup",
                                      [&] { static_cast<GtkShell*>(data)->on_startup(); });
                     }),
                     this);
    g_signal_connect(
        m_app.get(), "command-line",
        G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer data) -> int {
            return guarded("command line", 0,
                           [&] { return static_cast<GtkShell*>(data)->on_command_line(line); });
        }),
        this);
    g_signal_connect(m_app.get(), "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                         guarded_void("shutdown",
                                      [&] { static_cast<GtkShell*>(data)->on_shutdown(); });
                     }),
                     this);

    // GApplication expects argv[0], so an empty list gets a placeholder. argv points into
    // `arguments`, which must outlive g_application_run, and it ends with a null as a C argv does.
    std::vector<std::string> arguments = context.arguments;
    if (arguments.empty()) {
        arguments.push_back("quorvanta");
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Blocks until the application quits; startup, command-line and shutdown all run inside this
    // call.
    const int status = g_application_run(G_APPLICATION(m_app.get()),
                                         static_cast<int>(arguments.size()), argv.data());

    // Released only after shutdown has destroyed every window.
    m_app.reset();
    m_web_context.reset();
    if (m_start_error) {
        return base::Unexpected(*m_start_error);
    }
    if (m_restart) {
        // The D-Bus name goes with this process's connection, so the new image becomes
        // the primary instance.
        const std::vector<std::string> again = core.context().arguments;
        // These pointers point into `again`, which stays alive across execv.
        std::vector<char*> exec_argv;
        for (const std::string& argument : again) {
            exec_argv.push_back(const_cast<char*>(argument.c_str()));
        }
        exec_argv.push_back(nullptr);
        // Inside an AppImage the running file is the old image's mounted copy: start the
        // image file itself, which an update has replaced.
        const char* appimage = std::getenv("APPIMAGE");
        // execv returns only when it fails; on success the new image replaces this process and
        // nothing below runs.
        execv(appimage != nullptr && *appimage != '\0' ? appimage : "/proc/self/exe",
              exec_argv.data());
        return base::Unexpected(ShellError{"the program could not be started again"});
    }
    // A requested exit decides the status. Otherwise, for example when register_instance refused
    // the start, g_application_run's own status is returned.
    return m_exit_requested ? m_exit_status : status;
}

// Runs in the primary instance before its first command-line signal. The web context must exist
// before the core starts, because windows built during start need it.
void GtkShell::on_startup() {
    setup_web_context();
    // Runs until the command-line handler has run for the first start, then windows keep
    // the application alive.
    g_application_hold(G_APPLICATION(m_app.get()));
    if (m_core->has_plugin(k_single_instance_plugin) &&
        g_application_get_dbus_connection(G_APPLICATION(m_app.get())) == nullptr) {
        // Without a session bus GApplication quietly runs every start as the first one.
        std::fprintf(stderr,
                     "quorvanta: no D-Bus session bus; a second start will not find this one\n");
    }
    // A session that ends, or a user who stops the program, asks with a signal: end
    // through the normal shutdown, which saves the windows' state.
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        // Each handler returns CONTINUE, so a repeated signal asks again. GLib dispatches the
        // source on the main context, where exit_impl runs its work at once.
        g_unix_signal_add(
            signal_number,
            [](gpointer data) -> gboolean {
                static_cast<GtkShell*>(data)->exit_impl(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    // If the core fails to start, the error is kept and the loop is asked to quit; shutdown still
    // runs before run_impl returns the error.
    ShellResult<void> started = m_core->start();
    if (!started) {
        m_start_error = started.error();
        g_application_quit(G_APPLICATION(m_app.get()));
    }
}

// A local command line is the first start: it only drops the hold taken in startup. A remote one
// is a second start forwarded over the bus, and its arguments and working directory go to the
// core.
int GtkShell::on_command_line(GApplicationCommandLine* command_line) {
    if (!g_application_command_line_get_is_remote(command_line)) {
        // The first start: its own arguments were recorded by the services at setup.
        g_application_release(G_APPLICATION(m_app.get()));
        return 0;
    }
    int argc = 0;
    // GStrvPtr frees the vector; argc counts its entries.
    GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv.get()[i]);
    }
    const char* cwd = g_application_command_line_get_cwd(command_line);
    // A remote start with no working directory passes an empty string. The 0 returned below
    // becomes the exit status of that remote process.
    m_core->handle_second_instance(arguments, cwd != nullptr ? cwd : "");
    return 0;
}

void GtkShell::on_shutdown() {
    // The widgets are collected under the lock first. Each record is then looked up again by its
    // widget before saving, so the lock is never held during a save.
    std::vector<GtkWidget*> windows;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [label, record] : m_windows) {
            windows.push_back(record->window);
        }
    }
    for (GtkWidget* window : windows) {
        if (WindowRecord* found = [&]() -> WindowRecord* {
                std::lock_guard lock(m_mutex);
                for (auto& [label, record] : m_windows) {
                    if (record->window == window)
                        return record.get();
                }
                return nullptr;
            }()) {
            save_window_state(*found, false);
        }
    }
    // The saves above only update the store in memory (write_file false), and the file is written
    // once here; it is skipped when no window was open.
    if (WindowStateStore* store = m_core->window_state(); store != nullptr && !windows.empty()) {
        (void)store->save();
    }
    // Destroying a window runs on_destroy, which erases its record, so this loop works on the
    // copied widget list rather than on m_windows.
    for (GtkWidget* window : windows) {
        gtk_widget_destroy(window);
    }
}

// Callable from any thread or from a signal source; the flags are set and the quit is issued on
// the main thread. Once run_impl has reset m_app, only the flags change.
void GtkShell::exit_impl(int status) {
    run_on_main_thread_impl([this, status] {
        m_exit_requested = true;
        m_exit_status = status;
        if (m_app) {
            g_application_quit(G_APPLICATION(m_app.get()));
        }
    });
}

void GtkShell::restart_impl() {
    // Only sets the flag and quits; run_impl does the exec after the loop has returned.
    run_on_main_thread_impl([this] {
        m_restart = true;
        if (m_app) {
            g_application_quit(G_APPLICATION(m_app.get()));
        }
    });
}

// Empty work is dropped. On the main thread the work runs at once, inside the caller's stack; from
// any other thread it is queued to the default context.
void GtkShell::run_on_main_thread_impl(std::function<void()> work) {
    if (!work) {
        return;
    }
    if (on_main_thread_impl()) {
        work();
    } else {
        post_to_main(std::move(work));
    }
}

bool GtkShell::on_main_thread_impl() const {
    return std::this_thread::get_id() == m_main_thread;
}

// ---------------------------------------------------------------------------------------
// The program's page origin

void GtkShell::setup_web_context() {
    // One web process serves each view for good: the guard module is told of a view's
    // loads in the process that holds its page, which a swap on a cross-site navigation
    // would leave behind (off by default; set so it stays off).
    m_web_context = GObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr)));
    // When no directory is found, no extensions directory is set and only a warning is printed.
    if (const std::optional<std::string> guard = web_guard_directory()) {
        webkit_web_context_set_web_extensions_directory(m_web_context.get(), guard->c_str());
    } else {
        std::fprintf(stderr,
                     "quorvanta: the web guard module was not found; frames inside a page "
                     "are judged as loads of the page\n");
    }
    if (m_automation) {
        // A test's web driver asked for it (test builds only); the session then drives
        // the existing windows.
        webkit_web_context_set_automation_allowed(m_web_context.get(), TRUE);
        g_signal_connect(m_web_context.get(), "automation-started",
                         G_CALLBACK(&GtkShell::on_automation_started), this);
    }
    apply_web_test_overrides(m_web_context.get());
    // A download finds its window and handler through download_source, which matches the view
    // under the lock.
    connect_downloads(m_web_context.get(),
                      [this](WebKitWebView* view) { return download_source(view); });
    // The program's own scheme is served by on_scheme_request. Registered as secure and
    // CORS-enabled, its pages count as secure contexts and can take part in CORS requests.
    const std::string scheme(k_page_scheme);
    webkit_web_context_register_uri_scheme(m_web_context.get(), scheme.c_str(),
                                           &GtkShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer data) {
    // The application info names the program in the session; this function drops its reference
    // once the session has taken one.
    auto* shell = static_cast<GtkShell*>(data);
    guarded_void("automation", [&] {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, shell->m_core->context().product_name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // Each create-web-view request gets an existing view and never a new one; it gets null
        // when no window exists.
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer user) -> WebKitWebView* {
                             return guarded(
                                 "automation view", static_cast<WebKitWebView*>(nullptr),
                                 [&] { return static_cast<GtkShell*>(user)->automation_view(); });
                         }),
                         shell);
    });
}

WebKitWebView* GtkShell::automation_view() const {
    std::lock_guard lock(m_mutex);
    // The session drives the window it is given: the first one built.
    WebKitWebView* first = nullptr;
    // Starting at UINT64_MAX means any record's order is lower; with no records the result stays
    // null.
    std::uint64_t first_order = UINT64_MAX;
    for (const auto& [label, rec] : m_windows) {
        if (rec->order < first_order) {
            first_order = rec->order;
            first = rec->view;
        }
    }
    return first;
}

std::optional<DownloadSource> GtkShell::download_source(WebKitWebView* view) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [label, rec] : m_windows) {
        if (rec->view == view) {
            // Built under the lock; a view that no record holds gives nullopt.
            return DownloadSource{GTK_WINDOW(rec->window), rec->builder.on_download,
                                  rec->committed_url};
        }
    }
    return std::nullopt;
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    guarded_void("page request", [&] {
        // Starts as a 404. It is sent as is when the URI does not parse, names another host,
        // carries an explicit port, or no page source is set.
        PageResponse response;
        response.status = 404;
        response.content_type = "text/plain; charset=utf-8";
        response.body = "Not found";

        GErrorPtr error;
        GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED,
                                error.out());
        if (uri != nullptr) {
            const char* host = g_uri_get_host(uri);
            // g_uri_get_port gives -1 when the URI names no port, so a URI with host k_page_host
            // and port 8080 is not treated as ours.
            const bool ours = host != nullptr && std::string_view(host) == k_page_host &&
                              g_uri_get_port(uri) == -1;
            const PageSource& pages = shell->m_core->context().pages;
            if (ours && pages) {
                // With G_URI_FLAGS_ENCODED, the path reaches the page source still
                // percent-encoded.
                const char* path = g_uri_get_path(uri);
                try {
                    response = pages(path != nullptr ? path : "");
                } catch (const std::exception& failure) {
                    std::fprintf(stderr, "quorvanta: page source failed: %s\n", failure.what());
                    // A page source that throws becomes a 500 with a plain-text body and no extra
                    // headers.
                    response = PageResponse{500, "text/plain; charset=utf-8", {}, "Server error"};
                }
            }
            g_uri_unref(uri);
        }

        // g_bytes_new copies the body, so the stream no longer depends on `response`.
        GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
        GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(
            stream.get(), static_cast<gint64>(response.body.size())));
        webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                              nullptr);
        if (!response.content_type.empty()) {
            webkit_uri_scheme_response_set_content_type(answer.get(),
                                                        response.content_type.c_str());
        }
        // Headers are appended one by one, so a name given twice goes out twice.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes it
        webkit_uri_scheme_request_finish_with_response(request, answer.get());
    });
}

// ---------------------------------------------------------------------------------------
// Page-to-host calls

gboolean GtkShell::on_page_call(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
    // The user data is the window's record, connected in build_window_on_main. The handler always
    // returns TRUE, so WebKit waits for the reply given later through `answer`.
    auto* record = static_cast<WindowRecord*>(data);
    return guarded("page call", TRUE, [&]() -> gboolean {
        GtkShell* shell = record->shell;
        // The reply may come later and from any thread; it is answered on the main thread
        // with a string of JSON that the bridge parses.
        webkit_script_message_reply_ref(reply);
        auto context = GObjectPtr<JSCContext>::ref(jsc_value_get_context(value));
        auto shared =
            std::make_shared<std::pair<WebKitScriptMessageReply*, GObjectPtr<JSCContext>>>(
                reply, std::move(context));
        // `answer` may be called from any thread. It only posts, so every WebKit reply call runs
        // on the main thread.
        auto answer = [shared](CommandResult result) {
            post_to_main([shared, result = std::move(result)] {
                WebKitScriptMessageReply* target = shared->first;
                if (result) {
                    // Dumped compact, with invalid UTF-8 replaced rather than thrown; the bridge
                    // script JSON.parses this string.
                    const std::string text = result.value().dump(
                        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                    GObjectPtr<JSCValue> reply_value(
                        jsc_value_new_string(shared->second.get(), text.c_str()));
                    webkit_script_message_reply_return_value(target, reply_value.get());
                } else {
                    webkit_script_message_reply_return_error_message(target,
                                                                     result.error().c_str());
                }
                webkit_script_message_reply_unref(target);
            });
        };

        GCharPtr text(jsc_value_to_string(value));
        // Parsed without exceptions: bad text gives a discarded value, which is not an object and
        // so fails the check below.
        const nlohmann::json message = nlohmann::json::parse(text.view(), nullptr, false);
        // The bridge always sends a string command and a string origin. Anything else, e.g.
        // {"command":1}, is answered with an error under the command name (unreadable).
        if (!message.is_object() || !message.contains("command") ||
            !message["command"].is_string() || !message.contains("origin") ||
            !message["origin"].is_string()) {
            CommandReply(std::string("(unreadable)"), answer)
                .send(base::Unexpected(std::string("the call could not be read")));
            return TRUE;
        }
        const std::string command = message["command"].get<std::string>();
        // The top page is the view's current URI, read here on the main thread. The frame's origin
        // comes from the bridge, which reads location.origin in its own world.
        const char* top_page = webkit_web_view_get_uri(record->view);
        // Missing args become an empty object, the same as the page script sends for undefined.
        nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
        shell->m_core->handle_page_call(
            PageCall{record->label, record->label, message["origin"].get<std::string>(),
                     top_page != nullptr ? top_page : "", command, std::move(args)},
            CommandReply(command, answer));
        return TRUE;
    });
}

ShellResult<void> GtkShell::emit_to_webview_impl(const std::string& label, const std::string& event,
                                                 const std::string& payload) {
    if (!has_window_impl(label)) {
        return base::Unexpected(no_such_window(label));
    }
    // Checked first on the calling thread, so an event that no page listens for builds no script.
    // It is checked again on the main loop below.
    if (m_core == nullptr || !m_core->page_listens(label, event)) {
        return {};  // the page has no listener for it: nothing to deliver
    }
    // The payload is taken as JSON already serialized: for event tick and payload {"n":1}, message
    // is {"event":"tick"}, and dropping its last brace and appending gives
    // {"event":"tick","payload":{"n":1}}.
    const std::string message = nlohmann::json{{"event", event}}.dump();
    // {"event":…} with the payload spliced in, so the payload is not parsed again here.
    std::string detail = message.substr(0, message.size() - 1) + ",\"payload\":" + payload + "}";
    // The detail is encoded once more as a JSON string literal, so __quorvantaDeliver receives it
    // as text, which the page script parses. It runs in the bridge world, where that function is
    // defined.
    const std::string script =
        "window.__quorvantaDeliver && window.__quorvantaDeliver(" +
        nlohmann::json(detail).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        ");";
    run_on_main_thread_impl([this, label, event, script] {
        // Asked again on the main loop: a page committed since then (say, the service's
        // page after a navigation) has no listener yet and gets nothing.
        if (!m_core->page_listens(label, event)) {
            return;
        }
        // The window may have closed between the post and now, in which case nothing is sent.
        if (WindowRecord* found = record(label)) {
            webkit_web_view_evaluate_javascript(found->view, script.c_str(),
                                                static_cast<gssize>(script.size()), k_bridge_world,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    });
    return {};
}

// ---------------------------------------------------------------------------------------
// Windows

WindowRecord* GtkShell::record(std::string_view label) const {
    // Returns null for an unknown label; the pointer is used after the lock is released.
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

WebKitWebView* GtkShell::webview(std::string_view label) const {
    WindowRecord* found = record(label);
    return found != nullptr ? found->view : nullptr;
}

bool GtkShell::has_window_impl(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    return m_windows.find(label) != m_windows.end();
}

std::vector<std::string> GtkShell::window_labels_impl() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, record] : m_windows) {
        labels.push_back(label);
    }
    return labels;
}

ShellResult<Window> GtkShell::build_window_impl(AppCore&, WebviewWindowBuilder builder) {
    if (on_main_thread_impl()) {
        return build_window_on_main(std::move(builder));
    }
    // From another thread, the build is posted and this thread waits on a future. The promise is
    // shared, so the posted job can still set it after a timed-out wait has returned.
    auto promise = std::make_shared<std::promise<ShellResult<Window>>>();
    std::future<ShellResult<Window>> future = promise->get_future();
    post_to_main([this, promise, builder = std::move(builder)]() mutable {
        promise->set_value(build_window_on_main(std::move(builder)));
    });
    // After 30 seconds the caller gets an error, while the posted build may still run later and
    // create the window.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        return base::Unexpected(ShellError{"the event loop did not build the window in time"});
    }
    return future.get();
}

ShellResult<Window> GtkShell::build_window_on_main(WebviewWindowBuilder builder) {
    // Before startup, or after run_impl has reset m_app, there is no application or web context to
    // build into.
    if (!m_app || !m_web_context) {
        return base::Unexpected(ShellError{"the application is not running"});
    }
    const std::string label = builder.config.label;
    // Labels are unique, so a duplicate is refused before any widget exists.
    if (has_window_impl(label)) {
        return base::Unexpected(ShellError{"a window labelled \"" + label + "\" already exists"});
    }
    const WindowConfig& config = builder.config;

    auto owned = std::make_unique<WindowRecord>();
    WindowRecord* rec = owned.get();
    rec->shell = this;
    rec->label = label;
    // Orders start at 0 and only grow, so the first window built has the lowest one.
    rec->order = m_next_order++;

    // The web view with the page-to-host bridge and the services' page scripts.
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The detailed signal name limits the handler to messages posted to the k_message_handler
    // name.
    const std::string handler_signal =
        std::string("script-message-with-reply-received::") + k_message_handler;
    g_signal_connect(content.get(), handler_signal.c_str(), G_CALLBACK(&GtkShell::on_page_call),
                     rec);
    // The handler is registered only in the bridge world, so the page world has no handle to it. A
    // failure returns before the record is stored, and the unique_ptr frees it.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content.get(), k_message_handler, k_bridge_world)) {
        return base::Unexpected(ShellError{"the page-to-host channel could not be registered"});
    }
    // Scripts are injected at document start in every frame. A null world puts a script in the
    // page's own world.
    const auto add_script = [&](std::string_view source, const char* world) {
        const std::string text(source);
        WebKitUserScript* script =
            world != nullptr
                ? webkit_user_script_new_for_world(
                      text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                         nullptr);
        if (script == nullptr) {
            return;
        }
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    };
    // The bridge goes into the isolated world and the quorvantaIpc script into the page world; the
    // two meet only through DOM events.
    add_script(k_bridge_script, k_bridge_world);
    add_script(k_page_ipc_script, nullptr);
    add_test_page_scripts(content.get(), k_page_scheme, k_bridge_world);
    // The core's page scripts also go into the page world.
    for (const std::string& script : m_core->page_scripts()) {
        add_script(script, nullptr);
    }

    // Every view uses the one web context, so all windows share its process setting, the page
    // scheme and the website data.
    GtkWidget* view_widget = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(), "user-content-manager",
        content.get(), "is-controlled-by-automation", m_automation ? TRUE : FALSE, nullptr));
    rec->view = WEBKIT_WEB_VIEW(view_widget);
    WebKitSettings* settings = webkit_web_view_get_settings(rec->view);
    // Pages may call window.open without a user gesture; developer tools are turned off.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (config.user_agent) {
        webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    }
    // The policy lives inside the record, whose address stays fixed, and connect_view_policy is
    // handed that address.
    rec->policy.on_navigation = builder.on_navigation;
    rec->policy.on_preview = builder.on_navigation_preview;
    rec->policy.on_new_window = builder.on_new_window;
    connect_view_policy(rec->view, &rec->policy);
    g_signal_connect(rec->view, "notify::title", G_CALLBACK(&GtkShell::on_title), rec);
    g_signal_connect(rec->view, "notify::uri", G_CALLBACK(&GtkShell::on_uri), rec);
    g_signal_connect(rec->view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), rec);
    g_signal_connect(rec->view, "web-process-terminated",
                     G_CALLBACK(&GtkShell::on_web_process_terminated), rec);
    connect_script_dialogs(rec->view);

    // The window.
    GtkWidget* window = gtk_application_window_new(m_app.get());
    rec->window = window;
    // An empty configured title falls back to the product name.
    const std::string title = !config.title.empty() ? config.title : m_core->context().product_name;
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    set_window_icon(GTK_WINDOW(window), m_core->context().window_icon);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focus);

    // A hint is enabled only for bounds that are set. A minimum width alone sets a minimum height
    // of 0, and a missing maximum side becomes G_MAXSHORT: max_width 800 alone gives 800 by 32767.
    GdkGeometry hints{};
    int hint_mask = 0;
    if (config.min_width || config.min_height) {
        hints.min_width = static_cast<int>(config.min_width.value_or(0));
        hints.min_height = static_cast<int>(config.min_height.value_or(0));
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
        hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask != 0) {
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                      static_cast<GdkWindowHints>(hint_mask));
    }

    // Size and position: the saved state replaces the entry's.
    WindowGeometry geometry{0, 0, static_cast<int>(config.width), static_cast<int>(config.height),
                            config.maximized};
    // Explicit coordinates place the window only when both x and y are given.
    bool place = config.x.has_value() && config.y.has_value();
    if (place) {
        geometry.x = static_cast<int>(*config.x);
        geometry.y = static_cast<int>(*config.y);
    }
    bool center = config.center;
    WindowStateStore* store = m_core->window_state();
    // A saved entry for the label overrides the config piece by piece, as far as the store's flags
    // allow: size, position and maximized each have their own flag.
    if (store != nullptr) {
        if (std::optional<WindowGeometry> saved = store->saved(label)) {
            const std::uint32_t flags = store->flags();
            if ((flags & k_state_size) != 0) {
                geometry.width = saved->width;
                geometry.height = saved->height;
            }
            if ((flags & k_state_position) != 0) {
                // The saved position is checked against the monitors present now. bring_on_screen
                // may also change the size, and the size it returns is taken.
                std::vector<ScreenRect> monitors;
                GdkDisplay* display = gdk_display_get_default();
                for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display);
                     ++i) {
                    GdkRectangle area{};
                    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
                    monitors.push_back(ScreenRect{area.x, area.y, area.width, area.height});
                }
                const WindowGeometry on_screen = bring_on_screen(
                    WindowGeometry{saved->x, saved->y, geometry.width, geometry.height, false},
                    monitors);
                geometry.x = on_screen.x;
                geometry.y = on_screen.y;
                geometry.width = on_screen.width;
                geometry.height = on_screen.height;
                place = true;
                // A restored position always wins over centering.
                center = false;
            }
            if ((flags & k_state_maximized) != 0) {
                geometry.maximized = saved->maximized;
            }
        }
    }
    // A default size only applies when the window is first shown.
    gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
    if (place) {
        gtk_window_move(GTK_WINDOW(window), geometry.x, geometry.y);
    } else if (center) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
    // The unmaximized geometry starts as this start's size and position; track_geometry refreshes
    // it from configure events.
    rec->normal_geometry = geometry;
    rec->normal_geometry.maximized = false;
    // Maximize and fullscreen are requested before the window is shown; GTK applies them when it
    // maps.
    if (geometry.maximized) {
        gtk_window_maximize(GTK_WINDOW(window));
    }
    if (config.fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window));
    }

    // The menu bar: top-level items that act when clicked.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // No menu, or an empty one, adds neither a bar nor an accelerator group.
    if (builder.menu && !builder.menu->items.empty()) {
        GtkWidget* bar = gtk_menu_bar_new();
        rec->accelerators = GObjectPtr<GtkAccelGroup>(gtk_accel_group_new());
        gtk_window_add_accel_group(GTK_WINDOW(window), rec->accelerators.get());
        for (const MenuItem& item : builder.menu->items) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            // Each item carries its id as object data, freed with the widget; on_menu_item reads
            // it back.
            g_object_set_data_full(G_OBJECT(widget), "quorvanta-menu-id", g_strdup(item.id.c_str()),
                                   g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(&GtkShell::on_menu_item), this);
            if (item.accelerator) {
                // An accelerator that does not parse, or whose key has no keyval, leaves the item
                // without a shortcut.
                if (std::optional<Accelerator> parsed = parse_accelerator(*item.accelerator)) {
                    int mods = 0;
                    mods |= parsed->control ? GDK_CONTROL_MASK : 0;
                    mods |= parsed->alt ? GDK_MOD1_MASK : 0;
                    mods |= parsed->shift ? GDK_SHIFT_MASK : 0;
                    mods |= parsed->super ? GDK_SUPER_MASK : 0;
                    const guint key = accelerator_keyval(parsed->key);
                    // Both 0 and VoidSymbol mean that no keyval was found for the name.
                    if (key != 0 && key != GDK_KEY_VoidSymbol) {
                        gtk_widget_add_accelerator(widget, "activate", rec->accelerators.get(), key,
                                                   static_cast<GdkModifierType>(mods),
                                                   GTK_ACCEL_VISIBLE);
                    }
                }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), widget);
        }
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    }
    // The view takes all the space left below the bar.
    gtk_box_pack_start(GTK_BOX(box), view_widget, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    // Every window handler gets the record as user data, and on_destroy disconnects them by that
    // pointer.
    g_signal_connect(window, "notify::is-active", G_CALLBACK(&GtkShell::on_active), rec);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), rec);
    g_signal_connect(window, "configure-event", G_CALLBACK(&GtkShell::on_configure), rec);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), rec);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroy), rec);

    // The record enters the maps only after every step that can fail, and before the load starts,
    // so notify::uri finds its cache entry.
    const std::string url = resolve_page_url(config.url);
    // From here `builder` is moved-from and `config` refers into it, so later reads go through
    // rec->builder.
    rec->builder = std::move(builder);
    {
        std::lock_guard lock(m_mutex);
        m_windows.emplace(label, std::move(owned));
        m_cache[label] = Cached{url, false, false};
    }
    webkit_web_view_load_uri(rec->view, url.c_str());
    // A hidden window still has its contents shown, so a later Show message, which shows only the
    // window, reveals it complete.
    if (rec->builder.config.visible) {
        gtk_widget_show_all(window);
        if (rec->builder.config.focus) {
            // Focus is taken only when the window is visible and its config asks for it.
            gtk_window_present(GTK_WINDOW(window));
        }
    } else {
        gtk_widget_show_all(box);
    }
    return Window{label};
}

// The record is removed only if the map still holds this very pointer under its label. It is freed
// when `owned` goes out of scope, outside the lock.
void GtkShell::forget_window(WindowRecord* rec) {
    std::unique_ptr<WindowRecord> owned;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_windows.find(rec->label);
        if (found != m_windows.end() && found->second.get() == rec) {
            owned = std::move(found->second);
            m_windows.erase(found);
            m_cache.erase(rec->label);
        }
    }
    if (m_core != nullptr) {
        // The page listeners of the label are cleared even when no record was removed.
        m_core->clear_page_listeners(rec->label);
    }
    // `owned` goes here; GTK has already dropped the widgets.
}

ShellResult<void> GtkShell::post_window_message_impl(const std::string& label,
                                                     WindowMessage message) {
    // The label is checked now and again on the main thread, because the window may close in
    // between; a miss the second time is silent.
    if (!has_window_impl(label)) {
        return base::Unexpected(no_such_window(label));
    }
    run_on_main_thread_impl([this, label, message = std::move(message)] {
        if (WindowRecord* found = record(label)) {
            apply_message(*found, message);
        }
    });
    return {};
}

void GtkShell::apply_message(WindowRecord& rec, const WindowMessage& message) {
    GtkWindow* window = GTK_WINDOW(rec.window);
    // Message kinds not handled below do nothing here.
    std::visit(
        [&](const auto& command) {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, window_message::Unminimize>) {
                gtk_window_deiconify(window);
            } else if constexpr (std::is_same_v<T, window_message::Show>) {
                gtk_widget_show(rec.window);
            } else if constexpr (std::is_same_v<T, window_message::SetFocus>) {
                // GTK would stamp the request with the program's last input, which is older
                // than the focus change to the program in front (a game): the X server, and a
                // window manager's focus-stealing rule, refuse it. The server's time now is
                // that of this request (a hotkey press, a second start).
                guint32 time = GDK_CURRENT_TIME;
                // The server time is read only for an X11 window; any other backend keeps
                // GDK_CURRENT_TIME.
                GdkWindow* gdk_window = gtk_widget_get_window(rec.window);
                if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
                    time = gdk_x11_get_server_time(gdk_window);
                }
                gtk_window_present_with_time(window, time);
            } else if constexpr (std::is_same_v<T, window_message::SetTitle>) {
                gtk_window_set_title(window, command.title.c_str());
            } else if constexpr (std::is_same_v<T, window_message::RequestAttention>) {
                // X11 has one urgency hint for both kinds; it clears when the window is
                // activated.
                gtk_window_set_urgency_hint(window, TRUE);
            } else if constexpr (std::is_same_v<T, window_message::Navigate>) {
                webkit_web_view_load_uri(rec.view, command.url.c_str());
            } else if constexpr (std::is_same_v<T, window_message::Reload>) {
                webkit_web_view_reload(rec.view);
            } else if constexpr (std::is_same_v<T, window_message::ClearBrowsingData>) {
                WebKitWebsiteDataManager* data =
                    webkit_web_context_get_website_data_manager(m_web_context.get());
                // Clears all website data of the shared context, so every window's data goes, not
                // just this one's; a timespan of 0 means all of it.
                webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
                                                  nullptr, nullptr);
            }
        },
        message);
}

// Answered from the cache under the lock, so any thread may ask without calling GTK.
ShellResult<bool> GtkShell::is_window_focused_impl(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_cache.find(label);
    if (found == m_cache.end()) {
        return base::Unexpected(no_such_window(label));
    }
    return found->second.focused;
}

ShellResult<bool> GtkShell::is_window_minimized_impl(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_cache.find(label);
    if (found == m_cache.end()) {
        return base::Unexpected(no_such_window(label));
    }
    return found->second.minimized;
}

ShellResult<std::string> GtkShell::webview_url_impl(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_cache.find(label);
    if (found == m_cache.end()) {
        return base::Unexpected(no_such_window(label));
    }
    // An empty address, which notify::uri stores when the view reports none, is an error rather
    // than an empty string.
    if (found->second.url.empty()) {
        return base::Unexpected(ShellError{"the web view has no address yet"});
    }
    return found->second.url;
}

// ---------------------------------------------------------------------------------------
// Window state

void GtkShell::track_geometry(WindowRecord& rec) {
    // Skipped while maximized, so the stored geometry stays the one to restore to. Also skipped
    // before the window is realized, when GTK has no real position yet.
    if (rec.maximized || !gtk_widget_get_realized(rec.window)) {
        return;
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gtk_window_get_position(GTK_WINDOW(rec.window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(rec.window), &width, &height);
    rec.normal_geometry = WindowGeometry{x, y, width, height, false};
}

// Combines the last normal geometry with the current maximized flag: a window maximized from 800
// by 600 at (10, 20) is stored as 800 by 600 at (10, 20), maximized. With write_file false, only
// the store in memory changes.
void GtkShell::save_window_state(WindowRecord& rec, bool write_file) {
    WindowStateStore* store = m_core != nullptr ? m_core->window_state() : nullptr;
    if (store == nullptr) {
        return;
    }
    track_geometry(rec);
    WindowGeometry geometry = rec.normal_geometry;
    geometry.maximized = rec.maximized;
    store->update(rec.label, geometry);
    if (write_file) {
        // A failed write is logged and otherwise ignored.
        if (ShellResult<void> saved = store->save(); !saved) {
            std::fprintf(stderr, "quorvanta: window state not saved: %s\n",
                         saved.error().message.c_str());
        }
    }
}

// ---------------------------------------------------------------------------------------
// Signal handlers

void GtkShell::on_title(GObject*, GParamSpec*, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("title", [&] {
        const char* title = webkit_web_view_get_title(rec->view);
        // The handler is copied before the call; the title is empty when WebKit has none.
        if (const DocumentTitleHandler handler = rec->builder.on_document_title_changed) {
            handler(Window{rec->label}, title != nullptr ? title : "");
        }
    });
}

void GtkShell::on_uri(GObject*, GParamSpec*, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("address", [&] {
        const char* uri = webkit_web_view_get_uri(rec->view);
        // Only the cache changes here; committed_url changes only when a load is committed.
        std::lock_guard lock(rec->shell->m_mutex);
        const auto found = rec->shell->m_cache.find(rec->label);
        if (found != rec->shell->m_cache.end()) {
            found->second.url = uri != nullptr ? uri : "";
        }
    });
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("load", [&] {
        // Only the commit counts. The URI read at commit is what download_source and the
        // page-process-ended handler later report.
        if (event == WEBKIT_LOAD_COMMITTED) {
            // A new document: the old one's listeners are gone with it.
            rec->shell->m_core->clear_page_listeners(rec->label);
            const char* uri = webkit_web_view_get_uri(rec->view);
            rec->committed_url = uri != nullptr ? uri : "";
        }
    });
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("page process", [&] {
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
            return;  // the shell ended it itself
        }
        // The page's document is gone, and its listeners with it.
        rec->shell->m_core->clear_page_listeners(rec->label);
        if (!rec->builder.on_page_process_ended) {
            return;
        }
        // Outside the engine's signal: the handler may load the view again. The view's
        // address went with its process; the last committed one is the page it showed.
        GtkShell* shell = rec->shell;
        // The label and address are captured by value. The record is looked up again on the main
        // loop, and nothing happens if the window has closed or the handler is gone.
        post_to_main([shell, label = rec->label, url = rec->committed_url] {
            WindowRecord* found = shell->record(label);
            if (found != nullptr && found->builder.on_page_process_ended) {
                const PageProcessEndedHandler handler = found->builder.on_page_process_ended;
                handler(Window{label}, url);
            }
        });
    });
}

void GtkShell::on_active(GObject*, GParamSpec*, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("focus", [&] {
        const bool active = gtk_window_is_active(GTK_WINDOW(rec->window));
        if (active) {
            // Activation clears any urgency set by RequestAttention.
            gtk_window_set_urgency_hint(GTK_WINDOW(rec->window), FALSE);
        }
        std::lock_guard lock(rec->shell->m_mutex);
        const auto found = rec->shell->m_cache.find(rec->label);
        if (found != rec->shell->m_cache.end()) {
            found->second.focused = active;
        }
    });
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    return guarded("window state", FALSE, [&]() -> gboolean {
        // new_window_state holds the whole state, so both flags are read from it.
        const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        const bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        {
            std::lock_guard lock(rec->shell->m_mutex);
            const auto found = rec->shell->m_cache.find(rec->label);
            if (found != rec->shell->m_cache.end()) {
                found->second.minimized = minimized;
            }
        }
        // Only a change of maximized writes the file at once; minimizing only updates the cache.
        if (maximized != rec->maximized) {
            rec->maximized = maximized;
            rec->shell->save_window_state(*rec, true);
        }
        // FALSE lets other handlers see the event.
        return FALSE;
    });
}

gboolean GtkShell::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    return guarded("configure", FALSE, [&]() -> gboolean {
        rec->shell->track_geometry(*rec);
        // Moves and resizes reach the file a moment after they settle, so a program that
        // is killed keeps all but the last second of them.
        if (rec->save_source == 0 && rec->shell->m_core->window_state() != nullptr) {
            rec->save_source = g_timeout_add(
                1000,
                [](gpointer user) -> gboolean {
                    auto* target = static_cast<WindowRecord*>(user);
                    // Cleared before the save, so a configure event during the save can arm a new
                    // timer.
                    target->save_source = 0;
                    guarded_void("window state",
                                 [&] { target->shell->save_window_state(*target, true); });
                    return G_SOURCE_REMOVE;
                },
                rec);
        }
        return FALSE;
    });
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    return guarded("close", FALSE, [&]() -> gboolean {
        // Written before GTK destroys the window; FALSE lets the close go on.
        rec->shell->save_window_state(*rec, true);
        return FALSE;
    });
}

void GtkShell::on_destroy(GtkWidget* window, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("destroy", [&] {
        // Nothing may reach the record once it is gone.
        g_signal_handlers_disconnect_by_data(window, rec);
        // A pending save timer holds the record pointer, so it is removed before the record is
        // freed.
        if (rec->save_source != 0) {
            g_source_remove(std::exchange(rec->save_source, 0U));
        }
        g_signal_handlers_disconnect_by_data(rec->view, rec);
        g_signal_handlers_disconnect_by_data(rec->view, &rec->policy);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(rec->view),
                                             rec);
        // The record goes with the window.
        const Window closed{rec->label};
        // The handler and label are copied out because forget_window frees the record. The handler
        // runs after that, when has_window for this label is already false.
        const WindowClosedHandler handler = rec->builder.on_window_closed;
        rec->shell->forget_window(rec);
        if (handler) {
            handler(closed);
        }
    });
}

void GtkShell::on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    guarded_void("menu", [&] {
        const auto* id =
            static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quorvanta-menu-id"));
        // An item without an id, or a shell with no core, does nothing.
        if (id != nullptr && shell->m_core != nullptr) {
            shell->m_core->handle_menu_event(id);
        }
    });
}

WebKitWebView* webview_of(const AppHandle& app, std::string_view label) {
    // The cast gives null when the backend is not this shell, and the result is then null too.
    auto* shell = dynamic_cast<GtkShell*>(&app.core().backend());
    return shell != nullptr ? shell->webview(label) : nullptr;
}

}  // namespace quorvanta::platform::gtk

namespace quorvanta::platform {

// Each build makes a new GtkShell from the context and then passes both to build_on.
ShellResult<AppHandle> AppBuilder::build(ShellContext context) && {
    auto backend = std::make_unique<gtk::GtkShell>(context);
    return std::move(*this).build_on(std::move(context), std::move(backend));
}

}  // namespace quorvanta::platform
