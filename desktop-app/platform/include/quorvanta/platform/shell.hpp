#pragma once

// The web-view application shell: an application of windows that each hold one web
// view, page-to-host commands with one reply each, events to pages and to the program,
// managed state looked up by type, a menu bar with item ids, and the program's pages
// served from memory.
//
// Threads: the thread that runs the application (`AppHandle::run`) is its event-loop
// thread. Handlers (setup, commands, menu, navigation, new window, title, second
// instance) run there. Every other operation may be called from any thread; window and
// web-view operations from another thread are queued to the event loop and report only
// failures that can be seen at once (no such window).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <quorvanta/base/result.hpp>
#include <quorvanta/platform/page_source.hpp>
#include <quorvanta/platform/permissions.hpp>

namespace quorvanta::platform {

class AppCore;
class AppHandle;
class ShellBackend;

// A failure of the shell, with its description.
struct ShellError {
    std::string message{};
    friend bool operator==(const ShellError&, const ShellError&) = default;
};

template <typename T>
using ShellResult = base::Result<T, ShellError>;

// ---------------------------------------------------------------------------------------
// Window entries and window commands

struct WindowConfig {
    std::string label{};
    std::string url = "index.html";  // a built-in page path, or an absolute URL
    std::string title{};
    double width = 800;
    double height = 600;
    std::optional<double> min_width{};
    std::optional<double> min_height{};
    std::optional<double> max_width{};
    std::optional<double> max_height{};
    std::optional<double> x{};  // a fixed position; otherwise placed by `center` or the system
    std::optional<double> y{};
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool use_https_scheme = false;  // the Windows backend's page origin over https
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
    std::optional<std::string> user_agent{};

    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

// The window commands of `post_window_message`.
namespace window_message {
struct Unminimize {
    friend bool operator==(const Unminimize&, const Unminimize&) = default;
};
struct Show {
    friend bool operator==(const Show&, const Show&) = default;
};
struct SetFocus {
    friend bool operator==(const SetFocus&, const SetFocus&) = default;
};
struct SetTitle {
    std::string title{};
    friend bool operator==(const SetTitle&, const SetTitle&) = default;
};
enum class AttentionKind { Informational, Critical };
struct RequestAttention {
    AttentionKind kind = AttentionKind::Informational;
    friend bool operator==(const RequestAttention&, const RequestAttention&) = default;
};
struct Navigate {
    std::string url{};
    friend bool operator==(const Navigate&, const Navigate&) = default;
};
struct Reload {
    friend bool operator==(const Reload&, const Reload&) = default;
};
// Cookies, storage and cache of the web view's profile.
struct ClearBrowsingData {
    friend bool operator==(const ClearBrowsingData&, const ClearBrowsingData&) = default;
};
}  // namespace window_message

using WindowMessage = std::variant<window_message::Unminimize, window_message::Show,
                                   window_message::SetFocus, window_message::SetTitle,
                                   window_message::RequestAttention, window_message::Navigate,
                                   window_message::Reload, window_message::ClearBrowsingData>;

// A short name of the command ("unminimize", "set_title", …), for logs and tests.
[[nodiscard]] std::string_view window_message_name(const WindowMessage& message) noexcept;

// A window of the application, named by its label. Its web view has the same label.
struct Window {
    std::string label{};
    friend bool operator==(const Window&, const Window&) = default;
};

// ---------------------------------------------------------------------------------------
// Menu

struct MenuItem {
    std::string id{};
    std::string text{};
    bool enabled = true;
    std::optional<std::string> accelerator{};  // "Ctrl+R", "CmdOrCtrl+Shift+F5", …
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// The top-level items of a window's menu bar, in order.
struct Menu {
    std::vector<MenuItem> items{};
    friend bool operator==(const Menu&, const Menu&) = default;
};

// An item; fails on an empty id or text, or an accelerator that does not parse.
[[nodiscard]] ShellResult<MenuItem> menu_item(std::string id, std::string text, bool enabled,
                                              std::optional<std::string> accelerator);
// A menu of the items; fails on a repeated id.
[[nodiscard]] ShellResult<Menu> make_menu(std::vector<MenuItem> items);

struct MenuEvent {
    std::string id{};  // the clicked item's id
};

// ---------------------------------------------------------------------------------------
// Window builder

// True lets the navigation proceed; false cancels it. With a preview (below) it is called
// only for loads of the whole page, never for a frame inside it.
using NavigationHandler = std::function<bool(std::string_view url)>;
// What a load of `url` would lead to, told without doing anything: the shell asks before it
// knows whether the page itself (its main frame) or a frame inside it is to load the
// address. A load that the page and a frame meet alike and that makes the handler do
// nothing is settled by the preview; for the others the shell finds out which one loads,
// and calls the navigation handler when the page does.
struct NavigationPreview {
    bool page_loads = false;   // the handler lets the page load it
    bool page_acts = false;    // the handler does something for the page's load of it
    bool frame_loads = false;  // a frame inside the page may load it
    friend bool operator==(const NavigationPreview&, const NavigationPreview&) = default;
};
using NavigationPreviewer = std::function<NavigationPreview(std::string_view url)>;
// True lets the request proceed; false refuses it. The shell never opens a window for a
// page by itself, so an allowed request opens nothing either.
using NewWindowHandler = std::function<bool(std::string_view url)>;
using DocumentTitleHandler = std::function<void(const Window& window, std::string_view title)>;
// After the window is gone: find_window_by_label no longer finds it.
using WindowClosedHandler = std::function<void(const Window& window)>;
// A download that the page or one of its frames started, once its answer has come.
struct DownloadRequest {
    std::string url{};             // the address it comes from, after redirects
    std::string page_url{};        // the address of the page the window showed when it began
    std::string suggested_name{};  // the file name the server or the page suggested
    friend bool operator==(const DownloadRequest&, const DownloadRequest&) = default;
};
// The file name to offer in the desktop's save dialog, which lets the person choose where
// it goes (or cancel); none refuses the download. Nothing is written anywhere without a
// place the person chose, and a refused or cancelled download leaves nothing on disk.
// Without a handler every download is refused.
using DownloadHandler = std::function<std::optional<std::string>(const DownloadRequest& request)>;
// The process that ran the web view's page ended (it crashed, or something killed it): the
// view shows the last picture of the page until it loads again. `page_url` is the address
// of the page it showed (the view's own address may be gone with the process).
using PageProcessEndedHandler =
    std::function<void(const Window& window, std::string_view page_url)>;

struct WebviewWindowBuilder {
    WindowConfig config{};
    std::optional<Menu> menu{};
    NavigationHandler on_navigation{};
    // Without one, every load of the view (frames too) goes to the navigation handler.
    NavigationPreviewer on_navigation_preview{};
    NewWindowHandler on_new_window{};
    DocumentTitleHandler on_document_title_changed{};
    WindowClosedHandler on_window_closed{};
    DownloadHandler on_download{};
    PageProcessEndedHandler on_page_process_ended{};

