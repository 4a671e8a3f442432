/*
 * Builds the application menu from a fixed table and turns clicked item ids into actions.
 * build_app_menu converts each table row into a platform item and stops at the first one that
 * fails. handle_menu_event matches the same ids: it shows the about dialog directly and starts
 * each other action as a detached task owning a cloned app handle. run_switch_community either
 * sends an outside page to the service's community list or clears the stored community and starts
 * the launch again.
 */
#include <string>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/menu.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/app/updates.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/runtime.hpp>

namespace quorvanta::app {

platform::ShellResult<platform::Menu> build_app_menu(const platform::AppHandle& /*app*/) {
    struct Item {
        const char* id;
        const char* text;
        std::optional<std::string> accelerator;
    };
    // These ids are the strings handle_menu_event compares against, so changing one here needs the
    // same change there; only reload has an accelerator.
    const Item items[] = {
        {"switch_community", "Switch community", std::nullopt},
        {"reload", "Reload", "Ctrl+R"},
        {"settings", "Hotkeys and alerts", std::nullopt},
        {"sign_out", "Sign out", std::nullopt},
        {"about", "About", std::nullopt},
    };
    std::vector<platform::MenuItem> made;
    for (const auto& item : items) {
        auto entry = platform::menu_item(item.id, item.text, true, item.accelerator);
        if (!entry) {
            // One failed item fails the whole menu, and that item's error is returned.
            return base::Unexpected(std::move(entry).error());
        }
        made.push_back(std::move(entry).value());
    }
    return platform::make_menu(std::move(made));
}

void handle_menu_event(const platform::AppHandle& app, std::string_view id) {
    // Tasks are detached: their results are never awaited, and a clicked id gets no answer.
    auto start = [&](platform::Task<void> task) {
        platform::detach_task(platform::spawn_task(std::move(task)));
    };
    // An id that matches none of these branches is ignored.
    if (id == "about") {
        show_about_dialog(app);
    } else if (id == "reload") {
        start(reload_main_window(platform::clone_app_handle(app)));
    } else if (id == "settings") {
        start(open_settings_task(platform::clone_app_handle(app)));
    } else if (id == "sign_out") {
        start(sign_out_device(platform::clone_app_handle(app)));
    } else if (id == "switch_community") {
        start(run_switch_community(platform::clone_app_handle(app)));
    }
}

// The window result is dropped; the call is wrapped as a task only so the menu can start it like
// the other actions.
platform::Task<void> open_settings_task(platform::AppHandle app) {
    (void)open_settings_window(app);
    co_return;
}

platform::Task<void> reload_main_window(platform::AppHandle app) {
    if (const auto window = app.find_window_by_label("main")) {
        (void)app.reload_webview(*window);
    }
    co_return;
}

platform::Task<void> run_switch_community(platform::AppHandle app) {
    // On an outside page, the main window is sent to k_service_origin + "/desktop/communities"; a
    // missing window or an unparsable URL leaves it where it is.
    if (!main_on_app_page(app)) {
        const std::string text = std::string(core::k_service_origin) + "/desktop/communities";
        const auto window = app.find_window_by_label("main");
        const auto url = base::parse_url(text);
        if (window && url) {
            (void)app.navigate_webview(*window, std::string(url->href()));
        }
        co_return;
    }
    // A named job: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    auto read = platform::run_on_blocking_thread([app] { return read_device_key(app); });
    auto key = co_await platform::await_join(std::move(read));
    // Continues only if the job joined, the read succeeded and a key exists; a signed-out device
    // clears nothing.
    if (!key || !key->has_value() || !key->value().has_value()) {
        co_return;
    }
    // The in-memory community and the file are both cleared before start_launch, and a failed file
    // write is ignored.
    app.managed_state<AppState>().community.set(std::nullopt);
    (void)write_community_file(app, std::nullopt);
    start_launch(app);
}

}  // namespace quorvanta::app
