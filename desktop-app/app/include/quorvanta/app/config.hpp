#pragma once

// The compiled-in application context: configuration, package information, the
// page-to-host permission tables and the built-in asset table. Built once at start-up,
// read-only afterwards.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include <quorvanta/base/json.hpp>
#include <quorvanta/base/semver.hpp>
#include <quorvanta/platform/permissions.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/ui/assets.hpp>

namespace quorvanta::app {

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<platform::WindowConfig> windows;  // exactly the main window's entry
    std::string csp;
    std::vector<std::string> capabilities;  // "local", "settings"
    bool global_page_object = false;
    std::string frontend_folder;  // "../ui"
    std::vector<std::string> bundle_icons;
    std::vector<std::string> deep_link_schemes;  // "quorvanta"
    // The services' settings, by service: {"updater": {"endpoints", "pubkey", "windows"}}.
    base::Json plugins;
};

struct PackageInfo {
    std::string name;
    base::Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// One of the application's own permissions ("allow-get-screen" for `get_screen`, …).
struct Permission {
    std::string identifier;
    std::string command;
    bool allow = true;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    std::vector<Permission> permissions;         // seven allow, seven deny
    std::vector<platform::CommandGrant> grants;  // the resolved table, in key order
    ui::AssetTable assets;
    // The default window icon: PNG images of the program's icon, smallest first.
    std::vector<std::span<const std::uint8_t>> window_icon;
};

// The program's icon images compiled into it (32 and 128 pixels, PNG).
[[nodiscard]] std::vector<std::span<const std::uint8_t>> window_icon_images();

[[nodiscard]] AppContext build_app_context(ui::AssetTable assets);

// The window entry labelled `label`, or none.
[[nodiscard]] const platform::WindowConfig* find_window_config(const AppConfig& config,
                                                               std::string_view label);

// What the shell is told: identifier, product name, window entries, the page source
// (asset table and policy) and the permission table.
[[nodiscard]] platform::ShellContext shell_context(const AppContext& context);

}  // namespace quorvanta::app