    WebviewWindowBuilder& set_menu(Menu value) {
        menu = std::move(value);
        return *this;
    }
    WebviewWindowBuilder& on_navigation_request(NavigationHandler handler) {
        on_navigation = std::move(handler);
        return *this;
    }
    WebviewWindowBuilder& on_navigation_previewed(NavigationPreviewer previewer) {
        on_navigation_preview = std::move(previewer);
        return *this;
    }
    WebviewWindowBuilder& on_new_window_request(NewWindowHandler handler) {
        on_new_window = std::move(handler);
        return *this;
    }
    WebviewWindowBuilder& on_title_changed(DocumentTitleHandler handler) {
        on_document_title_changed = std::move(handler);
        return *this;
    }
    WebviewWindowBuilder& on_closed(WindowClosedHandler handler) {
        on_window_closed = std::move(handler);
        return *this;
    }
    WebviewWindowBuilder& on_download_requested(DownloadHandler handler) {
        on_download = std::move(handler);
        return *this;
    }
    WebviewWindowBuilder& on_page_process_end(PageProcessEndedHandler handler) {
        on_page_process_ended = std::move(handler);
        return *this;
    }
};

// A builder from a window entry; fails on an empty label or a label already in use.
[[nodiscard]] ShellResult<WebviewWindowBuilder> window_builder_from_config(
    const AppHandle& app, const WindowConfig& config);
// A builder for a window made in code.
[[nodiscard]] WebviewWindowBuilder webview_window_builder(std::string label, std::string url);

// ---------------------------------------------------------------------------------------
// Page-to-host commands

// A reply's objects keep their members in the order they were written in, up to the page.
using CommandResult = base::Result<nlohmann::ordered_json, std::string>;

// The one-shot reply channel of a page's call. Move-only; `send` may run on any thread.
// A channel that goes out of scope unanswered answers the page with an error, so a page's
// call never stays pending for ever.
class CommandReply {
  public:
    using Sink = std::function<void(CommandResult)>;

