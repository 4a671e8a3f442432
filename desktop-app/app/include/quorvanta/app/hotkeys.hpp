#pragma once

// Settings files, hotkeys, alerts and the settings window: what the start-up, the
// dispatcher, the navigation handling and the menu call.

#include <quorvanta/base/result.hpp>
#include <quorvanta/core/settings.hpp>
#include <quorvanta/platform/global_shortcuts.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/task.hpp>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorvanta::app {

// community.json: a missing or damaged file reads as none; writes report errors.
std::optional<std::string> read_community_file(const platform::AppHandle& app);
base::Result<void, std::string> write_community_file(const platform::AppHandle& app,
                                                     const std::optional<std::string>& community);

// Setup: reads hotkeys.json into HotkeyState (never fails), then starts the first
// registration pass on a blocking thread.
void load_hotkey_settings(const platform::AppHandle& app);
void start_hotkey_registration(const platform::AppHandle& app);
// Blocking job of a community change: writes community.json and re-registers.
void store_community_and_reregister(const platform::AppHandle& app, const std::string& slug);
// A pressed global hotkey.
void handle_hotkey_press(const platform::AppHandle& app, const platform::Shortcut& shortcut);

// The long-lived alert task; never ends by itself.
platform::Task<void> poll_alerts_loop(platform::AppHandle app);

// Page commands of the settings window. The replies are the JSON forms of SettingsView
// and SaveResult.
platform::Task<nlohmann::ordered_json> get_settings(platform::AppHandle app);
platform::Task<nlohmann::ordered_json> save_settings(platform::AppHandle app,
                                                     core::Settings settings);
void test_alert(const platform::AppHandle& app);

// Opens the "Hotkeys and alerts" window, or brings it to the front.
base::Result<void, std::string> open_settings_window(const platform::AppHandle& app);

}  // namespace quorvanta::app
