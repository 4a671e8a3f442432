#pragma once

// The in-memory shell backend for deterministic tests: windows are records, every
// window command is kept per label, pages are played by the test (calls, navigations,
// new-window requests, title changes) and everything runs on the calling thread.
//
// A test builds the application as the program does (AppBuilder::build), calls
// `run()` (which runs the plugins' and the setup handler and returns at once), then
// drives and inspects it through `memory_shell(app)`.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <quorvanta/platform/page_origin.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/shell_backend.hpp>

namespace quorvanta::platform::memory {

struct EmittedEvent {
    std::string event;
    nlohmann::ordered_json payload;  // read back from `text`, members in their order
    std::string text;                // the payload as the page receives it
    bool listened = false;           // the page had registered a listener for it
};

// The answer to a page call that the test played; filled when the command replies, which
// may be later and on another thread.
class PendingReply {
  public:
    [[nodiscard]] std::optional<CommandResult> result() const;
    // Waits until the reply has come; false on timeout.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    void fill(CommandResult result);

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_filled;
    std::optional<CommandResult> m_result;
};

class MemoryShell final : public ShellBackend {
  public:
    explicit MemoryShell(const ShellContext& context);

    // --- inspection
    [[nodiscard]] std::vector<std::string> built_windows() const;  // in build order, closed too
    [[nodiscard]] std::optional<WindowConfig> window_config(const std::string& label) const;
    [[nodiscard]] std::optional<Menu> window_menu(const std::string& label) const;
    [[nodiscard]] std::vector<WindowMessage> window_commands(const std::string& label) const;
    [[nodiscard]] std::vector<EmittedEvent> emitted_events(const std::string& label) const;
    [[nodiscard]] std::optional<std::string> window_title(const std::string& label) const;
    [[nodiscard]] std::optional<int> exit_status() const;
    [[nodiscard]] bool restart_requested() const;

    // --- playing the page and the user
    // A frame of `origin` in the page of window `label` calls a command; the window's
    // current URL is the top page's address.
    std::shared_ptr<PendingReply> call_from_page(const std::string& label,
                                                 const std::string& origin,
                                                 const std::string& command,
                                                 nlohmann::json args = nlohmann::json::object());
    // The web view is about to load `url`: the navigation handler decides; an allowed load
    // becomes the current URL and forgets the page's listeners. None: no such window.
    std::optional<bool> page_navigates(const std::string& label, const std::string& url);
    // A frame inside the page is about to load `url`: the preview decides (the handler
    // when the window has none) and the page stays. None: no such window.
    std::optional<bool> frame_navigates(const std::string& label, const std::string& url);
    // The page asks for a new window; the result is the new-window handler's answer.
    std::optional<bool> page_requests_new_window(const std::string& label, const std::string& url);
    void page_title_changed(const std::string& label, const std::string& title);
    // The page or a frame inside it starts a download of `url` (the page's address is the
    // window's current URL): the file name the save dialog offers, or none when the
    // download is refused (as it is without a handler, or without such a window).
    std::optional<std::string> page_downloads(const std::string& label, const std::string& url,
                                              const std::string& suggested_name);
    // The process of the window's page ends: its listeners go, then the handler runs.
    void page_process_ends(const std::string& label);
    void set_focused(const std::string& label, bool focused);
    void set_minimized(const std::string& label, bool minimized);
    // An unreadable URL makes webview_url fail; set before the window is built, from its
    // first moment.
    void set_url_unreadable(const std::string& label, bool unreadable);
    void click_menu_item(const std::string& id);
    void start_second_instance(const std::vector<std::string>& arguments, const std::string& cwd);
    void close_window(const std::string& label);
    // Scripted failures: every later window build, or every later window command, fails.
    void fail_window_builds(std::optional<std::string> message);
    void fail_window_messages(std::optional<std::string> message);
    // Ends the application: closes every window and drops the handlers, listeners and
    // managed state (which hold copies of the handle), so nothing outlives the test.
    // Call it once no task of the application runs any more.
    void shut_down();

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
    std::vector<std::string> process_arguments_impl() const override { return {}; }
    std::vector<std::string> page_origins_impl() const override {
        return {custom_scheme_page_origin()};
    }

  private:
    struct WindowRecord {
        WebviewWindowBuilder builder;
        std::string url;
        std::string title;
        bool open = true;
        bool focused = false;
        bool minimized = false;
        bool visible = true;
        bool url_unreadable = false;
        std::vector<WindowMessage> commands;
        std::vector<EmittedEvent> events;
    };

    WindowRecord* open_window(const std::string& label);
    const WindowRecord* open_window(const std::string& label) const;
    std::optional<bool> navigate(const std::string& label, const std::string& url);
    // The builder's `member` of the open window `label`, read under the lock so that it is
    // called without it; nullopt when no such window is open.
    template <typename Handler>
    std::optional<Handler> handler_of(const std::string& label,
                                      Handler WebviewWindowBuilder::*member) {
        std::lock_guard lock(m_mutex);
        const WindowRecord* window = open_window(label);
        if (window == nullptr) {
            return std::nullopt;
        }
        return window->builder.*member;
    }

    mutable std::mutex m_mutex;
    AppCore* m_core = nullptr;
    std::vector<std::string> m_order;
    std::map<std::string, WindowRecord, std::less<>> m_windows;
    std::optional<int> m_exit_status;
    bool m_restart = false;
    std::optional<std::string> m_build_failure;
    std::set<std::string, std::less<>> m_unreadable_urls;
    std::optional<std::string> m_message_failure;
};

// The memory backend of an application built with it.
[[nodiscard]] MemoryShell& memory_shell(const AppHandle& app);

}  // namespace quorvanta::platform::memory
