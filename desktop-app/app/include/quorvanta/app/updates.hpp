#pragma once

// Update checks and the About dialog: what the start-up and the menu call.

#include <quorvanta/platform/shell.hpp>

namespace quorvanta::app {

// Starts the silent check when updates are set up in this build; never fails.
void check_updates_at_start(const platform::AppHandle& app);
// The menu's "About"; does not block the caller.
void show_about_dialog(const platform::AppHandle& app);

}  // namespace quorvanta::app
