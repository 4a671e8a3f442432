#pragma once

// Settings files, hotkeys, alerts and the settings window: what the start-up, the
// dispatcher, the navigation handling and the menu call.
//
// Wiring at start-up (setup_app): load_hotkey_settings, then start_hotkey_registration,
// then spawn poll_alerts_loop; every press of a global shortcut goes to
// handle_hotkey_press. The dispatcher runs get_settings and save_settings as tasks and
// test_alert at once; the menu's settings item calls open_settings_window.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/app/api.hpp>
#include <quorvanta/base/result.hpp>
#include <quorvanta/core/alerts.hpp>
#include <quorvanta/core/api_records.hpp>
#include <quorvanta/core/navigation.hpp>
#include <quorvanta/core/settings.hpp>
#include <quorvanta/platform/global_shortcuts.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/task.hpp>

namespace quorvanta::app {

// --- settings files in the configuration folder

// hotkeys.json: a missing, unreadable or damaged file reads as the defaults.
core::Settings read_settings_file(const platform::AppHandle& app);
base::Result<void, std::string> write_settings_file(const platform::AppHandle& app,
                                                    const core::Settings& settings);
// community.json: a missing or damaged file, or an empty slug, reads as none; writes
// report errors.
std::optional<std::string> read_community_file(const platform::AppHandle& app);
base::Result<void, std::string> write_community_file(const platform::AppHandle& app,
                                                     const std::optional<std::string>& community);

// --- hotkeys

// The window within which a second panic press sends the alert.
inline constexpr platform::Duration k_panic_double_press_window = std::chrono::seconds(3);

// Setup: reads hotkeys.json into HotkeyState (never fails), then starts the first
// registration pass on a blocking thread.
void load_hotkey_settings(const platform::AppHandle& app);
void start_hotkey_registration(const platform::AppHandle& app);
// One unregister-and-register pass under HotkeyState::registration_lock; returns the
// combos that did not register, in binding order. Blocking: never on the event loop.
std::vector<std::string> register_hotkeys(const platform::AppHandle& app);
// A pass that tells the user about failed combos in one "Hotkeys" notification.
void register_hotkeys_and_report(const platform::AppHandle& app);
// The pass of a save: its failed list, nothing shown.
std::vector<std::string> reregister_hotkeys(const platform::AppHandle& app);
// Blocking job of a community change: writes community.json and re-registers.
void store_community_and_reregister(const platform::AppHandle& app, const std::string& slug);
// A pressed global hotkey; on the event-loop thread.
void handle_hotkey_press(const platform::AppHandle& app, const platform::Shortcut& shortcut);
// The settings page starts or ends waiting for a combination in one of its boxes. While
// it waits, every grab is released, so that a registered combination reaches the box,
// and presses do nothing; when it ends (or the window closes) a pass registers again.
// On the event-loop thread; the grabs change on a blocking thread.
void set_hotkey_capture(const platform::AppHandle& app, bool active);

// One press's service call (POST /api/desktop/action) and its outcome notification.
// `action` is "status" or "panic".
platform::Task<void> send_hotkey_action(platform::AppHandle app, std::string action,
                                        std::optional<std::string> status_id);

// --- alerts

// The long-lived alert task; never ends by itself.
platform::Task<void> poll_alerts_loop(platform::AppHandle app);
// GET /api/desktop/alerts for the community, with `since` when given.
platform::Task<base::Result<core::AlertsResponse, ApiError>> fetch_alerts(
    std::string key, std::string community, std::optional<std::int64_t> since);
// The main window has the focus and is not minimized.
bool main_window_in_front(const platform::AppHandle& app);
// Up to three notifications and a summary of the rest, then an attention request on the
// main window (critical when any alert is urgent).
void show_alerts(const platform::AppHandle& app, const std::vector<core::Alert>& alerts);

// --- settings window and view

struct StatusChoice {
    std::string id;
    std::string text;
};

struct SettingsView {
    core::Settings settings;
    std::optional<std::string> community;
    std::optional<std::string> community_name;
    bool signed_in = false;
    bool reachable = false;
    std::optional<std::string> unit;
    std::vector<StatusChoice> statuses;
};

struct SaveResult {
    bool ok = true;
    std::vector<std::string> errors;
};

nlohmann::ordered_json settings_view_to_json(const SettingsView& view);
nlohmann::ordered_json save_result_to_json(const SaveResult& result);

// GET /api/desktop/cad for the community.
platform::Task<base::Result<core::CadInfo, ApiError>> fetch_cad(std::string key,
                                                                std::string community);
// Fills the service's part of a view (reachable, community name, unit, statuses).
void apply_cad_info(SettingsView& view, const core::CadInfo& info);

// Page commands of the settings window. The replies are the JSON forms of SettingsView
// and SaveResult.
platform::Task<nlohmann::ordered_json> get_settings(platform::AppHandle app);
platform::Task<nlohmann::ordered_json> save_settings(platform::AppHandle app,
                                                     core::Settings settings);
void test_alert(const platform::AppHandle& app);

// "<combo> is already used by another program. Choose a different combination."
std::string conflict_message(std::string_view combo);
// The settings window stays on the program's own pages, those of `app_origins`.
bool settings_navigation_guard(std::string_view url, core::AppOrigins app_origins);

// Opens the "Hotkeys and alerts" window, or unminimizes and focuses the open one. The
// error (a window that could not be built) is for logs only.
base::Result<void, std::string> open_settings_window(const platform::AppHandle& app);

}  // namespace quorvanta::app
