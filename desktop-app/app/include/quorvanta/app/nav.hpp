#pragma once

// What the main web view may load, and what happens to the addresses it may not.

#include <string>
#include <string_view>

#include <quorvanta/core/navigation.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/task.hpp>

namespace quorvanta::app {

// The navigation handler of the main web view: true lets the load proceed.
bool guard_navigation(const platform::AppHandle& app, std::string_view url);
// What guard_navigation would do with the address, for the shell to ask before it knows
// whether the whole page or a frame inside it loads the address. A frame loads every http
// or https address as its page asked (the service's pages decide what they frame) and
// other addresses only where the page could; its loads open, reopen and sign out nothing.
platform::NavigationPreview preview_navigation(std::string_view url, core::AppOrigins app_origins);
// The new-window handler; the caller refuses the window in every case.
void handle_new_window_request(const platform::AppHandle& app, std::string_view url);
// Opens the address with the system's default handler in a task of its own.
void open_in_browser(const platform::AppHandle& app, std::string url);

platform::Task<void> open_external_url(platform::AppHandle app, std::string url);
platform::Task<void> finish_remote_sign_out(platform::AppHandle app, std::string message);

}  // namespace quorvanta::app
