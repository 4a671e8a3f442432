#pragma once

// How an installer is started: the Windows installers' parameters per install mode,
// and the update target names of each build.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::core::updates {

enum class InstallMode {
    Passive,  // progress shown, no questions (this build's mode)
    Quiet,    // nothing shown
    BasicUi,  // the installer's basic interface
};

// Quotes one argument so that the Windows C runtime's command-line splitting
// (CommandLineToArgvW) gives it back unchanged: no quotes when it has no space, tab
// or quote and is not empty; otherwise in double quotes, with backslashes doubled
// before a quote and each quote escaped.
std::string quote_windows_argument(std::string_view argument);

// Parameters of an executable (NSIS) installer, in order: "/P" ("/S" when quiet,
// none for the basic interface), "/UPDATE", "/R" (not for the basic interface),
// "/ARGS", the program's own arguments (quoted for the command line), then the
// settings' installer arguments as given.
std::vector<std::string> executable_installer_parameters(
    InstallMode mode, std::span<const std::string> program_arguments,
    std::span<const std::string> installer_arguments = {});

// msiexec.exe in the System32 folder of `system_root` (the SYSTEMROOT environment
// variable), or plain "msiexec.exe" without it.
std::string msiexec_path(std::optional<std::string_view> system_root);

// Parameters of msiexec for an MSI package, in order: "/i", the package path
// (quoted), "/passive" ("/quiet", "/qb+"), "/promptrestart", the settings' installer
// arguments, "AUTOLAUNCHAPP=True", and LAUNCHAPPARGS="…" with the program's own
// arguments joined by single spaces (each quoted for the command line; quotes inside
// the property value doubled, as msiexec reads them).
std::vector<std::string> msi_installer_parameters(
    InstallMode mode, std::string_view package_path, std::span<const std::string> program_arguments,
    std::span<const std::string> installer_arguments = {});

// The parameters as one text for the shell's start call (joined by single spaces).
std::string join_parameters(std::span<const std::string> parameters);

// What an update endpoint's placeholders and the manifest's `platforms` keys stand
// for in a build.
struct UpdateTarget {
    std::string os;           // "windows", "linux"
    std::string arch;         // "x86_64"
    std::string bundle_type;  // "nsis", "msi", "appimage", or "unknown"
};

inline const UpdateTarget k_windows_nsis_target{"windows", "x86_64", "nsis"};
inline const UpdateTarget k_linux_appimage_target{"linux", "x86_64", "appimage"};

// The target this program was built for: `k_linux_appimage_target` on Linux,
// `k_windows_nsis_target` on Windows.
const UpdateTarget& this_build_target();

// The `platforms` keys looked up, in order: "{os}-{arch}-{bundle}" (left out when
// the bundle type is unknown), then "{os}-{arch}".
std::vector<std::string> update_target_names(const UpdateTarget& target);

}  // namespace quorvanta::core::updates
