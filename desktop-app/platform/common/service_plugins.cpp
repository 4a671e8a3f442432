/*
 * Builds the plugins that make the opener, message dialogs, notifications and global shortcuts
 * available to an application. The first three use one template whose setup registers its state
 * record, which holds the service, with the application; only the opener's may also add page
 * scripts. The shortcut plugin registers its state and then connects the service's shortcut
 * handler to the application through a weak reference.
 */
#include <utility>

#include <quorvanta/platform/service_plugins.hpp>
#include <quorvanta/platform/shell_backend.hpp>

namespace quorvanta::platform {
namespace {

// A plugin whose setup registers one managed state record.
template <typename State>
class StatePlugin final : public Plugin {
  public:
    StatePlugin(std::string_view name, State state, std::vector<std::string> scripts = {})
        : m_name(name), m_state(std::move(state)), m_scripts(std::move(scripts)) {}

    std::string_view name() const override { return m_name; }
    ShellResult<void> setup(AppHandle& app) override {
        app.manage<State>(m_state);
        return {};
    }
    // Returned by value because AppCore moves the scripts out of the returned vector.
    std::vector<std::string> page_scripts() const override { return m_scripts; }

  private:
    // This is a view, so the name must outlive the plugin; the factories below pass the k_*_plugin
    // names.
    std::string_view m_name;
    State m_state;
    std::vector<std::string> m_scripts;
};

class GlobalShortcutPlugin final : public Plugin {
  public:
    GlobalShortcutPlugin(std::shared_ptr<GlobalShortcuts> shortcuts, AppShortcutHandler handler)
        : m_shortcuts(std::move(shortcuts)), m_handler(std::move(handler)) {}

    std::string_view name() const override { return k_global_shortcut_plugin; }

    ShellResult<void> setup(AppHandle& app) override {
        app.manage<GlobalShortcutState>(GlobalShortcutState{m_shortcuts});
        // Weak: the application's state owns the service, whose handler must not own it back.
        std::weak_ptr<AppCore> weak_core = app.core().weak_from_this();
        m_shortcuts->set_shortcut_handler(
            [weak_core, handler = m_handler](const Shortcut& shortcut, ShortcutState state) {
                // A shortcut event is ignored once the application core is gone or when no handler
                // was given. Otherwise each event gets a fresh AppHandle.
                if (const auto core = weak_core.lock(); core && handler) {
                    AppHandle handle(core);
                    handler(handle, shortcut, state);
                }
            });
        return {};
    }

  private:
    std::shared_ptr<GlobalShortcuts> m_shortcuts;
    AppShortcutHandler m_handler;
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin(std::shared_ptr<Opener> opener,
                                      std::vector<std::string> page_scripts) {
    return std::make_unique<StatePlugin<OpenerState>>(
        k_opener_plugin, OpenerState{std::move(opener)}, std::move(page_scripts));
}

std::unique_ptr<Plugin> dialog_plugin(std::shared_ptr<MessageDialogs> dialogs) {
    return std::make_unique<StatePlugin<DialogState>>(k_dialog_plugin,
                                                      DialogState{std::move(dialogs)});
}

std::unique_ptr<Plugin> notification_plugin(std::shared_ptr<Notifications> notifications) {
    return std::make_unique<StatePlugin<NotificationState>>(
        k_notification_plugin, NotificationState{std::move(notifications)});
}

std::unique_ptr<Plugin> global_shortcut_plugin(std::shared_ptr<GlobalShortcuts> shortcuts,
                                               AppShortcutHandler handler) {
    // Unlike the other factories, this one takes a handler as well as the service.
    return std::make_unique<GlobalShortcutPlugin>(std::move(shortcuts), std::move(handler));
}

}  // namespace quorvanta::platform
