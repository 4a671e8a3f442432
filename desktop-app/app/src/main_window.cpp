/*
 * Builds the main web-view window, connects its events to handlers, and stores the page the window
 * should return to. create_main_window reads the "main" window entry and adds the app menu. It
 * routes navigation, preview, new-window, title, download and page-process-end events to handlers,
 * each capturing its own cloned app handle or a copy of the page origins. After the build it saves
 * a home URL into AppState. on_page_process_ended later reads that URL to recover the view, while
 * notify and focus_main_window are standalone helpers.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/menu.hpp>
#include <quorvanta/app/nav.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/base/text.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/core/navigation.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/core/web_view.hpp>
#include <quorvanta/core/window.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/platform/service_plugins.hpp>

namespace quorvanta::app {

namespace {

// The start page when the web view's own address is not one of the program's pages: the
// entry's page path on an origin the shell serves (of a shell that serves its pages over
// both http and https, the one the entry asks for).
std::optional<base::Url> start_page_from_entry(const platform::WindowConfig& entry,
                                               const std::vector<std::string>& origins) {
    // With no origins there is nothing to join a path to, so there is no start page; home then
    // stays empty, and recovery reloads instead of navigating.
    if (origins.empty()) {
        return std::nullopt;
    }
    const std::string_view wanted = entry.use_https_scheme ? "https://" : "http://";
    const auto chosen = std::find_if(origins.begin(), origins.end(),
                                     [&](const std::string& o) { return o.starts_with(wanted); });
    const std::string& origin = chosen != origins.end() ? *chosen : origins.front();
    std::string path = entry.url;
    // An absolute, about: or data: address is not a path on the shell, so "index.html" is used in
    // its place.
    const bool outside = path.find("://") != std::string::npos || path.starts_with("about:") ||
                         path.starts_with("data:");
    if (outside) {
        path = "index.html";
    }
    // Leading slashes are stripped so the join below has exactly one: "//app/x.html" becomes
    // "origin/app/x.html", and an all-slash path gives "origin/".
    const auto first = path.find_first_not_of('/');
    path = first == std::string::npos ? std::string() : path.substr(first);
    return base::parse_url(origin + "/" + path);
}

}  // namespace

platform::ShellResult<void> create_main_window(platform::AppHandle& app) {
    const platform::WindowConfig* found = app.window_config("main");
    // A configuration without a main window ends the process rather than returning an error.
    if (found == nullptr) {
        std::fprintf(stderr,
                     "error while running Quorvanta: the configuration has no main window\n");
        std::abort();
    }
    // A copy, because the entry is still needed after the builder and window are made, to derive
    // the start page.
    const platform::WindowConfig entry = *found;
    auto builder = platform::window_builder_from_config(app, entry);
    if (!builder) {
        return base::Unexpected(std::move(builder).error());
    }
    auto menu = build_app_menu(app);
    if (!menu) {
        return base::Unexpected(std::move(menu).error());
    }
    builder->set_menu(std::move(menu).value());
    // Each callback captures its own cloned handle rather than the reference parameter, since the
    // callbacks run after this call has returned.
    builder->on_navigation_request([app = platform::clone_app_handle(app)](std::string_view url) {
        return guard_navigation(app, url);
    });
    // The origins are copied when the window is built, so preview needs no app handle.
    builder->on_navigation_previewed([origins = app.page_origins()](std::string_view url) {
        return preview_navigation(url, origins);
    });
    builder->on_new_window_request([app = platform::clone_app_handle(app)](std::string_view url) {
        handle_new_window_request(app, url);
        // The request is always refused in this view; handle_new_window_request may open the
        // address in the browser instead.
        return false;
    });
    builder->on_title_changed([app = platform::clone_app_handle(app)](
                                  const platform::Window& window, std::string_view title) {
        on_title_changed(app, window, title);
    });
    builder->on_download_requested([](const platform::DownloadRequest& request) {
        return core::download_save_name(request.url, request.page_url, request.suggested_name);
    });
    builder->on_page_process_end([app = platform::clone_app_handle(app)](
                                     const platform::Window& window, std::string_view page_url) {
        on_page_process_ended(app, window, page_url);
    });
    auto window = app.build_webview_window(std::move(builder).value());
    if (!window) {
        return base::Unexpected(std::move(window).error());
    }

    std::optional<base::Url> home;
    // The view's current address becomes home only when it is a program page; otherwise the
    // entry's page path on a served origin is tried.
    if (auto url = app.webview_url(*window); url && core::is_app_url(*url, app.page_origins())) {
        home = base::parse_url(*url);
    }
    if (!home) {
        home = start_page_from_entry(entry, app.page_origins());
    }
    // Home may be stored as nullopt; on_page_process_ended then reloads instead of navigating.
    app.managed_state<AppState>().home_url.set(std::move(home));
    return {};
}

void on_title_changed(const platform::AppHandle& app, const platform::Window& window,
                      std::string_view title) {
    (void)app.post_window_message(window,
                                  platform::window_message::SetTitle{core::window_title(title)});
}

void on_page_process_ended(const platform::AppHandle& app, const platform::Window& window,
                           std::string_view page_url) {
    // core::after_page_process_ended chooses the recovery step from the shared ending record, the
    // monotonic time and whether the ended page belonged to the program.
    auto& state = app.managed_state<AppState>();
    // No page yet counts as the built-in one, which the window opens on.
    const bool app_page = page_url.empty() || core::is_app_url(page_url, app.page_origins());
    // The record is read and updated within one with call, so each ending counts the ones recorded
    // before it.
    const core::EndedPageStep step =
        state.page_process_endings.with([&](core::PageProcessEndings& endings) {
            return core::after_page_process_ended(endings, platform::monotonic_now(), app_page);
        });
    // Navigates to the stored home when there is one, else reloads whatever the view shows.
    const auto load_home = [&] {
        const std::optional<base::Url> home = state.home_url.get();
        if (home) {
            (void)app.navigate_webview(window, std::string(home->href()));
        } else {
            (void)app.reload_webview(window);
        }
    };
    switch (step) {
        case core::EndedPageStep::Reload:
            (void)app.reload_webview(window);
            break;
        case core::EndedPageStep::StartOver:
            load_home();
            break;
        case core::EndedPageStep::ShowError:
            // set_screen leaves a view on the built-in page where it is.
            set_screen(app, screen::Error{std::string(session_failed_message())});
            // After the error screen is set, home is loaded only when the main window is on a
            // program page; an outside page is left as it is.
            if (main_on_app_page(app)) {
                load_home();
            }
            break;
        // Nothing is done for this step.
        case core::EndedPageStep::Leave:
            break;
    }
}

// Does nothing without a "main" window; focus is requested last, after the window is unminimized
// and shown.
void focus_main_window(const platform::AppHandle& app) {
    const auto window = app.find_window_by_label("main");
    if (!window) {
        return;
    }
    (void)app.post_window_message(*window, platform::window_message::Unminimize{});
    (void)app.post_window_message(*window, platform::window_message::Show{});
    (void)app.post_window_message(*window, platform::window_message::SetFocus{});
}

void notify(const platform::AppHandle& app, std::string_view title, std::string_view body) {
    auto* state = app.try_managed_state<platform::NotificationState>();
    // Without notification state or a notification service, the call silently does nothing.
    if (state == nullptr || !state->notifications) {
        return;
    }
    platform::NotificationBuilder notification = state->notifications->notification_builder();
    // Both texts are cut with truncate_chars: the title to 80 characters, the body to 200.
    notification.title = base::truncate_chars(title, 80);
    notification.body = base::truncate_chars(body, 200);
    // The lambda captures the service and the built notification by value, so it can still run
    // after notify returns.
    auto show = [notifications = state->notifications, notification] {
        (void)notifications->show_notification_builder(notification);
    };
    // A show waits for the notification server: keep that wait off the event loop.
    if (app.on_main_thread()) {
        platform::detach_task(platform::run_on_blocking_thread(std::move(show)));
    } else {
        show();
    }
}

}  // namespace quorvanta::app
