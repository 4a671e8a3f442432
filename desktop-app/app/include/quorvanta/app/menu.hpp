/*
 * Declares the builder of the main window's menu bar, the handler that receives a chosen item's
 * id, and three tasks for menu actions: settings, switching community and reloading.
 */
#pragma once

// The main window's menu bar and its actions.

#include <string_view>

#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/task.hpp>

namespace quorvanta::app {

platform::ShellResult<platform::Menu> build_app_menu(const platform::AppHandle& app);
void handle_menu_event(const platform::AppHandle& app, std::string_view id);

platform::Task<void> open_settings_task(platform::AppHandle app);
platform::Task<void> run_switch_community(platform::AppHandle app);
platform::Task<void> reload_main_window(platform::AppHandle app);

}  // namespace quorvanta::app
