// The in-memory shell backend.

#include <thread>

#include <quorvanta/platform/memory/shell_memory.hpp>
#include <quorvanta/platform/page_origin.hpp>

namespace quorvanta::platform {

// The backend is constructed from the context before the context is moved into build_on, so these
// two lines must stay in this order.
ShellResult<AppHandle> AppBuilder::build(ShellContext context) && {
    auto backend = std::make_unique<memory::MemoryShell>(context);
    return std::move(*this).build_on(std::move(context), std::move(backend));
}

}  // namespace quorvanta::platform

namespace quorvanta::platform::memory {

namespace {

ShellError no_such_window(std::string_view label) {
    return ShellError{"no window labelled \"" + std::string(label) + "\""};
}

}  // namespace

// Returns a copy, which stays empty until the call's reply has been filled.
std::optional<CommandResult> PendingReply::result() const {
    std::lock_guard lock(m_mutex);
    return m_result;
}

bool PendingReply::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_filled.wait_for(lock, timeout, [&] { return m_result.has_value(); });
}

// The result is set under the lock, and waiters are woken after the lock is released. A second
// fill replaces the first result.
void PendingReply::fill(CommandResult result) {
    {
        std::lock_guard lock(m_mutex);
        m_result = std::move(result);
    }
    m_filled.notify_all();
}

MemoryShell::MemoryShell(const ShellContext& /*context*/) {}

// Returns null for labels never built and for windows closed since. Closed records stay in
// m_windows so tests can still inspect them.
MemoryShell::WindowRecord* MemoryShell::open_window(const std::string& label) {
    const auto found = m_windows.find(label);
    return found != m_windows.end() && found->second.open ? &found->second : nullptr;
}

const MemoryShell::WindowRecord* MemoryShell::open_window(const std::string& label) const {
    const auto found = m_windows.find(label);
    return found != m_windows.end() && found->second.open ? &found->second : nullptr;
}

// --- inspection

std::vector<std::string> MemoryShell::built_windows() const {
    // Labels in build order. A label rebuilt after its window closed appears once per build.
    std::lock_guard lock(m_mutex);
    return m_order;
}

// Like the other inspection queries, this looks at every record, open or closed, unlike the
// backend operations, which go through open_window.
std::optional<WindowConfig> MemoryShell::window_config(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    if (found == m_windows.end()) {
        return std::nullopt;
    }
    return found->second.builder.config;
}

std::optional<Menu> MemoryShell::window_menu(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    if (found == m_windows.end()) {
        return std::nullopt;
    }
    return found->second.builder.menu;
}

std::vector<WindowMessage> MemoryShell::window_commands(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? std::vector<WindowMessage>{} : found->second.commands;
}

std::vector<EmittedEvent> MemoryShell::emitted_events(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? std::vector<EmittedEvent>{} : found->second.events;
}

std::optional<std::string> MemoryShell::window_title(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    if (found == m_windows.end()) {
        return std::nullopt;
    }
    return found->second.title;
}

std::optional<int> MemoryShell::exit_status() const {
    std::lock_guard lock(m_mutex);
    return m_exit_status;
}

bool MemoryShell::restart_requested() const {
    std::lock_guard lock(m_mutex);
    return m_restart;
}

// --- playing the page and the user

std::shared_ptr<PendingReply> MemoryShell::call_from_page(const std::string& label,
                                                          const std::string& origin,
                                                          const std::string& command,
                                                          nlohmann::json args) {
    auto pending = std::make_shared<PendingReply>();
    // The core and page URL are read under the lock, and the core is called without it, so command
    // handlers can call back into this shell.
    AppCore* core = nullptr;
    std::string top_page_url;
    {
        std::lock_guard lock(m_mutex);
        if (const WindowRecord* window = open_window(label)) {
            core = m_core;
            top_page_url = window->url;
        }
    }
    // A closed or unknown window gets an error result at once, and the core is never called.
    if (core == nullptr) {
        pending->fill(base::Unexpected(std::string("no page in a window labelled " + label)));
        return pending;
    }
    // The reply may be filled right away or later from another thread. The shared PendingReply
    // outlives this call so the test can wait on it.
    CommandReply reply(command,
                       [pending](CommandResult result) { pending->fill(std::move(result)); });
    // The origin is whatever the test passes and may differ from the window's current URL, which
    // is sent alongside it.
    core->handle_page_call(
        PageCall{label, label, origin, std::move(top_page_url), command, std::move(args)},
        std::move(reply));
    return pending;
}

