#pragma once

// From a downloaded package to what the install step writes and starts: the verified
// installer, the ".tmp-updater-" folder, and on Linux the AppImage file it replaces.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <quorvanta/base/result.hpp>
#include <quorvanta/core/updates/installer.hpp>
#include <quorvanta/core/updates/manifest.hpp>
#include <quorvanta/core/updates/package.hpp>
#include <quorvanta/core/updates/update_error.hpp>

namespace quorvanta::core::updates {

// The prefix of the temporary folder the installer file is written into.
inline constexpr std::string_view k_temp_dir_prefix = ".tmp-updater-";

// Verifies the downloaded bytes against the record's signature and the updater's
// public key (and the signed version against the record's), then takes the installer
// out of the package for `target`: the Windows installer (executable or MSI) or the
// Linux AppImage. Nothing is written; a failure leaves nothing to clean up.
base::Result<InstallerPackage, UpdateError> prepare_update_package(
    const UpdateRecord& record, std::string_view public_key_base64,
    std::span<const std::uint8_t> downloaded, const UpdateTarget& target);

// The installer's file name inside the temporary folder: "Quorvanta-{version}" with
// the kind's extension, the version reduced to [0-9A-Za-z.+-] so that no path
// separator can come from the manifest.
std::string installer_file_name(InstallerKind kind, std::string_view version);

// Replacing the running AppImage: the new file is written into a ".tmp-updater-"
// folder beside it (same file system, so the final rename is atomic), made executable,
// renamed over the running file, and the folder removed.
struct AppImageInstallPlan {
    std::string target_path;        // the AppImage being replaced
    std::string directory;          // the folder holding it
    std::string temp_dir_template;  // "{directory}/.tmp-updater-XXXXXX", for mkdtemp
};

// `appimage` is the APPIMAGE environment variable that the AppImage runtime sets to
// the absolute path of the running file. Without an absolute path in it the program
// is not running from an AppImage and the install fails with a text saying so.
base::Result<AppImageInstallPlan, UpdateError> plan_appimage_install(
    std::optional<std::string_view> appimage);

}  // namespace quorvanta::core::updates
