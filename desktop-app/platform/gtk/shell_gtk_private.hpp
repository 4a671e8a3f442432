#pragma once

// The Linux shell backend's own types, shared by its files: the shell and the record of
// each window. Event loop and single instance in shell_gtk_app.cpp, windows in
// shell_gtk_windows.cpp, the menu bar in shell_gtk_menu.cpp, the program's pages in
// shell_gtk_scheme.cpp, page-to-host calls in shell_gtk_page_calls.cpp.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <quorvanta/platform/shell_backend.hpp>
#include <quorvanta/platform/window_state.hpp>

#include "downloads_gtk.hpp"
#include "glib_ptr.hpp"
#include "web_boundary_gtk.hpp"
#include "webkit_compat.hpp"

namespace quorvanta::platform::gtk {

class GtkShell;

// One window and its web view. Owned by the shell; lives until the window is destroyed.
struct WindowRecord {
    GtkShell* shell = nullptr;
    std::string label;
    WebviewWindowBuilder builder;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GObjectPtr<GtkAccelGroup> accelerators;
    WindowGeometry normal_geometry;  // last size and position while not maximized
    bool maximized = false;
    ViewPolicy policy;
    std::string committed_url;  // the address of the page the view last committed
    std::uint64_t order = 0;    // build order
    guint save_source = 0;      // pending window-state save
};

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
    std::vector<std::string> process_arguments_impl() const override;
    std::vector<std::string> page_origins_impl() const override { return served_page_origins(); }

    WebKitWebView* webview(std::string_view label) const;

  private:
    struct Cached {
        std::string url;
        bool focused = false;
        bool minimized = false;
    };

    void on_startup();
    int on_command_line(GApplicationCommandLine* command_line);
    void on_shutdown();
    void setup_web_context();
    void register_page_scheme();

    ShellResult<Window> build_window_on_main(WebviewWindowBuilder builder);
    // The web view's content: the page-to-host bridge and the services' page scripts.
    ShellResult<GObjectPtr<WebKitUserContentManager>> page_content(WindowRecord& rec);
    // The menu bar of `menu`, its accelerators bound to the window.
    GtkWidget* build_menu_bar(WindowRecord& rec, const Menu& menu);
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
    AppCore* m_core = nullptr;
    GObjectPtr<GtkApplication> m_app;
    GObjectPtr<WebKitWebContext> m_web_context;
    std::thread::id m_main_thread;
    std::optional<ShellError> m_start_error;
    int m_exit_status = 0;
    bool m_exit_requested = false;
    bool m_restart = false;
    bool m_automation = false;
    std::uint64_t m_next_order = 0;

    // Records are created and destroyed on the main thread; the label index and the
    // cached facts are read from any thread under the mutex.
    mutable std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> m_windows;
    std::map<std::string, Cached, std::less<>> m_cache;
};

// "no window labelled …".
[[nodiscard]] ShellError no_such_window(std::string_view label);

// Queues work to the default main context. g_main_context_invoke would run it on the
// calling thread whenever that thread manages to acquire the context between two loop
// iterations, so other threads always go through an idle source.
void post_to_main(std::function<void()> work);

}  // namespace quorvanta::platform::gtk