std::optional<bool> MemoryShell::navigate(const std::string& label, const std::string& url) {
    // An absent result from handler_of means no answer. A present but empty handler allows every
    // URL. Example: a handler that rejects a URL leaves the window's URL and listeners unchanged
    // and returns false. When the URL is allowed, it is recorded and the page listeners are
    // cleared, since a new document has none.
    const auto handler = handler_of(label, &WebviewWindowBuilder::on_navigation);
    if (!handler) {
        return std::nullopt;
    }
    const bool allowed = !*handler || (*handler)(url);
    if (allowed) {
        AppCore* core = nullptr;
        {
            std::lock_guard lock(m_mutex);
            // The window may have closed while the handler ran. In that case nothing is recorded
            // and no listeners are cleared.
            if (WindowRecord* window = open_window(label)) {
                window->url = url;
                core = m_core;
            }
        }
        if (core != nullptr) {
            core->clear_page_listeners(label);
        }
    }
    return allowed;
}

std::optional<bool> MemoryShell::page_navigates(const std::string& label, const std::string& url) {
    return navigate(label, url);
}

std::optional<bool> MemoryShell::frame_navigates(const std::string& label, const std::string& url) {
    // A preview handler takes precedence and its frame_loads decides. Only without one does the
    // navigation handler decide. Frame navigations never change the window's URL or clear
    // listeners.
    const auto previewer = handler_of(label, &WebviewWindowBuilder::on_navigation_preview);
    if (!previewer) {
        return std::nullopt;
    }
    if (*previewer) {
        return (*previewer)(url).frame_loads;
    }
    const auto handler = handler_of(label, &WebviewWindowBuilder::on_navigation);
    if (!handler) {
        return std::nullopt;
    }
    return !*handler || (*handler)(url);
}

std::optional<bool> MemoryShell::page_requests_new_window(const std::string& label,
                                                          const std::string& url) {
    // Only asks the handler; no window is built.
    const auto handler = handler_of(label, &WebviewWindowBuilder::on_new_window);
    if (!handler) {
        return std::nullopt;
    }
    return !*handler || (*handler)(url);
}

std::optional<std::string> MemoryShell::page_downloads(const std::string& label,
                                                       const std::string& url,
                                                       const std::string& suggested_name) {
    // Returns nothing when the window is not open or has no download handler. Otherwise it returns
    // the handler's answer, with the window's current URL as the page address. The handler is
    // called outside the lock.
    DownloadHandler handler;
    std::string page_url;
    {
        std::lock_guard lock(m_mutex);
        const WindowRecord* window = open_window(label);
        if (window == nullptr) {
            return std::nullopt;
        }
        handler = window->builder.on_download;
        page_url = window->url;
    }
    if (!handler) {
        return std::nullopt;
    }
    return handler(DownloadRequest{url, std::move(page_url), suggested_name});
}

void MemoryShell::page_process_ends(const std::string& label) {
    // Listeners are cleared before the handler runs, so a handler that reloads starts with none.
    // The window stays open and keeps its URL.
    PageProcessEndedHandler handler;
    std::string url;
    AppCore* core = nullptr;
    {
        std::lock_guard lock(m_mutex);
        WindowRecord* window = open_window(label);
        if (window == nullptr) {
            return;
        }
        handler = window->builder.on_page_process_ended;
        url = window->url;
        core = m_core;
    }
    if (core != nullptr) {
        core->clear_page_listeners(label);  // the page's document is gone
    }
    if (handler) {
        handler(Window{label}, url);
    }
}

void MemoryShell::page_title_changed(const std::string& label, const std::string& title) {
    // Only calls the handler. The recorded title changes only through a SetTitle message.
    const auto handler = handler_of(label, &WebviewWindowBuilder::on_document_title_changed);
    if (handler && *handler) {
        (*handler)(Window{label}, title);
    }
}

// Like set_minimized, this changes only an open window's flag and calls no handler. A closed or
// unknown window ignores it.
void MemoryShell::set_focused(const std::string& label, bool focused) {
    std::lock_guard lock(m_mutex);
    if (WindowRecord* window = open_window(label)) {
        window->focused = focused;
    }
}

void MemoryShell::set_minimized(const std::string& label, bool minimized) {
    std::lock_guard lock(m_mutex);
    if (WindowRecord* window = open_window(label)) {
        window->minimized = minimized;
    }
}

// The label is also kept in m_unreadable_urls, so the setting applies to a window built later
// under that label, even if none is open now.
void MemoryShell::set_url_unreadable(const std::string& label, bool unreadable) {
    std::lock_guard lock(m_mutex);
    if (WindowRecord* window = open_window(label)) {
        window->url_unreadable = unreadable;
    }
    if (unreadable) {
        m_unreadable_urls.insert(label);
    } else {
        m_unreadable_urls.erase(label);
    }
}

