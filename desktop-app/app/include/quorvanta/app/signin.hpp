#pragma once

// Sign-in, launch, device key and sign-out: what the start-up, the screens, the
// navigation handling and the menu call. Bodies live with the service connection.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/app/api.hpp>
#include <quorvanta/app/device.hpp>
#include <quorvanta/app/screen.hpp>
#include <quorvanta/app/state.hpp>
#include <quorvanta/base/result.hpp>
#include <quorvanta/core/auth.hpp>
#include <quorvanta/platform/credentials.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/task.hpp>

namespace quorvanta::app {

// Shows `loading` and starts one session-open task at a time; never fails.
void start_launch(const platform::AppHandle& app);
// Called by get_screen: starts a launch when the built-in page came back after a session
// was opened.
void resume_launch(const platform::AppHandle& app);
// The service showed its login page: reopens the session, at most 3 times within 60 s.
void launch_with_limit(const platform::AppHandle& app);

// Drops every instant 60 s or more before `now`; the others keep their order.
void prune_launch_times(std::deque<platform::MonotonicInstant>& times,
                        platform::MonotonicInstant now);
// The launch task: reads the key, asks the service for the session page and sends the
// main web view there, or shows the screen that fits the failure.
platform::Task<void> open_session(platform::AppHandle app);
// The error screen of a refused automatic reopen.
platform::Task<void> report_keep_signed_in_failure(platform::AppHandle app);
std::string_view session_failed_message();

// Page commands; both return the screen to reply with.
Screen start_sign_in(const platform::AppHandle& app, AppState& state);
Screen cancel_sign_in(const platform::AppHandle& app, AppState& state);

// Listener of the deep-link event; its payload is a JSON list of URL texts (or that list
// as JSON text).
void handle_deep_link_event(const platform::AppHandle& app, const platform::Event& event);
// Completes the pending sign-in with the first link that is its callback.
void handle_sign_in_link(const platform::AppHandle& app, const std::vector<std::string>& links);
// Trades the callback's code and the challenge's verifier for the device key.
platform::Task<void> exchange_sign_in_code(platform::AppHandle app, std::string code,
                                           core::SignInChallenge challenge);

// The device key in the credential store, entry ("Quorvanta", "device-key"). Blocking:
// call on a blocking thread. A missing entry or an empty secret reads as none; deleting a
// missing entry succeeds; error texts are the store's own, for logs only.
base::Result<platform::CredentialEntry, std::string> device_entry(
    const platform::CredentialStore& store);
base::Result<std::optional<std::string>, std::string> read_device_key(
    platform::CredentialStore& store);
base::Result<void, std::string> store_device_key(platform::CredentialStore& store,
                                                 const std::string& key);
base::Result<void, std::string> delete_device_key(platform::CredentialStore& store);
// The same on the program's credential store.
base::Result<std::optional<std::string>, std::string> read_device_key(
    const platform::AppHandle& app);
base::Result<void, std::string> store_device_key(const platform::AppHandle& app,
                                                 const std::string& key);
base::Result<void, std::string> delete_device_key(const platform::AppHandle& app);

// The menu's "Sign out".
platform::Task<void> sign_out_device(platform::AppHandle app);

}  // namespace quorvanta::app
