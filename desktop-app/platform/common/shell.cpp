// The toolkit-independent half of the shell: the application core, the handle, the
// builder, the reply channel, menus and the texts of the shell's own replies.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/shell_backend.hpp>
#include <quorvanta/platform/window_state.hpp>

#include "accelerator.hpp"

namespace quorvanta::platform {

namespace {

// The error text for a label that has no live window.
ShellError no_such_window(std::string_view label) {
    return ShellError{"no window labelled \"" + std::string(label) + "\""};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Texts

std::string command_not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

// Example: command "save", key "path" and detail "missing" give: invalid args `path` for command
// `save`: missing.
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

std::string state_not_managed_text() {
    return "state not managed for the field; use the builder's manage to register it";
}

std::string_view window_message_name(const WindowMessage& message) noexcept {
    static constexpr std::string_view k_names[] = {
        "unminimize",        "show",     "set_focus", "set_title",
        "request_attention", "navigate", "reload",    "clear_browsing_data"};
    // Indexed by the variant's alternative index, so the names must follow the order of
    // WindowMessage's alternatives, one name per alternative.
    return k_names[message.index()];
}

// ---------------------------------------------------------------------------------------
// Reply channel

CommandReply::CommandReply(std::string command, Sink sink)
    : m_command(std::move(command)), m_sink(std::move(sink)) {}

// The moved-from reply loses its sink, so only this one can answer and the old one's destructor
// sends nothing.
CommandReply::CommandReply(CommandReply&& other) noexcept
    : m_command(std::move(other.m_command)), m_sink(std::exchange(other.m_sink, nullptr)) {}

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
    if (this != &other) {
        // A reply that is still pending is answered with an error before it is replaced, so its
        // caller still gets an answer.
        if (m_sink) {
            send(base::Unexpected(std::string("command " + m_command + " ended without a reply")));
        }
        m_command = std::move(other.m_command);
        m_sink = std::exchange(other.m_sink, nullptr);
    }
    return *this;
}

CommandReply::~CommandReply() {
    // A reply dropped unanswered sends "command X ended without a reply", so each call that
    // reaches a reply gets an answer.
    if (m_sink) {
        send(base::Unexpected("command " + m_command + " ended without a reply"));
    }
}

bool CommandReply::send(CommandResult result) {
    // The sink is taken before it is called, so a later send or the destructor does nothing.
    // Returns true whenever a sink was present, even if it threw; such errors are only written to
    // stderr.
    Sink sink = std::exchange(m_sink, nullptr);
    if (!sink) {
        return false;
    }
    try {
        sink(std::move(result));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvanta: reply to %s failed: %s\n", m_command.c_str(),
                     error.what());
    } catch (...) {
        std::fprintf(stderr, "quorvanta: reply to %s failed\n", m_command.c_str());
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Menus

ShellResult<MenuItem> menu_item(std::string id, std::string text, bool enabled,
                                std::optional<std::string> accelerator) {
    // Checks run in the order id, text, accelerator, and the first failure is returned. An absent
    // accelerator is accepted.
    if (id.empty()) {
        return base::Unexpected(ShellError{"a menu item needs an id"});
    }
    if (text.empty()) {
        return base::Unexpected(ShellError{"the menu item " + id + " needs a text"});
    }
    if (accelerator && !parse_accelerator(*accelerator)) {
        return base::Unexpected(
            ShellError{"the accelerator \"" + *accelerator + "\" of " + id + " does not parse"});
    }
    return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

ShellResult<Menu> make_menu(std::vector<MenuItem> items) {
    // Holds views into items, which are used only before items is moved. Example: the ids a, b, a
    // fail at the second a.
    std::set<std::string_view> ids;
    for (const MenuItem& item : items) {
        if (!ids.insert(item.id).second) {
            return base::Unexpected(ShellError{"the menu item id " + item.id + " is repeated"});
        }
    }
    return Menu{std::move(items)};
}

// ---------------------------------------------------------------------------------------
// Window builders

ShellResult<WebviewWindowBuilder> window_builder_from_config(const AppHandle& app,
                                                             const WindowConfig& config) {
    // Rejects an empty label, or a label that a live window already has. The config is copied into
    // the builder unchanged.
    if (config.label.empty()) {
        return base::Unexpected(ShellError{"a window needs a label"});
    }
    if (app.find_window_by_label(config.label)) {
        return base::Unexpected(
            ShellError{"a window labelled \"" + config.label + "\" already exists"});
    }
    WebviewWindowBuilder builder;
    builder.config = config;
    return builder;
}

WebviewWindowBuilder webview_window_builder(std::string label, std::string url) {
    // Makes no checks; build_webview_window still rejects an empty label.
    WebviewWindowBuilder builder;
    builder.config.label = std::move(label);
    builder.config.url = std::move(url);
    return builder;
}

// ---------------------------------------------------------------------------------------
// Application core

AppCore::AppCore(ShellContext context, Handlers handlers, std::unique_ptr<ShellBackend> backend,
                 std::unordered_map<std::type_index, std::shared_ptr<void>> states)
    : m_context(std::move(context)),
      m_handlers(std::move(handlers)),
      m_backend(std::move(backend)),
      m_page_origins(m_backend->page_origins_impl()),
      m_states(std::move(states)) {
    // Arguments given in the context win; only an empty list is filled from the backend's process
    // arguments.
    if (m_context.arguments.empty()) {
        m_context.arguments = m_backend->process_arguments_impl();
    }
    // Plugin scripts come first, in plugin order, followed by the builder's scripts in the order
    // they were added.
    for (const auto& plugin : m_handlers.plugins) {
        for (std::string& script : plugin->page_scripts()) {
            m_page_scripts.push_back(std::move(script));
        }
    }
    for (const std::string& script : m_handlers.page_scripts) {
        m_page_scripts.push_back(script);
    }
}

AppCore::~AppCore() = default;

bool AppCore::has_plugin(std::string_view name) const {
    // Names compare exactly, and the first match ends the search.
    return std::any_of(m_handlers.plugins.begin(), m_handlers.plugins.end(),
                       [&](const auto& plugin) { return plugin->name() == name; });
}

ShellResult<void> AppCore::start() {
    // The exchange makes start run once: later or concurrent calls return success without
    // rerunning setup.
    if (m_started.exchange(true)) {
        return {};
    }
    AppHandle app = handle();
    // Plugins are set up in the order they were added, before the application's setup handler. The
    // first failing plugin stops the rest, and on_setup is not called.
    for (const auto& plugin : m_handlers.plugins) {
        ShellResult<void> result = plugin->setup(app);
        if (!result) {
            return base::Unexpected(ShellError{"the " + std::string(plugin->name()) +
                                               " service failed: " + result.error().message});
        }
    }
    if (m_handlers.on_setup) {
        return m_handlers.on_setup(app);
    }
    return {};
}

void AppCore::handle_page_call(PageCall call, CommandReply reply) {
    // Each call is checked against the grants using the origin that page_call_origin gives. A
    // refused call is answered with the ACL text and reaches no handler.
    const std::string origin = page_call_origin(call.origin, call.top_page_url, m_page_origins);
    const CallSite site{call.window_label, call.webview_label, origin};
    if (!admit_command(m_context.grants, call.command, site, m_page_origins)) {
        reply.send(base::Unexpected(command_not_allowed_text(call.command)));
        return;
    }
    // The listen command is handled here, not by on_command: it records the event name for the
    // calling webview, and page_listens reports it later. Its args must look like
    // {"event":"ready"}.
    if (call.command == k_event_listen_command) {
        // find is used only on an object; otherwise event is end() and the check below fails.
        const auto event = call.args.is_object() ? call.args.find("event") : call.args.end();
        if (!call.args.is_object() || event == call.args.end() || !event->is_string() ||
            event->get_ref<const std::string&>().empty()) {
            reply.send(base::Unexpected(
                invalid_args_text(call.command, "event", "expected a non-empty string")));
            return;
        }
        {
            std::lock_guard lock(m_page_mutex);
            m_page_listeners[call.webview_label].insert(event->get<std::string>());
        }
        reply.send(nlohmann::json(nullptr));
        return;
    }
    // The reply moves into the incoming command, so from here on the handler is the one to answer
    // it.
    IncomingCommand incoming{handle(),
                             call.command,
                             std::move(call.args),
                             std::move(call.window_label),
                             std::move(call.webview_label),
                             std::move(reply)};
    bool handled = false;
    try {
        // When the handler throws, the call is answered with "command X failed", and a
        // std::exception's text is written to stderr.
        handled = m_handlers.on_command && m_handlers.on_command(incoming);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvanta: command %s threw: %s\n", call.command.c_str(),
                     error.what());
        incoming.reply.send(base::Unexpected("command " + call.command + " failed"));
        return;
    } catch (...) {
        incoming.reply.send(base::Unexpected("command " + call.command + " failed"));
        return;
    }
    // A handler that returns false without answering gets the not-found text. When a handler
    // returns true and leaves the reply in incoming, the reply's destructor sends the no-reply
    // error as this function returns.
    if (!handled && incoming.reply.pending()) {
        incoming.reply.send(base::Unexpected(command_not_found_text(call.command)));
    }
}

void AppCore::handle_menu_event(const std::string& id) {
    // Menu events are dropped when no on_menu_event handler was set.
    if (m_handlers.on_menu_event) {
        AppHandle app = handle();
        m_handlers.on_menu_event(app, MenuEvent{id});
    }
}

void AppCore::handle_second_instance(const std::vector<std::string>& arguments,
                                     const std::string& cwd) {
    // Does nothing unless a SingleInstanceState was registered with an on_second_instance
    // callback.
    auto state =
        std::static_pointer_cast<SingleInstanceState>(find_state(typeid(SingleInstanceState)));
    if (state && state->on_second_instance) {
        AppHandle app = handle();
        state->on_second_instance(app, arguments, cwd);
    }
}

void AppCore::shut_down() {
    // Moved out under the locks, destroyed outside them: destructors may call back in.
    Handlers handlers;
    std::map<EventId, std::pair<std::string, std::shared_ptr<EventHandler>>> listeners;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    // A moved-from object is in a valid but unspecified state, so m_handlers is reset explicitly.
    // The locals are destroyed when the function returns, after every lock has been released.
    handlers = std::move(m_handlers);
    m_handlers = Handlers{};
    {
        std::lock_guard lock(m_event_mutex);
        listeners.swap(m_listeners);
    }
    {
        std::lock_guard lock(m_page_mutex);
        m_page_listeners.clear();
    }
    {
        std::lock_guard lock(m_state_mutex);
        states.swap(m_states);
    }
}

bool AppCore::page_listens(const std::string& label, const std::string& event) const {
    // True only if that webview registered the event through the listen command.
    std::lock_guard lock(m_page_mutex);
    const auto found = m_page_listeners.find(label);
    return found != m_page_listeners.end() && found->second.contains(event);
}

void AppCore::clear_page_listeners(const std::string& label) {
    // Forgets every event that the webview with this label listened for.
    std::lock_guard lock(m_page_mutex);
    m_page_listeners.erase(label);
}

WindowStateStore* AppCore::window_state() const {
    return static_cast<WindowStateStore*>(find_state(typeid(WindowStateStore)).get());
}

// An unregistered type gives an empty pointer; callers cast the result to the type they asked for.
std::shared_ptr<void> AppCore::find_state(std::type_index type) const {
    std::lock_guard lock(m_state_mutex);
    const auto found = m_states.find(type);
    return found == m_states.end() ? nullptr : found->second;
}

std::shared_ptr<void> AppCore::insert_state(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(m_state_mutex);
    // try_emplace keeps an existing entry, so the first state for a type wins. The returned
    // pointer is the stored one, which may not be the one passed in.
    return m_states.try_emplace(type, std::move(state)).first->second;
}

EventId AppCore::listen_event(std::string event, EventHandler handler) {
    std::lock_guard lock(m_event_mutex);
    // Each call takes the next id, so removing an old id does not remove a newer listener.
    const EventId id = m_next_event_id++;
    m_listeners.emplace(
        id, std::pair{std::move(event), std::make_shared<EventHandler>(std::move(handler))});
    return id;
}

void AppCore::unlisten_event(EventId id) {
    std::lock_guard lock(m_event_mutex);
    // An unknown id is ignored.
    m_listeners.erase(id);
}

void AppCore::emit_event(std::string_view event, const nlohmann::json& payload) {
    // Handlers run without the lock, so they may listen or emit themselves.
    std::vector<std::shared_ptr<EventHandler>> targets;
    {
        std::lock_guard lock(m_event_mutex);
        for (const auto& [id, listener] : m_listeners) {
            if (listener.first == event) {
                // These are copies of the shared_ptr, so a handler removed during delivery still
                // runs this time and lives until delivery ends.
                targets.push_back(listener.second);
            }
        }
    }
    const Event delivered{std::string(event), payload};
    for (const auto& target : targets) {
        // A throwing listener is logged, and the remaining listeners still run.
        try {
            (*target)(delivered);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "quorvanta: listener of %s threw: %s\n", delivered.name.c_str(),
                         error.what());
        } catch (...) {
            std::fprintf(stderr, "quorvanta: listener of %s threw\n", delivered.name.c_str());
        }
    }
}

// ---------------------------------------------------------------------------------------
// Application handle

ShellResult<int> AppHandle::run() const {
    // The backend runs its loop with this core and returns its result.
    return m_core->backend().run_impl(*m_core);
}

void AppHandle::exit_app(int status) const {
    m_core->backend().exit_impl(status);
}

void AppHandle::restart_app() const {
    m_core->backend().restart_impl();
}

const ShellContext& AppHandle::context() const noexcept {
    return m_core->context();
}

const std::vector<std::string>& AppHandle::page_origins() const noexcept {
    return m_core->page_origins();
}

const WindowConfig* AppHandle::window_config(std::string_view label) const noexcept {
    // Points into the core's own context; returns nullptr for an unknown label.
    for (const WindowConfig& config : m_core->context().windows) {
        if (config.label == label) {
            return &config;
        }
    }
    return nullptr;
}

ShellResult<Window> AppHandle::build_webview_window(WebviewWindowBuilder builder) const {
    // Only an empty label is rejected here, before the backend builds the window.
    if (builder.config.label.empty()) {
        return base::Unexpected(ShellError{"a window needs a label"});
    }
    return m_core->backend().build_window_impl(*m_core, std::move(builder));
}

std::optional<Window> AppHandle::find_window_by_label(std::string_view label) const {
    // Asks the backend only; the returned Window holds just the label.
    if (label.empty() || !m_core->backend().has_window_impl(label)) {
        return std::nullopt;
    }
    return Window{std::string(label)};
}

std::vector<Window> AppHandle::windows() const {
    // Lists the labels the backend reports, in the backend's order.
    std::vector<Window> out;
    for (std::string& label : m_core->backend().window_labels_impl()) {
        out.push_back(Window{std::move(label)});
    }
    return out;
}

ShellResult<void> AppHandle::post_window_message(const Window& window,
                                                 WindowMessage message) const {
    // An unknown label gives the no-window error before the backend is asked to post.
    if (!m_core->backend().has_window_impl(window.label)) {
        return base::Unexpected(no_such_window(window.label));
    }
    return m_core->backend().post_window_message_impl(window.label, std::move(message));
}

ShellResult<bool> AppHandle::is_window_focused(const Window& window) const {
    return m_core->backend().is_window_focused_impl(window.label);
}

ShellResult<bool> AppHandle::is_window_minimized(const Window& window) const {
    return m_core->backend().is_window_minimized_impl(window.label);
}

ShellResult<std::string> AppHandle::webview_url(const Window& window) const {
    return m_core->backend().webview_url_impl(window.label);
}

ShellResult<void> AppHandle::navigate_webview(const Window& window, std::string url) const {
    // Goes through post_window_message, so an unknown window gives the no-window error.
    return post_window_message(window, window_message::Navigate{std::move(url)});
}

ShellResult<void> AppHandle::reload_webview(const Window& window) const {
    return post_window_message(window, window_message::Reload{});
}

ShellResult<void> AppHandle::clear_browsing_data(const Window& window) const {
    return post_window_message(window, window_message::ClearBrowsingData{});
}

ShellResult<void> AppHandle::emit_to_webview(std::string_view label, std::string_view event,
                                             const nlohmann::ordered_json& payload) const {
    // An unknown label is rejected before the payload is serialized.
    if (!m_core->backend().has_window_impl(label)) {
        return base::Unexpected(no_such_window(label));
    }
    // Invalid UTF-8 in a text is written as U+FFFD: the event still goes out.
    const std::string text =
        payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The payload is dumped compactly, with non-ASCII text kept as UTF-8 rather than escaped.
    return m_core->backend().emit_to_webview_impl(std::string(label), std::string(event), text);
}

EventId AppHandle::listen_event(std::string event, EventHandler handler) const {
    return m_core->listen_event(std::move(event), std::move(handler));
}

void AppHandle::unlisten_event(EventId id) const {
    m_core->unlisten_event(id);
}

void AppHandle::emit_event(std::string_view event, const nlohmann::json& payload) const {
    m_core->emit_event(event, payload);
}

ShellResult<std::filesystem::path> AppHandle::user_config_folder() const {
    const ShellContext& context = m_core->context();
    // Order: the context's config_folder, then $XDG_CONFIG_HOME/identifier, then
    // $HOME/.config/identifier. Example: identifier "app", HOME=/home/u and no XDG_CONFIG_HOME
    // give /home/u/.config/app.
    if (context.config_folder) {
        return *context.config_folder;
    }
    // The identifier is needed only when the context gave no folder.
    if (context.identifier.empty()) {
        return base::Unexpected(ShellError{"the application has no identifier"});
    }
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require; a relative
    // HOME is an error.
    if (config_home != nullptr && config_home[0] == '/') {
        return std::filesystem::path(config_home) / context.identifier;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return base::Unexpected(ShellError{"no home folder to hold the configuration"});
    }
    return std::filesystem::path(home) / ".config" / context.identifier;
}

void AppHandle::run_on_main_thread(std::function<void()> work) const {
    m_core->backend().run_on_main_thread_impl(std::move(work));
}

bool AppHandle::on_main_thread() const {
    return m_core->backend().on_main_thread_impl();
}

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
    return m_core->find_state(type);
}

std::shared_ptr<void> AppHandle::insert_state(std::type_index type,
                                              std::shared_ptr<void> state) const {
    return m_core->insert_state(type, std::move(state));
}

void AppHandle::missing_state(std::type_index type) {
    // type.name() is implementation-defined, so the logged name may be mangled. The process then
    // ends.
    std::fprintf(stderr, "quorvanta: managed state %s was never registered\n", type.name());
    std::abort();
}

// ---------------------------------------------------------------------------------------
// Builder

struct AppBuilder::Parts {
    AppCore::Handlers handlers;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
};

// The parts are allocated here. A moved-from builder has none, so its setters must not be called.
AppBuilder::AppBuilder() : m_parts(std::make_unique<Parts>()) {}
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::add_plugin(std::unique_ptr<Plugin> plugin) {
    // A null plugin is ignored.
    if (plugin) {
        m_parts->handlers.plugins.push_back(std::move(plugin));
    }
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    // Each handler setter replaces the earlier handler; only plugins, page scripts and states
    // accumulate.
    m_parts->handlers.on_command = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::on_menu_event(MenuEventHandler handler) {
    m_parts->handlers.on_menu_event = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHandler handler) {
    m_parts->handlers.on_setup = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::add_page_script(std::string script) {
    m_parts->handlers.page_scripts.push_back(std::move(script));
    return *this;
}

void AppBuilder::add_state(std::type_index type, std::shared_ptr<void> state) {
    // try_emplace keeps the first state added for a type; a later one for the same type is
    // dropped.
    m_parts->states.try_emplace(type, std::move(state));
}

ShellResult<AppHandle> AppBuilder::build_on(ShellContext context,
                                            std::unique_ptr<ShellBackend> backend) && {
    // Checked before anything is moved, so a failed build leaves the parts in the builder.
    if (!backend) {
        return base::Unexpected(ShellError{"the shell backend could not start"});
    }
    // The core is shared because AppHandle holds it and plugins take weak references to it through
    // weak_from_this.
    auto core = std::make_shared<AppCore>(std::move(context), std::move(m_parts->handlers),
                                          std::move(backend), std::move(m_parts->states));
    return AppHandle(std::move(core));
}

}  // namespace quorvanta::platform