// Does nothing when no core is attached, as before run or after shut_down.
void MemoryShell::click_menu_item(const std::string& id) {
    AppCore* core = nullptr;
    {
        std::lock_guard lock(m_mutex);
        core = m_core;
    }
    if (core != nullptr) {
        core->handle_menu_event(id);
    }
}

void MemoryShell::start_second_instance(const std::vector<std::string>& arguments,
                                        const std::string& cwd) {
    AppCore* core = nullptr;
    {
        std::lock_guard lock(m_mutex);
        core = m_core;
    }
    if (core != nullptr) {
        core->handle_second_instance(arguments, cwd);
    }
}

void MemoryShell::close_window(const std::string& label) {
    // The record is marked closed but kept, so its config, commands and events can still be
    // inspected and the label can be built again. Closing an unknown or already closed window does
    // nothing. The closed handler runs outside the lock, after page listeners are cleared.
    AppCore* core = nullptr;
    WindowClosedHandler handler;
    {
        std::lock_guard lock(m_mutex);
        WindowRecord* window = open_window(label);
        if (window == nullptr) {
            return;
        }
        window->open = false;
        handler = window->builder.on_window_closed;
        core = m_core;
    }
    if (core != nullptr) {
        core->clear_page_listeners(label);
    }
    if (handler) {
        handler(Window{label});
    }
}

// While this is set, every build fails with the message. std::nullopt restores normal builds.
void MemoryShell::fail_window_builds(std::optional<std::string> message) {
    std::lock_guard lock(m_mutex);
    m_build_failure = std::move(message);
}

void MemoryShell::fail_window_messages(std::optional<std::string> message) {
    std::lock_guard lock(m_mutex);
    m_message_failure = std::move(message);
}

void MemoryShell::shut_down() {
    // Marks every window closed, then moves each builder out under the lock and copies back only
    // its config and menu. windows.clear() destroys the moved builders and their handlers after
    // the lock is released, so handler destructors may call back in. m_core is cleared before
    // core->shut_down runs, so later page calls, menu clicks and second instances reach no core.
    std::map<std::string, WindowRecord, std::less<>> windows;
    AppCore* core = nullptr;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [label, window] : m_windows) {
            window.open = false;
        }
        // Keep what the test inspects, drop the handlers.
        for (auto& [label, window] : m_windows) {
            windows[label].builder = std::exchange(window.builder, WebviewWindowBuilder{});
            window.builder.config = windows[label].builder.config;
            window.builder.menu = windows[label].builder.menu;
        }
        core = std::exchange(m_core, nullptr);
    }
    windows.clear();
    if (core != nullptr) {
        core->shut_down();
    }
}

// --- ShellBackend

ShellResult<int> MemoryShell::run_impl(AppCore& core) {
    {
        // The core is attached before start, so windows built and page calls made during start can
        // reach it.
        std::lock_guard lock(m_mutex);
        m_core = &core;
    }
    // Does not loop. It returns right after core.start(), with the status from any exit or restart
    // requested during start, else 0.
    ShellResult<void> started = core.start();
    if (!started) {
        return base::Unexpected(std::move(started).error());
    }
    std::lock_guard lock(m_mutex);
    return m_exit_status.value_or(0);
}

void MemoryShell::exit_impl(int status) {
    std::lock_guard lock(m_mutex);
    m_exit_status = status;
}

// A restart also records exit status 0, which run_impl and exit_status report unless exit is
// called afterwards.
void MemoryShell::restart_impl() {
    std::lock_guard lock(m_mutex);
    m_restart = true;
    m_exit_status = 0;
}

ShellResult<Window> MemoryShell::build_window_impl(AppCore& core, WebviewWindowBuilder builder) {
    // A failed build still attaches the core. A label whose window is closed can be built again:
    // the new record replaces the old one, dropping its commands and events, and the label is
    // appended to m_order once more.
    const std::string label = builder.config.label;
    const std::string url = resolve_page_url(builder.config.url);
    {
        std::lock_guard lock(m_mutex);
        m_core = &core;
        if (m_build_failure) {
            return base::Unexpected(ShellError{*m_build_failure});
        }
        if (open_window(label) != nullptr) {
            return base::Unexpected(
                ShellError{"a window labelled \"" + label + "\" already exists"});
        }
        WindowRecord record;
        record.title = builder.config.title;
        // A window built hidden never starts focused, whatever its focus setting.
        record.focused = builder.config.focus && builder.config.visible;
        record.visible = builder.config.visible;
        record.url_unreadable = m_unreadable_urls.contains(label);
        record.builder = std::move(builder);
        m_windows.insert_or_assign(label, std::move(record));
        m_order.push_back(label);
    }
    // The first load passes through the navigation handler like every other.
    navigate(label, url);
    // The window is returned even when its navigation handler rejected the first URL. In that case
    // the URL is not stored on the record.
    return Window{label};
}

