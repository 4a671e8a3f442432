#pragma once

// What a shell backend implements, and the application core it reports to. Only the
// backends and the shell itself include this; the program uses shell.hpp.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <quorvanta/platform/shell.hpp>

namespace quorvanta::platform {

class WindowStateStore;

// One toolkit's windows and event loop. The shell checks arguments and labels before it
// calls an *_impl operation.
class ShellBackend {
  public:
    ShellBackend() = default;
    ShellBackend(const ShellBackend&) = delete;
    ShellBackend& operator=(const ShellBackend&) = delete;
    virtual ~ShellBackend() = default;

    // Runs the loop; calls `core.start()` once the loop exists (primary instance only).
    virtual ShellResult<int> run_impl(AppCore& core) = 0;
    virtual void exit_impl(int status) = 0;
    virtual void restart_impl() = 0;

    virtual ShellResult<Window> build_window_impl(AppCore& core, WebviewWindowBuilder builder) = 0;
    [[nodiscard]] virtual bool has_window_impl(std::string_view label) const = 0;
    [[nodiscard]] virtual std::vector<std::string> window_labels_impl() const = 0;
    virtual ShellResult<void> post_window_message_impl(const std::string& label,
                                                       WindowMessage message) = 0;
    [[nodiscard]] virtual ShellResult<bool> is_window_focused_impl(
        const std::string& label) const = 0;
    [[nodiscard]] virtual ShellResult<bool> is_window_minimized_impl(
        const std::string& label) const = 0;
    [[nodiscard]] virtual ShellResult<std::string> webview_url_impl(
        const std::string& label) const = 0;
    // `payload` is compact JSON text.
    virtual ShellResult<void> emit_to_webview_impl(const std::string& label,
                                                   const std::string& event,
                                                   const std::string& payload) = 0;

    virtual void run_on_main_thread_impl(std::function<void()> work) = 0;
    [[nodiscard]] virtual bool on_main_thread_impl() const = 0;

    // The process's own arguments, program path first, for a context that gives none.
    [[nodiscard]] virtual std::vector<std::string> process_arguments_impl() const = 0;

    // The origins this backend serves the program's own pages from ("scheme://host", no
    // port), the one new windows' pages are served from first. Fixed for the run.
    [[nodiscard]] virtual std::vector<std::string> page_origins_impl() const = 0;
};

// A call from a page, as the backend saw it.
struct PageCall {
    std::string window_label;
    std::string webview_label;
    std::string origin;        // the calling frame's origin, as the bridge reported it
    std::string top_page_url;  // the address of the web view's top page
    std::string command;
    nlohmann::json args;
};

// The shared state of one application; every AppHandle points at one.
class AppCore : public std::enable_shared_from_this<AppCore> {
  public:
    struct Handlers {
        std::vector<std::unique_ptr<Plugin>> plugins;
        std::vector<std::string> page_scripts;
        CommandHandler on_command;
        MenuEventHandler on_menu_event;
        SetupHandler on_setup;
    };

    AppCore(ShellContext context, Handlers handlers, std::unique_ptr<ShellBackend> backend,
            std::unordered_map<std::type_index, std::shared_ptr<void>> states);
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;
    ~AppCore();

    [[nodiscard]] AppHandle handle() { return AppHandle(shared_from_this()); }
    [[nodiscard]] const ShellContext& context() const noexcept { return m_context; }
    [[nodiscard]] ShellBackend& backend() const noexcept { return *m_backend; }
    // The backend's page origins, read once.
    [[nodiscard]] const std::vector<std::string>& page_origins() const noexcept {
        return m_page_origins;
    }
    [[nodiscard]] bool has_plugin(std::string_view name) const;
    // Plugin scripts and the builder's scripts, in that order.
    [[nodiscard]] const std::vector<std::string>& page_scripts() const noexcept {
        return m_page_scripts;
    }

    // Plugins' setup in order, then the setup handler; runs once.
    ShellResult<void> start();
    [[nodiscard]] bool started() const noexcept { return m_started.load(); }

    // Admission, the shell's own commands, then the command handler. Event-loop thread.
    void handle_page_call(PageCall call, CommandReply reply);
    void handle_menu_event(const std::string& id);
    void handle_second_instance(const std::vector<std::string>& arguments, const std::string& cwd);

    // Listeners that pages registered with the event-listen command, by web-view label.
    [[nodiscard]] bool page_listens(const std::string& label, const std::string& event) const;
    void clear_page_listeners(const std::string& label);

    // Drops the handlers, plugins, listeners and managed state, which usually hold copies
    // of the handle and so keep the core alive. Only once nothing runs any more.
    void shut_down();

    // The window-state store when its service was added.
    [[nodiscard]] WindowStateStore* window_state() const;

    std::shared_ptr<void> find_state(std::type_index type) const;
    std::shared_ptr<void> insert_state(std::type_index type, std::shared_ptr<void> state);

    EventId listen_event(std::string event, EventHandler handler);
    void unlisten_event(EventId id);
    void emit_event(std::string_view event, const nlohmann::json& payload);

  private:
    ShellContext m_context;
    Handlers m_handlers;
    std::vector<std::string> m_page_scripts;
    std::unique_ptr<ShellBackend> m_backend;
    std::vector<std::string> m_page_origins;
    std::atomic<bool> m_started{false};

    mutable std::mutex m_state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;

    mutable std::mutex m_event_mutex;
    EventId m_next_event_id = 1;
    std::map<EventId, std::pair<std::string, std::shared_ptr<EventHandler>>> m_listeners;

    mutable std::mutex m_page_mutex;
    std::map<std::string, std::set<std::string>, std::less<>> m_page_listeners;
};

}  // namespace quorvanta::platform
