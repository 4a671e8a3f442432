#pragma once

// Start-up and wiring of the desktop program, the screen commands and the page-to-host
// command dispatcher.

#include <optional>
#include <string>
#include <vector>

#include <quorvanta/app/config.hpp>
#include <quorvanta/app/screen.hpp>
#include <quorvanta/app/services.hpp>
#include <quorvanta/app/state.hpp>
#include <quorvanta/platform/global_shortcuts.hpp>
#include <quorvanta/platform/shell.hpp>

namespace quorvanta::app {

// The whole program: TLS, the application with its services, state and handlers, the
// compiled-in context, then the event loop. Returns the exit status; a failure to run
// prints "error while running Quorvanta: …" and gives 1.
int run(PlatformServices services);

// Steps of `run` before the event loop, shared with the tests: the builder with the
// services in their order, the state records, the dispatcher and the handlers.
platform::AppBuilder make_app_builder(PlatformServices services);
// The shell context of `run`, with `context` kept as managed state by the caller.
platform::ShellContext make_shell_context(const AppContext& context);

platform::ShellResult<void> setup_app(platform::AppHandle& app);
void on_second_instance(platform::AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& working_folder);
void on_shortcut(platform::AppHandle& app, const platform::Shortcut& shortcut,
                 platform::ShortcutState state);
void forward_menu_event(platform::AppHandle& app, const platform::MenuEvent& event);

// Stores the screen, sends it to the main page as the event "screen" and brings the main
// web view back to the start page when it shows another page. Any thread.
void set_screen(const platform::AppHandle& app, Screen screen);
// Whether the main web view shows one of the program's own pages.
bool main_on_app_page(const platform::AppHandle& app);
std::optional<Screen> get_screen(const platform::AppHandle& app, AppState& state);
std::optional<Screen> retry(const platform::AppHandle& app, AppState& state);

// The handler of every admitted page-to-host command.
bool dispatch_command(platform::IncomingCommand& command);

// The main window.
platform::ShellResult<void> create_main_window(platform::AppHandle& app);
void on_title_changed(const platform::AppHandle& app, const platform::Window& window,
                      std::string_view title);
// The process of the main window's page (at `page_url`) ended: that page loads again, or
// the built-in page shows the error screen when that happened less than a minute before.
void on_page_process_ended(const platform::AppHandle& app, const platform::Window& window,
                           std::string_view page_url);
void focus_main_window(const platform::AppHandle& app);
// A desktop notification, title cut to 80 and body to 200 characters; failures dropped.
void notify(const platform::AppHandle& app, std::string_view title, std::string_view body);

// The read-only context kept as managed state.
const AppContext& app_context(const platform::AppHandle& app);
// The platform services kept as managed state.
const PlatformServices& platform_services(const platform::AppHandle& app);

}  // namespace quorvanta::app
