#pragma once

// Sign-in, launch, device key and sign-out: what the start-up, the screens, the
// navigation handling and the menu call. Bodies live with the service connection.

#include <quorvanta/app/screen.hpp>
#include <quorvanta/app/state.hpp>
#include <quorvanta/base/result.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/task.hpp>

#include <optional>
#include <string>

namespace quorvanta::app {

// Shows `loading` and starts one session-open task at a time; never fails.
void start_launch(const platform::AppHandle& app);
// Called by get_screen: starts a launch when the built-in page came back after a session
// was opened.
void resume_launch(const platform::AppHandle& app);
// The service showed its login page: reopens the session, at most 3 times within 60 s.
void launch_with_limit(const platform::AppHandle& app);

// Page commands; both return the screen to reply with.
Screen start_sign_in(const platform::AppHandle& app, AppState& state);
Screen cancel_sign_in(const platform::AppHandle& app, AppState& state);

// Listener of the deep-link event.
void handle_deep_link_event(const platform::AppHandle& app, const platform::Event& event);

// The device key in the credential store. Blocking: call on a blocking thread.
// A missing key reads as none; the error text is for logs only.
base::Result<std::optional<std::string>, std::string> read_device_key(
    const platform::AppHandle& app);
base::Result<void, std::string> store_device_key(const platform::AppHandle& app,
                                                 const std::string& key);
base::Result<void, std::string> delete_device_key(const platform::AppHandle& app);

// The menu's "Sign out".
platform::Task<void> sign_out_device(platform::AppHandle app);

}  // namespace quorvanta::app
