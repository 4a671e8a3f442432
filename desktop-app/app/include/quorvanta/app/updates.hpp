#pragma once

// Update checks, the update dialogs, and the updater that fetches, verifies and
// installs a release. At most one check or install runs at a time in the process.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <quorvanta/app/config.hpp>
#include <quorvanta/base/result.hpp>
#include <quorvanta/core/updates/check.hpp>
#include <quorvanta/core/updates/install_plan.hpp>
#include <quorvanta/core/updates/manifest.hpp>
#include <quorvanta/core/updates/update_error.hpp>
#include <quorvanta/core/updates/update_flow.hpp>
#include <quorvanta/platform/http.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/task.hpp>

namespace quorvanta::app {

using UpdateRecord = core::updates::UpdateRecord;
using UpdateError = core::updates::UpdateError;
using UpdateOutcome = base::Result<std::optional<UpdateRecord>, UpdateError>;

// Whether the updater is set up in this build (a release key, not the placeholder).
bool updates_configured(const AppConfig& config);

// Set while a check or an install runs; process-wide.
core::updates::UpdateGate& update_check_running();

// Starts the silent check when updates are set up in this build; never fails.
void check_updates_at_start(const platform::AppHandle& app);
platform::Task<void> check_updates_silently_task(platform::AppHandle app);

// The menu's "About"; does not block the caller.
void show_about_dialog(const platform::AppHandle& app);
void on_about_answer(platform::AppHandle app, bool accepted);

void check_updates_interactive(const platform::AppHandle& app);
platform::Task<void> check_updates_task(platform::AppHandle app);

void offer_update(const platform::AppHandle& app, UpdateRecord record);
void on_update_answer(platform::AppHandle app, UpdateRecord record, bool accepted);

// A "Quorvanta" message with one OK button; returns at once.
void show_message(const platform::AppHandle& app, std::string_view text);

// Whether a newer release exists: nothing, a record, or the updater's failure.
platform::Task<UpdateOutcome> fetch_update(platform::AppHandle app);
// Downloads, verifies and installs the release, then restarts; reports a failure.
platform::Task<void> install_update(platform::AppHandle app, UpdateRecord record);

// The updater, made afresh for each check from the configuration's settings.
class Updater {
  public:
    Updater(core::updates::UpdaterSettings settings, base::Version running,
            platform::HttpClient client);

    platform::Task<UpdateOutcome> check_for_update() const;
    // Download, signature check, then the install of this build's kind. Writes nothing
    // before the signature has been verified.
    platform::Task<base::Result<void, UpdateError>> fetch_and_install_update(
        UpdateRecord record) const;

    const platform::HttpClient& http_client() const { return m_client; }

  private:
    core::updates::UpdaterSettings m_settings;
    base::Version m_running;
    platform::HttpClient m_client;
};

// What the updater is made for. Neither holds the one-at-a-time flag for good on an update
// site that stops answering: a check is bounded (10 s to connect, 30 s in all); the
// download of an install has no total limit but ends once under 1 byte/s for 60 s.
enum class UpdaterUse : std::uint8_t { Check, Install };

base::Result<Updater, UpdateError> updater_for_app(const platform::AppHandle& app, UpdaterUse use);

// Replaces the AppImage at `plan.target_path` with `bytes` through a ".tmp-updater-"
// folder beside it and one atomic rename; nothing is changed on failure.
base::Result<void, UpdateError> replace_appimage(const core::updates::AppImageInstallPlan& plan,
                                                 std::string_view file_name,
                                                 std::span<const std::uint8_t> bytes);

}  // namespace quorvanta::app
