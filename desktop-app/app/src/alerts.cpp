/*
 * Polls the service for alerts of the stored community and turns new ones into desktop
 * notifications. poll_alerts_loop keeps one AlertTracker and repeats poll_once forever, sleeping
 * for the wait each cycle returns: 15 s while alerts are off or no community or key exists, 5 s
 * after a good answer, 30 or 60 s after a failure. Settings, community file and device key are
 * read afresh each cycle, so a change applies on the next one.
 */
#include <algorithm>
#include <chrono>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/http.hpp>

namespace quorvanta::app {

namespace {

using std::chrono::seconds;

// Alerts past this count in one cycle are folded into a single summary notification.
constexpr std::size_t k_alerts_shown_one_by_one = 3;

// The wait after a failed alerts request.
platform::Duration wait_after(ApiError error) {
    // Key or account refusals back off to 60 s; network and HTTP failures fall through to 30 s.
    switch (error) {
        case ApiError::Revoked:
        case ApiError::Unauthorized:
        case ApiError::Banned:
            return seconds(60);
        case ApiError::Network:
        case ApiError::Http:
            break;
    }
    return seconds(30);
}

// One cycle's work; gives the wait before the next.
platform::Task<platform::Duration> poll_once(const platform::AppHandle& app,
                                             core::AlertTracker& tracker) {
    const core::AlertPrefs prefs = app.managed_state<HotkeyState>().settings.with(
        [](const core::Settings& settings) { return settings.alerts; });
    if (!prefs.enabled) {
        co_return seconds(15);
    }
    std::optional<std::string> community = read_community_file(app);
    if (!community) {
        co_return seconds(15);
    }
    // A named handle: GCC 12 destroys a lambda temporary inside co_await twice.
    auto reading = platform::run_on_blocking_thread([app] { return read_device_key(app); });
    auto key = co_await platform::await_join(std::move(reading));
    // A failed blocking read, a store error or no stored key waits 15 s without calling the
    // service.
    if (!key || !*key || !**key) {
        co_return seconds(15);
    }

    // The tracker gives the point to ask from for this community; accept then takes the answer and
    // the preferences and yields the alerts to show.
    const std::optional<std::int64_t> since = tracker.begin(*community);
    auto answer = co_await fetch_alerts(std::move(***key), std::move(*community), since);
    if (!answer) {
        co_return wait_after(answer.error());
    }
    const std::vector<core::Alert> alerts = tracker.accept(std::move(*answer), prefs);
    // Nothing is shown while the user already looks at the main window.
    if (!alerts.empty() && !main_window_in_front(app)) {
        show_alerts(app, alerts);
    }
    co_return seconds(5);
}

}  // namespace

platform::Task<base::Result<core::AlertsResponse, ApiError>> fetch_alerts(
    std::string key, std::string community, std::optional<std::int64_t> since) {
    ApiQuery query{{"community", std::move(community)}};
    if (since) {
        query.emplace_back("since", std::to_string(*since));
    }
    auto body = co_await get_api_body(std::move(key), "/api/desktop/alerts", std::move(query));
    if (!body) {
        co_return base::Unexpected(body.error());
    }
    auto parsed = core::parse_alerts_response(*body);
    // An answer that does not parse counts as ApiError::Http, so the loop waits 30 s.
    if (!parsed) {
        co_return base::Unexpected(ApiError::Http);
    }
    co_return std::move(parsed).value();
}

bool main_window_in_front(const platform::AppHandle& app) {
    const auto window = app.find_window_by_label("main");
    if (!window) {
        return false;
    }
    const auto focused = app.is_window_focused(*window);
    // A missing window or a failed focus query counts as not in front; an unreadable minimized
    // state counts as not minimized.
    if (!focused || !*focused) {
        return false;
    }
    const auto minimized = app.is_window_minimized(*window);
    return !(minimized && *minimized);
}

void show_alerts(const platform::AppHandle& app, const std::vector<core::Alert>& alerts) {
    // Example: 5 alerts give three notifications, then "2 more alerts in Quorvanta."; 4 give "1
    // more alert".
    const std::size_t shown = std::min(alerts.size(), k_alerts_shown_one_by_one);
    for (std::size_t i = 0; i < shown; ++i) {
        notify(app, alerts[i].title, alerts[i].body);
    }
    if (alerts.size() > k_alerts_shown_one_by_one) {
        const std::size_t more = alerts.size() - k_alerts_shown_one_by_one;
        notify(app, "Quorvanta",
               std::to_string(more) + " more alert" + (more == 1 ? "" : "s") + " in Quorvanta.");
    }
    const auto window = app.find_window_by_label("main");
    // Without a main window the notifications still went out, but no attention request is made.
    if (!window) {
        return;
    }
    // Critical when any alert's kind is urgent, otherwise informational; the post's result is
    // ignored.
    const bool urgent = std::any_of(alerts.begin(), alerts.end(), [](const core::Alert& alert) {
        return core::is_urgent_kind(alert.kind);
    });
    (void)app.post_window_message(
        *window, platform::window_message::RequestAttention{
                     urgent ? platform::window_message::AttentionKind::Critical
                            : platform::window_message::AttentionKind::Informational});
}

platform::Task<void> poll_alerts_loop(platform::AppHandle app) {
    core::AlertTracker tracker;
    for (;;) {
        const platform::Duration wait = co_await poll_once(app, tracker);
        co_await platform::sleep_for(wait);
    }
}

}  // namespace quorvanta::app