    CommandReply() = default;
    CommandReply(std::string command, Sink sink);
    CommandReply(CommandReply&&) noexcept;
    CommandReply& operator=(CommandReply&&) noexcept;
    CommandReply(const CommandReply&) = delete;
    CommandReply& operator=(const CommandReply&) = delete;
    ~CommandReply();

    // False when the channel was already answered (or never had a page behind it).
    bool send(CommandResult result);
    [[nodiscard]] bool pending() const noexcept { return static_cast<bool>(m_sink); }

  private:
    std::string m_command;
    Sink m_sink;
};

struct IncomingCommand;

// Texts of the shell's own replies.
[[nodiscard]] std::string command_not_found_text(std::string_view command);
[[nodiscard]] std::string invalid_args_text(std::string_view command, std::string_view key,
                                            std::string_view detail);
[[nodiscard]] std::string state_not_managed_text();

// ---------------------------------------------------------------------------------------
// Events

struct Event {
    std::string name{};
    nlohmann::json payload{};
};
using EventHandler = std::function<void(const Event& event)>;
using EventId = std::uint64_t;

// ---------------------------------------------------------------------------------------
// Services added to the application

class Plugin {
  public:
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    virtual ~Plugin() = default;

    [[nodiscard]] virtual std::string_view name() const = 0;
    // Runs on the event-loop thread once the loop exists, in the order the plugins were
    // added, before the setup handler. A failure stops the application.
    virtual ShellResult<void> setup(AppHandle& app) = 0;
    // Scripts injected at document start into the page world of every frame of every page.
    [[nodiscard]] virtual std::vector<std::string> page_scripts() const { return {}; }
};

// What the program tells the shell about itself.
struct ShellContext {
    std::string identifier{};    // reverse-domain application id; names the configuration folder
    std::string product_name{};  // default window title
    std::vector<WindowConfig> windows{};  // entries; the shell opens none of them by itself
    PageSource pages{};                   // the program's own page origin
    std::vector<CommandGrant> grants{};   // the resolved permission table
    // The process's arguments, program path first; empty means the shell reads its own.
    std::vector<std::string> arguments{};
    // Replaces the configuration folder ($XDG_CONFIG_HOME or ~/.config, then identifier).
    std::optional<std::filesystem::path> config_folder{};
    // The icon of every window: encoded images (PNG) of one picture in several sizes.
    std::vector<std::span<const std::uint8_t>> window_icon{};
};

// ---------------------------------------------------------------------------------------
// The application handle

// Cheap to copy and usable from any thread; every copy names the same application.
class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<AppCore> core) noexcept : m_core(std::move(core)) {}

    // Runs the event loop on the calling thread until the application exits; returns the
    // exit status. Plugins and then the setup handler run first, inside the loop.
    ShellResult<int> run() const;
    void exit_app(int status) const;
    // Ends the event loop, then starts the program again with the same arguments.
    void restart_app() const;

    // Managed state: one value per type, registered once. A lookup of a type that was
    // never registered is a programming error and stops the process.
    template <typename T>
    T& managed_state() const {
        T* state = try_managed_state<T>();
        if (state == nullptr) {
            missing_state(typeid(T));
        }
        return *state;
    }
    template <typename T>
    T* try_managed_state() const {
        return static_cast<T*>(find_state(typeid(T)).get());
    }
    // Registers a value built from the arguments; when one is already registered, that
    // one stays and is returned.
    template <typename T, typename... Args>
    T& manage(Args&&... args) const {
        return *static_cast<T*>(
            insert_state(typeid(T), std::make_shared<T>(std::forward<Args>(args)...)).get());
    }

    [[nodiscard]] const ShellContext& context() const noexcept;
    [[nodiscard]] const WindowConfig* window_config(std::string_view label) const noexcept;
    // The origins the shell serves the program's own pages from ("scheme://host"), the
    // one new windows' pages are served from first.
    [[nodiscard]] const std::vector<std::string>& page_origins() const noexcept;

