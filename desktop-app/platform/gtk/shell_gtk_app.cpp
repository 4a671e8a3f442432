// The Linux shell's application: GtkApplication for the event loop and the single
// instance, the web context, ending and starting again, and work queued to the main thread.

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/gtk/shell_gtk.hpp>

#include "callback_guard.hpp"
#include "shell_gtk_private.hpp"
#include "test_hooks_gtk.hpp"
#include "webkit_ptr.hpp"

namespace quorvanta::platform::gtk {

namespace {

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

// Registers the application on the session bus: -1 to go on with the start, else the
// exit status. A start that finds the running instance's name just as that instance
// ends gets no answer from it; by then the name is free, and one more try takes it.
gint register_instance(GApplication* app) {
    GErrorPtr error;
    if (g_application_register(app, nullptr, error.out())) {
        return -1;
    }
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        if (g_application_register(app, nullptr, error.out())) {
            return -1;
        }
    }
    std::fprintf(stderr, "quorvanta: could not register on the session bus: %s\n",
                 std::string(error_message(error)).c_str());
    return 1;
}

}  // namespace

ShellError no_such_window(std::string_view label) {
    return ShellError{"no window labelled \"" + std::string(label) + "\""};
}

void post_to_main(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            guarded_void("queued work", [&] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::vector<std::string> GtkShell::process_arguments_impl() const {
    return read_process_arguments();
}

// ---------------------------------------------------------------------------------------
// Event loop and single instance

ShellResult<int> GtkShell::run_impl(AppCore& core) {
    m_core = &core;
    m_main_thread = std::this_thread::get_id();
    const ShellContext& context = core.context();
    if (!g_application_id_is_valid(m_identifier.c_str())) {
        return base::Unexpected(
            ShellError{"\"" + m_identifier + "\" is not a valid application identifier"});
    }
    m_automation = automation_requested(context.arguments);
    // X11 first: global shortcuts grab keys on the X root window (XWayland on Wayland).
    gdk_set_allowed_backends("x11,*");

    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!core.has_plugin(k_single_instance_plugin)) {
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
    m_app = GObjectPtr<GtkApplication>(gtk_application_new(m_identifier.c_str(), flags));
    // Emitted before the default registration, which then finds the application registered.
    g_signal_connect(m_app.get(), "handle-local-options",
                     G_CALLBACK(+[](GApplication* app, GVariantDict*, gpointer) -> gint {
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

    std::vector<std::string> arguments = context.arguments;
    if (arguments.empty()) {
        arguments.push_back("quorvanta");
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(m_app.get()),
                                         static_cast<int>(arguments.size()), argv.data());

    m_app.reset();
    m_web_context.reset();
    if (m_start_error) {
        return base::Unexpected(*m_start_error);
    }
    if (m_restart) {
        // The D-Bus name goes with this process's connection, so the new image becomes
        // the primary instance.
        const std::vector<std::string> again = core.context().arguments;
        std::vector<char*> exec_argv;
        for (const std::string& argument : again) {
            exec_argv.push_back(const_cast<char*>(argument.c_str()));
        }
        exec_argv.push_back(nullptr);
        // Inside an AppImage the running file is the old image's mounted copy: start the
        // image file itself, which an update has replaced.
        const char* appimage = std::getenv("APPIMAGE");
        execv(appimage != nullptr && *appimage != '\0' ? appimage : "/proc/self/exe",
              exec_argv.data());
        return base::Unexpected(ShellError{"the program could not be started again"});
    }
    return m_exit_requested ? m_exit_status : status;
}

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
        g_unix_signal_add(
            signal_number,
            [](gpointer data) -> gboolean {
                static_cast<GtkShell*>(data)->exit_impl(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ShellResult<void> started = m_core->start();
    if (!started) {
        m_start_error = started.error();
        g_application_quit(G_APPLICATION(m_app.get()));
    }
}

int GtkShell::on_command_line(GApplicationCommandLine* command_line) {
    if (!g_application_command_line_get_is_remote(command_line)) {
        // The first start: its own arguments were recorded by the services at setup.
        g_application_release(G_APPLICATION(m_app.get()));
        return 0;
    }
    int argc = 0;
    GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv.get()[i]);
    }
    const char* cwd = g_application_command_line_get_cwd(command_line);
    m_core->handle_second_instance(arguments, cwd != nullptr ? cwd : "");
    return 0;
}

void GtkShell::on_shutdown() {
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
    if (WindowStateStore* store = m_core->window_state(); store != nullptr && !windows.empty()) {
        (void)store->save();
    }
    for (GtkWidget* window : windows) {
        gtk_widget_destroy(window);
    }
}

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
    run_on_main_thread_impl([this] {
        m_restart = true;
        if (m_app) {
            g_application_quit(G_APPLICATION(m_app.get()));
        }
    });
}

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
// The web context

void GtkShell::setup_web_context() {
    // One web process serves each view for good: the guard module is told of a view's
    // loads in the process that holds its page, which a swap on a cross-site navigation
    // would leave behind (off by default; set so it stays off).
    m_web_context = GObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr)));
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
    connect_downloads(m_web_context.get(),
                      [this](WebKitWebView* view) { return download_source(view); });
    register_page_scheme();
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    guarded_void("automation", [&] {
        WebKitApplicationInfoPtr info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), shell->m_core->context().product_name.c_str());
        webkit_automation_session_set_application_info(session, info.get());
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
    std::uint64_t first_order = UINT64_MAX;
    for (const auto& [label, rec] : m_windows) {
        if (rec->order < first_order) {
            first_order = rec->order;
            first = rec->view;
        }
    }
    return first;
}

WebKitWebView* webview_of(const AppHandle& app, std::string_view label) {
    auto* shell = dynamic_cast<GtkShell*>(&app.core().backend());
    return shell != nullptr ? shell->webview(label) : nullptr;
}

}  // namespace quorvanta::platform::gtk

namespace quorvanta::platform {

ShellResult<AppHandle> AppBuilder::build(ShellContext context) && {
    auto backend = std::make_unique<gtk::GtkShell>(context);
    return std::move(*this).build_on(std::move(context), std::move(backend));
}

}  // namespace quorvanta::platform
