/*
 * Turns web-view navigation events into actions using core::classify_navigation over the page
 * origins. guard_navigation decides whether a navigation may go ahead. It starts any side work as
 * detached tasks: opening the system browser, relaunching sign-in, finishing a remote sign-out or
 * storing a new community. preview_navigation reports the same classification without side
 * effects. handle_new_window_request sends new-window targets that are neither blocked nor program
 * pages to the browser.
 */
#include <optional>
#include <string>
#include <variant>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/nav.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/core/navigation.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/platform/service_plugins.hpp>

namespace quorvanta::app {

// Returns true only for Allow and Community; every other kind keeps the view where it is.
bool guard_navigation(const platform::AppHandle& app, std::string_view url) {
    const core::NavDecision decision = core::classify_navigation(url, app.page_origins());
    switch (decision.kind) {
        case core::NavDecision::Allow:
            return true;
        case core::NavDecision::OpenExternally:
            open_in_browser(app, std::string(url));
            return false;
        case core::NavDecision::Block:
            return false;
        case core::NavDecision::LoginPage:
            // A login page is never loaded in the view; launch_with_limit starts the sign-in flow
            // instead.
            launch_with_limit(app);
            return false;
        case core::NavDecision::SignedOut:
            platform::detach_task(platform::spawn_task(finish_remote_sign_out(
                platform::clone_app_handle(app), core::signed_out_message(url))));
            return false;
        case core::NavDecision::Community: {
            auto& state = app.managed_state<AppState>();
            // The compare and set run together inside with: if the current slug is "abc" and the
            // page is "abc" too, changed is false and no job starts.
            const bool changed = state.community.with([&](std::optional<std::string>& current) {
                if (current == decision.slug) {
                    return false;
                }
                current = decision.slug;
                return true;
            });
            if (changed) {
                // store_community_and_reregister runs on a blocking thread so the navigation
                // answer is not held up by it.
                platform::detach_task(platform::run_on_blocking_thread(
                    [app = platform::clone_app_handle(app), slug = decision.slug] {
                        store_community_and_reregister(app, slug);
                    }));
            }
            return true;
        }
    }
    // Reached only by a kind outside the listed cases, and such a navigation is refused.
    return false;
}

platform::NavigationPreview preview_navigation(std::string_view url, core::AppOrigins app_origins) {
    const core::NavDecision decision = core::classify_navigation(url, app_origins);
    // page_loads matches guard_navigation's true results, and page_acts marks the kinds that start
    // side work. frame_loads also lets any http(s) address load in a frame: an https address
    // classified OpenExternally gives false, true, true.
    const bool page_loads =
        decision.kind == core::NavDecision::Allow || decision.kind == core::NavDecision::Community;
    const std::optional<base::Url> parsed = base::parse_url(url);
    const bool web =
        parsed && (base::url_scheme(*parsed) == "http" || base::url_scheme(*parsed) == "https");
    return {.page_loads = page_loads,
            .page_acts = decision.kind != core::NavDecision::Allow &&
                         decision.kind != core::NavDecision::Block,
            .frame_loads = page_loads || web};
}

void handle_new_window_request(const platform::AppHandle& app, std::string_view url) {
    const core::NavDecision decision = core::classify_navigation(url, app.page_origins());
    // Blocked targets, about:blank and program pages open nothing; the window request itself was
    // already refused by the builder callback.
    if (decision.kind == core::NavDecision::Block) {
        return;
    }
    if (url == "about:blank" || core::is_app_url(url, app.page_origins())) {
        return;
    }
    open_in_browser(app, std::string(url));
}

void open_in_browser(const platform::AppHandle& app, std::string url) {
    platform::detach_task(
        platform::spawn_task(open_external_url(platform::clone_app_handle(app), std::move(url))));
}

// Without opener state or an opener, nothing happens, and the open result is dropped.
platform::Task<void> open_external_url(platform::AppHandle app, std::string url) {
    if (auto* opener = app.try_managed_state<platform::OpenerState>(); opener && opener->opener) {
        (void)opener->opener->open_url_in_browser(url);
    }
    co_return;
}

platform::Task<void> finish_remote_sign_out(platform::AppHandle app, std::string message) {
    // The blocking job is a named local: GCC 12 destroys a lambda temporary inside a
    // co_await expression twice.
    auto deletion =
        platform::run_on_blocking_thread([app] { return delete_device_key(app).has_value(); });
    (void)co_await platform::await_join(std::move(deletion));
    // The sign-in screen is shown once the deletion job has finished, whether or not the key was
    // deleted.
    set_screen(app, screen::SignIn{std::move(message)});
}

}  // namespace quorvanta::app
