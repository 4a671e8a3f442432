/*
 * Registers the user's global key combinations and carries out what a press asks for.
 * register_hotkeys rebuilds every grab from the current settings and community under
 * registration_lock, and maps each registered shortcut id to its action. handle_hotkey_press looks
 * a press up in that map. It then either focuses the main window or starts a task that posts a
 * status or panic action to the service and notifies the user of the answer. A capturing flag in
 * HotkeyState suspends all grabs while a combination is being recorded. Panic can be set to need a
 * second press within a short window.
 */
#include <map>
#include <mutex>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/core/hotkeys.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/http.hpp>

namespace quorvanta::app {

namespace {

// Appended after the comma-separated list of combinations that could not be registered.
constexpr std::string_view k_in_use_suffix =
    " is used by another program, so it does nothing. Change it in Hotkeys and alerts.";
constexpr std::string_view k_press_again_text =
    "Press again within 3 seconds to send your panic alert.";

constexpr std::string_view k_no_community_text = "Open a community in Quorvanta first.";
constexpr std::string_view k_no_key_text = "Sign in to Quorvanta first. Nothing was sent.";
constexpr std::string_view k_unreachable_text = "Quorvanta could not be reached. Nothing was sent.";
constexpr std::string_view k_done_text = "Done.";
constexpr std::string_view k_signed_out_text =
    "This computer is signed out. Open Quorvanta to sign in again.";
constexpr std::string_view k_not_done_text =
    "Quorvanta could not do that right now. Nothing was sent.";

// The action runs detached on a cloned handle, so the press handler returns at once and nothing
// waits for the result.
void spawn_action(const platform::AppHandle& app, std::string action,
                  std::optional<std::string> status_id) {
    platform::detach_task(platform::spawn_task(send_hotkey_action(
        platform::clone_app_handle(app), std::move(action), std::move(status_id))));
}

}  // namespace

void load_hotkey_settings(const platform::AppHandle& app) {
    app.managed_state<HotkeyState>().settings.set(read_settings_file(app));
}

// Each call first drops all grabs and then registers afresh, so bindings that were removed are
// released too. The lock keeps two registrations, or a registration and a capture job, from
// interleaving.
std::vector<std::string> register_hotkeys(const platform::AppHandle& app) {
    auto& state = app.managed_state<HotkeyState>();
    std::lock_guard pass(state.registration_lock);

    platform::GlobalShortcuts& shortcuts = *platform_services(app).shortcuts;
    (void)shortcuts.unregister_all_shortcuts();

    const core::Settings settings = state.settings.get();
    const std::optional<std::string> community = read_community_file(app);

    std::map<std::uint32_t, core::HotkeyAction> actions;
    std::vector<std::string> failed;
    for (auto& binding : core::bindings_for(settings, community)) {
        auto shortcut = platform::parse_shortcut(core::to_shortcut_text(binding.combo));
        // A combination that does not parse, or that the system refuses, is reported by its
        // settings text and left out of the action map.
        if (!shortcut || !shortcuts.register_shortcut(*shortcut)) {
            failed.push_back(std::move(binding.combo));
            continue;
        }
        // If a later binding has the same shortcut id, insert_or_assign lets it replace the
        // earlier action.
        actions.insert_or_assign(shortcut->id(), std::move(binding.action));
    }
    // The map is replaced whole, so a press for an id that is no longer registered finds nothing.
    state.actions.set(std::move(actions));
    // A capture that began meanwhile keeps every combination free; its end registers again.
    if (state.capturing.load()) {
        (void)shortcuts.unregister_all_shortcuts();
    }
    return failed;
}

// For example, failed {"Ctrl+1", "Ctrl+2"} produces the notice "Ctrl+1, Ctrl+2 is used by another
// program, ..." under the title Hotkeys. No failures means no notice.
void register_hotkeys_and_report(const platform::AppHandle& app) {
    const std::vector<std::string> failed = register_hotkeys(app);
    if (failed.empty()) {
        return;
    }
    std::string text;
    for (const auto& combo : failed) {
        if (!text.empty()) {
            text += ", ";
        }
        text += combo;
    }
    text += k_in_use_suffix;
    notify(app, "Hotkeys", text);
}

// Registers without any notification; set_hotkey_capture uses it when a capture ends.
std::vector<std::string> reregister_hotkeys(const platform::AppHandle& app) {
    return register_hotkeys(app);
}

// Registration runs detached on a blocking thread, so setup does not wait on the system calls.
// Failures show up later as a notification.
void start_hotkey_registration(const platform::AppHandle& app) {
    platform::detach_task(platform::run_on_blocking_thread(
        [app = platform::clone_app_handle(app)] { register_hotkeys_and_report(app); }));
}

// The result of the write is ignored; registration then reads whatever community file is present.
void store_community_and_reregister(const platform::AppHandle& app, const std::string& slug) {
    (void)write_community_file(app, slug);
    register_hotkeys_and_report(app);
}

void set_hotkey_capture(const platform::AppHandle& app, bool active) {
    auto& state = app.managed_state<HotkeyState>();
    // exchange returns the previous value, so a call that leaves the flag unchanged schedules no
    // job.
    if (state.capturing.exchange(active) == active) {
        return;
    }
    // Jobs may run in any order: each applies the state it finds, so the last one leaves
    // the grabs as the latest call asked. The end of a capture registers silently: the
    // combinations it finds taken were reported at start-up or by the save that set them.
    platform::detach_task(platform::run_on_blocking_thread([app = platform::clone_app_handle(app)] {
        auto& hotkeys = app.managed_state<HotkeyState>();
        {
            std::lock_guard pass(hotkeys.registration_lock);
            // The flag is checked under the lock, which orders this job against register_hotkeys,
            // which checks the flag again after registering.
            if (hotkeys.capturing.load()) {
                (void)platform_services(app).shortcuts->unregister_all_shortcuts();
                return;
            }
        }
        (void)reregister_hotkeys(app);
    }));
}

void handle_hotkey_press(const platform::AppHandle& app, const platform::Shortcut& shortcut) {
    auto& state = app.managed_state<HotkeyState>();
    // A press that was on its way when a capture began.
    if (state.capturing.load()) {
        return;
    }
    // The action is copied out of the map under its guard, so it stays valid if a registration
    // replaces the map.
    const auto action = state.actions.with(
        [id = shortcut.id()](const std::map<std::uint32_t, core::HotkeyAction>& actions)
            -> std::optional<core::HotkeyAction> {
            const auto found = actions.find(id);
            if (found == actions.end()) {
                return std::nullopt;
            }
            return found->second;
        });
    if (!action) {
        return;
    }
    switch (action->kind) {
        case core::HotkeyAction::Status:
            spawn_action(app, "status", action->status_id);
            return;
        case core::HotkeyAction::Focus:
            focus_main_window(app);
            return;
        case core::HotkeyAction::Panic:
            break;
    }

    // With double press off, every panic press sends at once.
    const bool double_press = state.settings.with(
        [](const core::Settings& settings) { return settings.panic_double_press; });
    if (!double_press) {
        spawn_action(app, "panic", std::nullopt);
        return;
    }
    const platform::MonotonicInstant now = platform::monotonic_now();
    // The first press records its time and returns false. A second press within
    // k_panic_double_press_window clears the record and sends. A clock reading earlier than the
    // record counts as zero elapsed. For example, with a 3 s window, presses at t and t+2 s send,
    // while presses at t and t+5 s only restart the wait.
    const bool send =
        state.last_panic_press.with([now](std::optional<platform::MonotonicInstant>& last) {
            if (last) {
                const platform::Duration elapsed =
                    now < *last ? platform::Duration::zero() : now - *last;
                if (elapsed <= k_panic_double_press_window) {
                    last.reset();
                    return true;
                }
            }
            last = now;
            return false;
        });
    if (send) {
        spawn_action(app, "panic", std::nullopt);
    } else {
        notify(app, "Panic", k_press_again_text);
    }
}

platform::Task<void> send_hotkey_action(platform::AppHandle app, std::string action,
                                        std::optional<std::string> status_id) {
    // Any action other than "panic" is titled Status.
    const std::string_view title = action == "panic" ? "Panic" : "Status";

    const std::optional<std::string> community = read_community_file(app);
    if (!community) {
        notify(app, title, k_no_community_text);
        co_return;
    }

    // A named handle: GCC 12 destroys a lambda temporary inside co_await twice.
    auto reading = platform::run_on_blocking_thread([app] { return read_device_key(app); });
    auto key = co_await platform::await_join(std::move(reading));
    // A failure at any of the three layers (the join, the read, or a stored key being present)
    // ends with the sign-in notice.
    if (!key || !*key || !**key) {
        notify(app, title, k_no_key_text);
        co_return;
    }

    nlohmann::json body = nlohmann::json::object();
    body["action"] = action;
    body["community"] = *community;
    // status_id is sent as JSON null for panic and for a status binding without an id.
    body["status_id"] = status_id ? nlohmann::json(*status_id) : nlohmann::json(nullptr);

    platform::HttpRequest request = http_client().http_request(
        platform::HttpMethod::Post, api_endpoint(core::k_service_origin, "/api/desktop/action"));
    request.add_bearer_header(***key)
        .set_request_header("Accept", "application/json")
        .json_body(body);

    auto response = co_await platform::await_response(platform::send_request(std::move(request)));
    if (!response) {
        notify(app, title, k_unreachable_text);
        co_return;
    }
    const std::uint16_t status = response->status();

    std::optional<std::string> message;
    // An unreadable body, a body that is not an ActionResponse, or an empty message all leave
    // message unset.
    if (auto bytes = co_await platform::read_response_bytes(*response)) {
        if (auto record = core::read_api_record<core::ActionResponse>(*bytes)) {
            if (record->message && !record->message->empty()) {
                message = std::move(record->message);
            }
        }
    }

    // A 2xx shows the service's message, or Done. when there is none. 401 shows the signed-out
    // text. 404, 409, 422 and 429 show the service's message when present. Everything else shows
    // the generic text. For example, 429 with "Slow down" shows "Slow down", while 500 with a
    // message still shows the generic text.
    std::string_view text = k_not_done_text;
    if (status >= 200 && status <= 299) {
        text = message ? std::string_view(*message) : k_done_text;
    } else if (status == 401) {
        text = k_signed_out_text;
    } else if ((status == 404 || status == 409 || status == 422 || status == 429) && message) {
        text = *message;
    }
    notify(app, title, text);
}

}  // namespace quorvanta::app