bool MemoryShell::has_window_impl(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    return found != m_windows.end() && found->second.open;
}

// m_order may hold a label several times after rebuilds. Each open label is listed once, at its
// first position. Example: builds a, b, then a again after a was closed give a, b.
std::vector<std::string> MemoryShell::window_labels_impl() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> labels;
    for (const std::string& label : m_order) {
        const auto found = m_windows.find(label);
        if (found != m_windows.end() && found->second.open &&
            std::find(labels.begin(), labels.end(), label) == labels.end()) {
            labels.push_back(label);
        }
    }
    return labels;
}

ShellResult<void> MemoryShell::post_window_message_impl(const std::string& label,
                                                        WindowMessage message) {
    // Every message is logged in commands, even ones with no effect here, and nothing is logged on
    // failure. An unknown or closed window fails before the injected message failure is checked.
    // Navigate runs the navigation handler only after the lock is released, and Reload only clears
    // page listeners.
    std::optional<std::string> navigate_to;
    AppCore* core = nullptr;
    bool reloaded = false;
    {
        std::lock_guard lock(m_mutex);
        WindowRecord* window = open_window(label);
        if (window == nullptr) {
            return base::Unexpected(no_such_window(label));
        }
        if (m_message_failure) {
            return base::Unexpected(ShellError{*m_message_failure});
        }
        window->commands.push_back(message);
        core = m_core;
        std::visit(
            [&](const auto& command) {
                using T = std::decay_t<decltype(command)>;
                if constexpr (std::is_same_v<T, window_message::Unminimize>) {
                    window->minimized = false;
                } else if constexpr (std::is_same_v<T, window_message::Show>) {
                    window->visible = true;
                } else if constexpr (std::is_same_v<T, window_message::SetFocus>) {
                    window->focused = true;
                } else if constexpr (std::is_same_v<T, window_message::SetTitle>) {
                    window->title = command.title;
                } else if constexpr (std::is_same_v<T, window_message::Navigate>) {
                    navigate_to = command.url;
                } else if constexpr (std::is_same_v<T, window_message::Reload>) {
                    reloaded = true;
                }
            },
            message);
    }
    // navigate is called outside the lock because it takes the lock itself and runs the handler.
    if (navigate_to) {
        navigate(label, *navigate_to);
    } else if (reloaded && core != nullptr) {
        core->clear_page_listeners(label);
    }
    return {};
}

ShellResult<bool> MemoryShell::is_window_focused_impl(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const WindowRecord* window = open_window(label);
    if (window == nullptr) {
        return base::Unexpected(no_such_window(label));
    }
    return window->focused;
}

ShellResult<bool> MemoryShell::is_window_minimized_impl(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const WindowRecord* window = open_window(label);
    if (window == nullptr) {
        return base::Unexpected(no_such_window(label));
    }
    return window->minimized;
}

// An unreadable URL makes the read fail while the stored URL is kept.
ShellResult<std::string> MemoryShell::webview_url_impl(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const WindowRecord* window = open_window(label);
    if (window == nullptr) {
        return base::Unexpected(no_such_window(label));
    }
    if (window->url_unreadable) {
        return base::Unexpected(ShellError{"the web view's address cannot be read"});
    }
    return window->url;
}

ShellResult<void> MemoryShell::emit_to_webview_impl(const std::string& label,
                                                    const std::string& event,
                                                    const std::string& payload) {
    // page_listens is asked without holding m_mutex, so the core can call back in. The window is
    // then looked up again, since it may have closed in between.
    AppCore* core = nullptr;
    {
        std::lock_guard lock(m_mutex);
        core = m_core;
    }
    const bool listened = core != nullptr && core->page_listens(label, event);
    std::lock_guard lock(m_mutex);
    WindowRecord* window = open_window(label);
    if (window == nullptr) {
        return base::Unexpected(no_such_window(label));
    }
    // The payload is parsed without exceptions, so invalid JSON is stored as a discarded value
    // next to the raw text.
    window->events.push_back(EmittedEvent{
        event, nlohmann::ordered_json::parse(payload, nullptr, false), payload, listened});
    return {};
}

// Runs the work at once on the calling thread, which on_main_thread_impl always reports as the
// main thread. Empty work is skipped.
void MemoryShell::run_on_main_thread_impl(std::function<void()> work) {
    if (work) {
        work();
    }
}

bool MemoryShell::on_main_thread_impl() const {
    return true;
}

// Throws std::bad_cast if the app was not built on a MemoryShell.
MemoryShell& memory_shell(const AppHandle& app) {
    return dynamic_cast<MemoryShell&>(app.core().backend());
}

}  // namespace quorvanta::platform::memory
