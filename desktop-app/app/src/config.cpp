/*
 * Describes the desktop shell the app runs in: the main window, product and package metadata,
 * icons, the deep-link scheme, updater plugin settings, and the permissions and per-window grants
 * of the page commands. build_app_context gathers all of these, together with the page assets,
 * into one AppContext. shell_context later copies the parts the shell needs and builds the page
 * source from the assets and the content security policy. find_window_config looks up a configured
 * window by its label.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include <quorvanta/app/config.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/core/updates/check.hpp>

namespace quorvanta::app {

namespace {

// The program's page commands, in key order.
constexpr std::array<std::string_view, 8> k_commands = {
    "cancel_sign_in", "capture_hotkeys", "get_screen",    "get_settings",
    "retry",          "save_settings",   "start_sign_in", "test_alert",
};
// Only the settings page captures combinations.
constexpr std::string_view k_settings_only_command = "capture_hotkeys";

// The window opens centred at 1280x800 and can shrink to 960x600. Zoom hotkeys are off. It is the
// only entry placed in config.windows.
platform::WindowConfig main_window_entry() {
    platform::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = std::string(core::k_product_name);
    main.width = 1280;
    main.height = 800;
    main.min_width = 960;
    main.min_height = 600;
    main.center = true;
    main.use_https_scheme = false;
    main.zoom_hotkeys_enabled = false;
    main.incognito = false;
    return main;
}

// Each command gets two permissions, with underscores turned into dashes. For example,
// "get_screen" yields allow-get-screen (granted) and deny-get-screen (refused). That makes 16
// permissions for the 8 commands.
std::vector<Permission> own_permissions() {
    std::vector<Permission> permissions;
    for (std::string_view command : k_commands) {
        std::string dashed(command);
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        permissions.push_back({"allow-" + dashed, std::string(command), true});
        permissions.push_back({"deny-" + dashed, std::string(command), false});
    }
    return permissions;
}

// The capability files capabilities/local.json (windows main and settings, the program's
// own page origin, the allow permissions of every command but capture_hotkeys, and the
// shell's event-listen permission) and capabilities/settings.json (window settings, the
// same origin, allow-capture-hotkeys), resolved: one grant per command, in key order.
// A test resolves the files themselves and compares, so an edit of either side alone fails.
std::vector<platform::CommandGrant> resolved_grants() {
    // The event-listen command joins the eight page commands before sorting. The result is nine
    // grants in key order, wherever that command's name falls.
    std::vector<std::string> keys(k_commands.begin(), k_commands.end());
    keys.emplace_back(platform::k_event_listen_command);
    std::sort(keys.begin(), keys.end());
    std::vector<platform::CommandGrant> grants;
    for (auto& key : keys) {
        platform::CommandGrant grant;
        grant.command = std::move(key);
        grant.origin = platform::OriginKind::Local;
        // Only capture_hotkeys is limited to the settings window. Every other command,
        // event-listen included, is granted to both windows.
        if (grant.command == k_settings_only_command) {
            grant.windows = {"settings"};
        } else {
            grant.windows = {"main", "settings"};
        }
        grants.push_back(std::move(grant));
    }
    return grants;
}

}  // namespace

// package.version is fixed at 0.2.0 here, apart from core::k_app_version in config.version.
// app_version_label reads package.version, so that is the version the service receives.
AppContext build_app_context(ui::AssetTable assets) {
    AppConfig config;
    config.product_name = std::string(core::k_product_name);
    config.version = std::string(core::k_app_version);
    config.identifier = std::string(core::k_app_identifier);
    config.windows = {main_window_entry()};
    config.csp = std::string(ui::k_default_csp);
    // These names refer to the two capability files that resolved_grants mirrors.
    config.capabilities = {"local", "settings"};
    config.global_page_object = false;
    config.frontend_folder = "../ui";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.png", "icons/icon.ico"};
    config.deep_link_schemes = {std::string(core::k_deep_link_scheme)};
    config.plugins =
        core::updates::updater_plugin_settings(core::updates::compiled_updater_settings());

    PackageInfo package;
    package.name = std::string(core::k_product_name);
    package.version = base::Version{0, 2, 0, {}, {}};
    package.authors = "";
    package.description = "Quorvanta for Windows";
    package.package_name = "quorvanta-desktop";

    return AppContext{std::move(config), std::move(package), own_permissions(),
                      resolved_grants(), std::move(assets),  window_icon_images()};
}

// Returns a pointer into config.windows, valid while config and its windows vector are unchanged.
// With duplicate labels the first match wins. The result is nullptr when no window has the label.
const platform::WindowConfig* find_window_config(const AppConfig& config, std::string_view label) {
    for (const auto& window : config.windows) {
        if (window.label == label) {
            return &window;
        }
    }
    return nullptr;
}

// The page source is built here from the context's assets and csp; every other field is copied
// from the context.
platform::ShellContext shell_context(const AppContext& context) {
    platform::ShellContext shell;
    shell.identifier = context.config.identifier;
    shell.product_name = context.config.product_name;
    shell.windows = context.config.windows;
    shell.pages = ui::make_page_source(context.assets, context.config.csp);
    shell.grants = context.grants;
    shell.window_icon = context.window_icon;
    return shell;
}

}  // namespace quorvanta::app
