#pragma once

// The system services as plugins of the application. Each keeps the backend the program
// picked as managed state, looked up with app.managed_state<…State>().

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/platform/dialogs.hpp>
#include <quorvanta/platform/global_shortcuts.hpp>
#include <quorvanta/platform/notifications.hpp>
#include <quorvanta/platform/opener.hpp>
#include <quorvanta/platform/shell.hpp>

namespace quorvanta::platform {

inline constexpr std::string_view k_opener_plugin = "opener";
inline constexpr std::string_view k_dialog_plugin = "dialog";
inline constexpr std::string_view k_notification_plugin = "notification";
inline constexpr std::string_view k_global_shortcut_plugin = "global-shortcut";

struct OpenerState {
    std::shared_ptr<Opener> opener;
};
struct DialogState {
    std::shared_ptr<MessageDialogs> dialogs;
};
struct NotificationState {
    std::shared_ptr<Notifications> notifications;
};
struct GlobalShortcutState {
    std::shared_ptr<GlobalShortcuts> shortcuts;
};

// `page_scripts` go into every page (the opener's link-click script when it is on).
[[nodiscard]] std::unique_ptr<Plugin> opener_plugin(std::shared_ptr<Opener> opener,
                                                    std::vector<std::string> page_scripts = {});
[[nodiscard]] std::unique_ptr<Plugin> dialog_plugin(std::shared_ptr<MessageDialogs> dialogs);
[[nodiscard]] std::unique_ptr<Plugin> notification_plugin(
    std::shared_ptr<Notifications> notifications);

// The one handler of every shortcut event, on the event-loop thread. The service holds the
// application only weakly: events that arrive after the application is gone are dropped.
using AppShortcutHandler =
    std::function<void(AppHandle& app, const Shortcut& shortcut, ShortcutState state)>;
[[nodiscard]] std::unique_ptr<Plugin> global_shortcut_plugin(
    std::shared_ptr<GlobalShortcuts> shortcuts, AppShortcutHandler handler);

}  // namespace quorvanta::platform
