/*
 * Opens the user's session at launch. It reads the device key on a blocking thread, posts it with
 * the app version and community to the session endpoint, and then either navigates the main window
 * to the returned session page or shows a sign-in, offline or error screen. The launching flag in
 * AppState lets only one launch run at a time. session_opened lets resume_launch restart a launch
 * once after a session page was loaded. launch_times lets launch_with_limit refuse a fourth reopen
 * within a minute.
 */
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/core/api_records.hpp>
#include <quorvanta/core/navigation.hpp>
#include <quorvanta/core/service_config.hpp>

namespace quorvanta::app {

namespace {

// launch_with_limit allows at most three launches whose times fall within the last 60 seconds.
constexpr std::size_t k_reopen_limit = 3;
constexpr auto k_reopen_window = std::chrono::seconds(60);

constexpr std::string_view k_key_unreadable_text =
    "The saved sign-in on this computer could not be read.";
constexpr std::string_view k_revoked_text = "This computer was signed out from your profile.";
constexpr std::string_view k_unauthorized_text =
    "This computer's sign-in is no longer valid. Sign in again.";
constexpr std::string_view k_banned_text = "This account is banned from Quorvanta.";
constexpr std::string_view k_unexpected_answer_text =
    "Quorvanta sent an unexpected answer. Try again.";
constexpr std::string_view k_keep_signed_in_failed_text = "Quorvanta could not keep you signed in.";

Screen error_screen(std::string_view text) {
    return screen::Error{std::string(text)};
}

// What one launch ends with: a screen, or the session page to load.
using LaunchOutcome = std::variant<Screen, base::Url>;

// The mapping is: an unreadable key gives an error screen; no key gives sign-in; a revoked,
// unauthorized or banned key gives sign-in with a reason after the key is deleted; a network
// failure gives Offline; anything else gives the session error. A URL becomes the outcome only if
// is_session_page accepts it for the app's page origins.
platform::Task<LaunchOutcome> request_session(const platform::AppHandle& app) {
    // The blocking job is started outside the co_await expression: GCC 12 destroys a
    // lambda temporary there twice, which would release the handle it copied twice.
    auto reading = platform::run_on_blocking_thread([app] { return read_device_key(app); });
    auto read = co_await platform::await_join(std::move(reading));
    if (!read || !*read) {
        co_return error_screen(k_key_unreadable_text);
    }
    // A read that succeeded but found no key shows the sign-in screen without a reason.
    if (!**read) {
        co_return Screen(screen::SignIn{});
    }
    const std::string key = std::move(***read);

    // community is always in the body, as JSON null when no community file is read.
    nlohmann::json body = nlohmann::json::object();
    body["app_version"] = app_version_label(app);
    if (auto community = read_community_file(app)) {
        body["community"] = std::move(*community);
    } else {
        body["community"] = nullptr;
    }
    platform::HttpRequest request = http_client().http_request(
        platform::HttpMethod::Post, api_endpoint(core::k_service_origin, "/api/desktop/session"));
    request.add_bearer_header(key).json_body(body);

    auto response = co_await send_api_request(std::move(request));
    if (!response) {
        const ApiError error = response.error();
        switch (error) {
            case ApiError::Revoked:
            case ApiError::Unauthorized:
            case ApiError::Banned: {
                // A failed delete is ignored: the next launch meets the same refusal.
                auto deleting = platform::run_on_blocking_thread(
                    [app] { return delete_device_key(app).has_value(); });
                (void)co_await platform::await_join(std::move(deleting));
                // Banned gets its own text. Unauthorized gets the unauthorized text.
                const std::string_view text = error == ApiError::Revoked  ? k_revoked_text
                                              : error == ApiError::Banned ? k_banned_text
                                                                          : k_unauthorized_text;
                co_return Screen(screen::SignIn{std::string(text)});
            }
            case ApiError::Network:
                co_return Screen(screen::Offline{});
            case ApiError::Http:
                break;
        }
        co_return error_screen(session_failed_message());
    }

    auto bytes = co_await platform::read_response_bytes(*response);
    if (!bytes) {
        co_return error_screen(session_failed_message());
    }
    auto session = core::read_api_record<core::SessionResponse>(*bytes);
    if (!session) {
        co_return error_screen(session_failed_message());
    }
    // An answer that points outside the app's session pages gives an error screen instead of being
    // loaded.
    if (!core::is_session_page(session->url, app.page_origins())) {
        co_return error_screen(k_unexpected_answer_text);
    }
    // The text is parsed again into the URL that open_session navigates to.
    co_return std::move(*base::parse_url(session->url));
}

}  // namespace

std::string_view session_failed_message() {
    return "Quorvanta could not open your session. Try again in a moment.";
}

// Drops every time that is 60 s or older relative to now. A time later than now counts as zero
// elapsed and is kept. For example, with now at 100 s, times 30 s and 40 s go (70 s and 60 s old)
// and 50 s stays.
void prune_launch_times(std::deque<platform::MonotonicInstant>& times,
                        platform::MonotonicInstant now) {
    std::erase_if(times, [now](platform::MonotonicInstant recorded) {
        const platform::Duration elapsed =
            recorded > now ? platform::Duration::zero() : now - recorded;
        return elapsed >= k_reopen_window;
    });
}

// The reopen history is cleared first, so launch_with_limit counts afresh after any start_launch.
// exchange(true) lets only one caller at a time set Loading and spawn open_session.
void start_launch(const platform::AppHandle& app) {
    auto& state = app.managed_state<AppState>();
    state.launch_times.with([](auto& times) { times.clear(); });
    if (state.launching.exchange(true)) {
        return;  // the running launch sets the screen
    }
    set_screen(app, screen::Loading{});
    platform::detach_task(platform::spawn_task(open_session(platform::clone_app_handle(app))));
}

// A launch restarts only when the screen is Loading, no launch is running, and a session page was
// opened. exchange clears session_opened, so this happens once per opened page.
void resume_launch(const platform::AppHandle& app) {
    auto& state = app.managed_state<AppState>();
    const bool loading = state.screen.with([](const std::optional<Screen>& current) {
        return current && std::holds_alternative<screen::Loading>(*current);
    });
    if (!loading || state.launching.load()) {
        return;
    }
    if (state.session_opened.exchange(false)) {
        start_launch(app);
    }
}

void launch_with_limit(const platform::AppHandle& app) {
    auto& state = app.managed_state<AppState>();
    // Taking the flag first means a call made while a launch runs records no time. For example,
    // with launches recorded 10, 20 and 30 s ago, the next call is refused: the history is emptied
    // and the keep-signed-in error is shown. The call after that is allowed again.
    if (state.launching.exchange(true)) {
        return;  // a launch is running; nothing is recorded
    }
    const platform::MonotonicInstant now = platform::monotonic_now();
    const bool allowed = state.launch_times.with([now](auto& times) {
        prune_launch_times(times, now);
        if (times.size() < k_reopen_limit) {
            times.push_back(now);
            return true;
        }
        times.clear();
        return false;
    });
    if (allowed) {
        platform::detach_task(platform::spawn_task(open_session(platform::clone_app_handle(app))));
        return;
    }
    // The flag taken above is released, because no open_session will clear it.
    state.launching.exchange(false);
    platform::detach_task(
        platform::spawn_task(report_keep_signed_in_failure(platform::clone_app_handle(app))));
}

platform::Task<void> report_keep_signed_in_failure(platform::AppHandle app) {
    set_screen(app, error_screen(k_keep_signed_in_failed_text));
    co_return;
}

// launching is cleared as soon as the request ends, before the screen is set or the page is
// loaded. session_opened is set only when a page was returned. Navigation is skipped if there is
// no main window.
platform::Task<void> open_session(platform::AppHandle app) {
    LaunchOutcome outcome = co_await request_session(app);
    auto& state = app.managed_state<AppState>();
    state.launching.exchange(false);
    if (auto* next = std::get_if<Screen>(&outcome)) {
        set_screen(app, std::move(*next));
        co_return;
    }
    const auto& page = std::get<base::Url>(outcome);
    state.session_opened.exchange(true);
    if (auto window = app.find_window_by_label("main")) {
        (void)app.navigate_webview(*window, std::string(page.href()));
    }
}

}  // namespace quorvanta::app