    // Windows and web views.
    [[nodiscard]] ShellResult<Window> build_webview_window(WebviewWindowBuilder builder) const;
    [[nodiscard]] std::optional<Window> find_window_by_label(std::string_view label) const;
    [[nodiscard]] std::vector<Window> windows() const;
    ShellResult<void> post_window_message(const Window& window, WindowMessage message) const;
    [[nodiscard]] ShellResult<bool> is_window_focused(const Window& window) const;
    [[nodiscard]] ShellResult<bool> is_window_minimized(const Window& window) const;
    // The web view's current address as text.
    [[nodiscard]] ShellResult<std::string> webview_url(const Window& window) const;
    ShellResult<void> navigate_webview(const Window& window, std::string url) const;
    ShellResult<void> reload_webview(const Window& window) const;
    ShellResult<void> clear_browsing_data(const Window& window) const;

    // Delivers an event to the listeners that the page of the web view `label` registered
    // (through `listen` of the page script) for that event name. The payload's objects
    // reach the page with their members in the order they were written in.
    ShellResult<void> emit_to_webview(std::string_view label, std::string_view event,
                                      const nlohmann::ordered_json& payload) const;

    // Application-level events (such as the deep-link event). Handlers run on the thread
    // that emits.
    EventId listen_event(std::string event, EventHandler handler) const;
    void unlisten_event(EventId id) const;
    void emit_event(std::string_view event, const nlohmann::json& payload) const;

    [[nodiscard]] ShellResult<std::filesystem::path> user_config_folder() const;

    // Queues work to the event loop (runs it at once when called on the loop's thread).
    void run_on_main_thread(std::function<void()> work) const;
    [[nodiscard]] bool on_main_thread() const;

    [[nodiscard]] AppCore& core() const noexcept { return *m_core; }

    friend bool operator==(const AppHandle& a, const AppHandle& b) noexcept {
        return a.m_core == b.m_core;
    }

  private:
    std::shared_ptr<void> find_state(std::type_index type) const;
    std::shared_ptr<void> insert_state(std::type_index type, std::shared_ptr<void> state) const;
    [[noreturn]] static void missing_state(std::type_index type);

    std::shared_ptr<AppCore> m_core;
};

[[nodiscard]] inline AppHandle clone_app_handle(const AppHandle& app) {
    return app;
}

// One call of a page, handed to the command handler after admission.
struct IncomingCommand {
    AppHandle app;
    std::string command{};
    nlohmann::json args{};  // the page's argument object
    std::string window_label{};
    std::string webview_label{};
    CommandReply reply;
};

// The application of the web view that sent the command.
[[nodiscard]] inline AppHandle command_app_handle(const IncomingCommand& command) {
    return command.app;
}
// Answers the page once; later answers are dropped. Callable from any thread.
inline void reply_to_command(IncomingCommand& command, CommandResult result) {
    command.reply.send(std::move(result));
}

// Returns whether it handled the command; the shell answers an unhandled one with
// `command_not_found_text`. A handler that keeps the command moves it out.
using CommandHandler = std::function<bool(IncomingCommand& command)>;
using MenuEventHandler = std::function<void(AppHandle& app, const MenuEvent& event)>;
using SetupHandler = std::function<ShellResult<void>(AppHandle& app)>;

class AppBuilder {
  public:
    AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;
    ~AppBuilder();

    AppBuilder& add_plugin(std::unique_ptr<Plugin> plugin);
    template <typename T, typename... Args>
    AppBuilder& manage(Args&&... args) {
        add_state(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
        return *this;
    }
    AppBuilder& invoke_handler(CommandHandler handler);
    AppBuilder& on_menu_event(MenuEventHandler handler);
    AppBuilder& setup(SetupHandler handler);
    // A script for every page beside those of the plugins.
    AppBuilder& add_page_script(std::string script);

    // Makes the application on the backend linked into the program (defined by each
    // backend library, so that linking one picks it).
    [[nodiscard]] ShellResult<AppHandle> build(ShellContext context) &&;
    // build, then run.
    ShellResult<int> run(ShellContext context) &&;

    // For backends: makes the application on the given backend.
    [[nodiscard]] ShellResult<AppHandle> build_on(ShellContext context,
                                                  std::unique_ptr<ShellBackend> backend) &&;

  private:
    void add_state(std::type_index type, std::shared_ptr<void> state);

    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// Inline, so that a program reaches the backend's build() through its own reference,
// whatever order the static libraries are linked in.
inline ShellResult<int> AppBuilder::run(ShellContext context) && {
    ShellResult<AppHandle> app = std::move(*this).build(std::move(context));
    if (!app) {
        return base::Unexpected(std::move(app).error());
    }
    return app->run();
}

}  // namespace quorvanta::platform
