/*
 * Assembles and runs the desktop app. make_app_builder registers the plugins, managed state and
 * event handlers. run adds the AppContext and starts the shell. setup_app creates the main window
 * and starts the launch, update check, hotkey registration and alert polling. Page commands arrive
 * through dispatch_command, which answers the screen, sign-in and alert commands at once, sets the
 * capture flag, and hands the settings commands to detached tasks that reply when done. set_screen
 * stores and emits the current screen. When the main window has left the app's pages, it also
 * sends the window back to home_url.
 */
#include <cstdio>
#include <memory>
#include <utility>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/menu.hpp>
#include <quorvanta/app/nav.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/app/updates.hpp>
#include <quorvanta/core/navigation.hpp>
#include <quorvanta/core/settings.hpp>
#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/http.hpp>
#include <quorvanta/platform/page_scripts.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/platform/service_plugins.hpp>
#include <quorvanta/platform/window_state.hpp>

namespace quorvanta::app {

namespace {

// The one reply of a command that runs at once on the event-loop thread.
void reply_screen(platform::IncomingCommand& command, const std::optional<Screen>& screen) {
    platform::reply_to_command(command, platform::CommandResult(screen_to_json(screen)));
}

// The task owns the moved command and replies only after get_settings finishes.
platform::Task<void> run_get_settings(platform::IncomingCommand command) {
    platform::AppHandle app = platform::command_app_handle(command);
    nlohmann::ordered_json view = co_await get_settings(app);
    platform::reply_to_command(command, platform::CommandResult(std::move(view)));
}

platform::Task<void> run_save_settings(platform::IncomingCommand command) {
    platform::AppHandle app = platform::command_app_handle(command);
    // args must be an object holding a settings member; otherwise the reply is an
    // invalid-arguments error that names settings.
    const auto member =
        command.args.is_object() ? command.args.find("settings") : command.args.end();
    if (!command.args.is_object() || member == command.args.end()) {
        platform::reply_to_command(
            command, base::Unexpected(platform::invalid_args_text(
                         command.command, "settings", "missing required key settings")));
        co_return;
    }
    // Settings that settings_from_json rejects are refused with its error text, and save_settings
    // is not called.
    auto settings = core::settings_from_json(*member);
    if (!settings) {
        platform::reply_to_command(command, base::Unexpected(platform::invalid_args_text(
                                                command.command, "settings", settings.error())));
        co_return;
    }
    nlohmann::ordered_json result = co_await save_settings(app, std::move(settings).value());
    platform::reply_to_command(command, platform::CommandResult(std::move(result)));
}

}  // namespace

const AppContext& app_context(const platform::AppHandle& app) {
    return app.managed_state<AppContext>();
}

const PlatformServices& platform_services(const platform::AppHandle& app) {
    return app.managed_state<PlatformServices>();
}

// The opener, dialogs, notifications and shortcuts are handed to their plugins before services is
// moved into managed state.
platform::AppBuilder make_app_builder(PlatformServices services) {
    platform::AppBuilder builder;
    // The services, in this order.
    builder.add_plugin(platform::single_instance_plugin(on_second_instance));
    builder.add_plugin(platform::deep_link_plugin({"quorvanta"}));
    builder.add_plugin(
        platform::opener_plugin(services.opener, {std::string(platform::link_click_script())}));
    // The updater's place: its settings come from the context's plugin settings.
    builder.add_plugin(platform::dialog_plugin(services.dialogs));
    builder.add_plugin(platform::notification_plugin(services.notifications));
    builder.add_plugin(platform::global_shortcut_plugin(services.shortcuts, on_shortcut));
    // The window-state plugin remembers size, position and maximized state.
    platform::WindowStateOptions window_state;
    window_state.flags =
        platform::k_state_size | platform::k_state_position | platform::k_state_maximized;
    builder.add_plugin(platform::window_state_plugin(window_state));

    builder.manage<AppState>();
    builder.manage<HotkeyState>();
    builder.manage<PlatformServices>(std::move(services));
    builder.invoke_handler(dispatch_command);
    builder.on_menu_event(forward_menu_event);
    builder.setup(setup_app);
    return builder;
}

platform::ShellContext make_shell_context(const AppContext& context) {
    return shell_context(context);
}

// The context is built after the builder, and shell_context reads it before it is moved into
// managed state. On a run failure the error is printed and 1 is returned; otherwise the shell's
// own status is returned.
int run(PlatformServices services) {
    platform::init_tls();
    platform::AppBuilder builder = make_app_builder(std::move(services));
    AppContext context = build_app_context(ui::built_in_assets());
    platform::ShellContext shell = shell_context(context);
    builder.manage<AppContext>(std::move(context));
    auto status = std::move(builder).run(std::move(shell));
    if (!status) {
        std::fprintf(stderr, "error while running Quorvanta: %s\n", status.error().message.c_str());
        return 1;
    }
    return *status;
}

platform::ShellResult<void> setup_app(platform::AppHandle& app) {
    // Deep links are heard before anything else can produce one.
    app.listen_event(std::string(platform::k_deep_link_event),
                     [app](const platform::Event& event) { handle_deep_link_event(app, event); });
    // If the main window cannot be created, setup fails with that error and nothing else starts.
    if (auto created = create_main_window(app); !created) {
        return created;
    }
    start_launch(app);
    check_updates_at_start(app);
    // Settings are loaded before registration is started, so the registration thread reads the
    // loaded settings.
    load_hotkey_settings(app);
    start_hotkey_registration(app);
    platform::detach_task(platform::spawn_task(poll_alerts_loop(platform::clone_app_handle(app))));
    return {};
}

void on_second_instance(platform::AppHandle& app, const std::vector<std::string>& arguments,
                        const std::string& /*working_folder*/) {
    // Deep links on the second instance's command line are handled only when the deep-link state
    // is managed; the main window is focused either way.
    if (auto* deep_link = app.try_managed_state<platform::DeepLinkState>()) {
        deep_link->handle_cli_deep_links(app, arguments);
    }
    focus_main_window(app);
}

void on_shortcut(platform::AppHandle& app, const platform::Shortcut& shortcut,
                 platform::ShortcutState state) {
    // Only presses act; other shortcut states are ignored.
    if (state == platform::ShortcutState::Pressed) {
        handle_hotkey_press(app, shortcut);
    }
}

void forward_menu_event(platform::AppHandle& app, const platform::MenuEvent& event) {
    handle_menu_event(app, event.id);
}

// The screen is stored before it is emitted, so a later get_screen returns it. When the main
// window shows a page outside the app origins and home_url is recorded, the window is sent back
// there. With no window or no home_url, nothing more happens.
void set_screen(const platform::AppHandle& app, Screen screen) {
    auto& state = app.managed_state<AppState>();
    const nlohmann::ordered_json payload = screen_to_json(screen);
    state.screen.set(std::move(screen));
    (void)app.emit_to_webview("main", "screen", payload);

    const auto window = app.find_window_by_label("main");
    if (!window) {
        return;
    }
    const auto url = app.webview_url(*window);
    if (url && core::is_app_url(*url, app.page_origins())) {
        return;
    }
    state.home_url.with([&](const std::optional<base::Url>& home) {
        if (home) {
            (void)app.navigate_webview(*window, std::string(home->href()));
        }
    });
}

bool main_on_app_page(const platform::AppHandle& app) {
    const auto window = app.find_window_by_label("main");
    if (!window) {
        return false;
    }
    const auto url = app.webview_url(*window);
    return url && core::is_app_url(*url, app.page_origins());
}

// Asking for the screen may restart a launch through resume_launch before the stored screen is
// returned.
std::optional<Screen> get_screen(const platform::AppHandle& app, AppState& state) {
    resume_launch(app);
    return state.screen.get();
}

// The reply is whatever screen start_launch left: Loading when it began a new launch, otherwise
// the running launch's current screen.
std::optional<Screen> retry(const platform::AppHandle& app, AppState& state) {
    // The taken sign-in is dropped, so a late browser callback for it no longer matches.
    (void)state.pending_sign_in.exchange(std::nullopt);
    start_launch(app);
    return state.screen.get();
}

// Returns true for every command it answers or hands to a task, and false for an unknown name.
// test_alert is answered before the AppState lookup because it does not use that state.
bool dispatch_command(platform::IncomingCommand& command) {
    const std::string& name = command.command;
    const bool immediate = name == "start_sign_in" || name == "cancel_sign_in" || name == "retry" ||
                           name == "get_screen" || name == "test_alert";
    if (immediate) {
        platform::AppHandle app = platform::command_app_handle(command);
        if (name == "test_alert") {
            test_alert(app);
            platform::reply_to_command(command, platform::CommandResult(nullptr));
            return true;
        }
        auto* state = app.try_managed_state<AppState>();
        if (state == nullptr) {
            platform::reply_to_command(command,
                                       base::Unexpected(platform::state_not_managed_text()));
            return true;
        }
        if (name == "start_sign_in") {
            reply_screen(command, start_sign_in(app, *state));
        } else if (name == "cancel_sign_in") {
            reply_screen(command, cancel_sign_in(app, *state));
        } else if (name == "retry") {
            reply_screen(command, retry(app, *state));
        } else {
            reply_screen(command, get_screen(app, *state));
        }
        return true;
    }
    // active must be a JSON boolean; anything else is refused with an invalid-arguments error.
    if (name == "capture_hotkeys") {
        const auto active =
            command.args.is_object() ? command.args.find("active") : command.args.end();
        if (!command.args.is_object() || active == command.args.end() || !active->is_boolean()) {
            platform::reply_to_command(
                command, base::Unexpected(platform::invalid_args_text(command.command, "active",
                                                                      "expected a boolean")));
            return true;
        }
        set_hotkey_capture(platform::command_app_handle(command), active->get<bool>());
        platform::reply_to_command(command, platform::CommandResult(nullptr));
        return true;
    }
    if (name == "get_settings") {
        // The command is moved into the task, which sends the reply later.
        platform::detach_task(platform::spawn_task(run_get_settings(std::move(command))));
        return true;
    }
    if (name == "save_settings") {
        platform::detach_task(platform::spawn_task(run_save_settings(std::move(command))));
        return true;
    }
    return false;
}

}  // namespace quorvanta::app
