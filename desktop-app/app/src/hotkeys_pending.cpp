// Stand-ins until the hotkeys and alerts bodies land; that area deletes this file.
#include <quorvanta/app/hotkeys.hpp>

namespace quorvanta::app {

// Always returns no community, so launch sends community as null.
std::optional<std::string> read_community_file(const platform::AppHandle&) { return {}; }
// Reports success without storing anything.
base::Result<void, std::string> write_community_file(const platform::AppHandle&,
                                                     const std::optional<std::string>&) {
    return {};
}
void load_hotkey_settings(const platform::AppHandle&) {}
void start_hotkey_registration(const platform::AppHandle&) {}
void store_community_and_reregister(const platform::AppHandle&, const std::string&) {}
void handle_hotkey_press(const platform::AppHandle&, const platform::Shortcut&) {}
// Completes at once, so the alert loop that setup_app starts ends immediately.
platform::Task<void> poll_alerts_loop(platform::AppHandle) { co_return; }
// Replies with JSON null and reads no settings.
platform::Task<nlohmann::ordered_json> get_settings(platform::AppHandle) { co_return nullptr; }
// Returns JSON null without saving the settings it is given.
platform::Task<nlohmann::ordered_json> save_settings(platform::AppHandle, core::Settings) {
    co_return nullptr;
}
void test_alert(const platform::AppHandle&) {}
// Reports success without opening a window.
base::Result<void, std::string> open_settings_window(const platform::AppHandle&) { return {}; }

}  // namespace quorvanta::app
