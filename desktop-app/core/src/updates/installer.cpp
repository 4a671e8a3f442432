/*
 * Builds Windows command lines for running an update installer. The executable path uses /P, /S,
 * /UPDATE, /R and /ARGS switches, and the msiexec path passes a package path and properties.
 * quote_windows_argument applies the Windows command-line quoting rules so each program argument
 * survives parsing, and join_parameters joins the pieces with spaces without further quoting. The
 * file also picks the build's update target and lists a target's names, most specific first.
 */
#include <quorvanta/core/updates/installer.hpp>

namespace quorvanta::core::updates {

namespace {

std::string_view mode_switch_msi(InstallMode mode) {
    switch (mode) {
        case InstallMode::Passive:
            return "/passive";
        case InstallMode::Quiet:
            return "/quiet";
        case InstallMode::BasicUi:
            return "/qb+";
    }
    // A value outside the enum falls back to /passive.
    return "/passive";
}

}  // namespace

std::string quote_windows_argument(std::string_view argument) {
    // Non-empty text with no space, tab, newline, vertical tab or quote is returned unchanged. An
    // empty argument becomes "".
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    // Backslashes are literal unless they precede a quote; before a quote (an escaped
    // one or the closing one) each must be doubled.
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Example: two backslashes followed by a quote become five backslashes and a quote,
            // four for the backslashes and one escaping the quote.
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::vector<std::string> executable_installer_parameters(
    InstallMode mode, std::span<const std::string> program_arguments,
    std::span<const std::string> installer_arguments) {
    std::vector<std::string> parameters;
    // Passive adds /P, Quiet adds /S and BasicUi adds neither. /R follows /UPDATE for every mode
    // except BasicUi.
    if (mode == InstallMode::Passive) {
        parameters.emplace_back("/P");
    } else if (mode == InstallMode::Quiet) {
        parameters.emplace_back("/S");
    }
    parameters.emplace_back("/UPDATE");
    if (mode != InstallMode::BasicUi) {
        parameters.emplace_back("/R");
    }
    parameters.emplace_back("/ARGS");
    // Each program argument is quoted, but installer_arguments are appended verbatim after them.
    for (const std::string& argument : program_arguments) {
        parameters.push_back(quote_windows_argument(argument));
    }
    parameters.insert(parameters.end(), installer_arguments.begin(), installer_arguments.end());
    return parameters;
}

std::string msiexec_path(std::optional<std::string_view> system_root) {
    if (!system_root || system_root->empty()) {
        // Without a system root, or with an empty one, the bare file name is returned.
        return "msiexec.exe";
    }
    std::string path(*system_root);
    if (path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    return path + "System32\\msiexec.exe";
}

std::vector<std::string> msi_installer_parameters(
    InstallMode mode, std::string_view package_path, std::span<const std::string> program_arguments,
    std::span<const std::string> installer_arguments) {
    std::vector<std::string> parameters = {"/i", quote_windows_argument(package_path),
                                           std::string(mode_switch_msi(mode)), "/promptrestart"};
    // Unlike the executable form, installer_arguments come before the fixed AUTOLAUNCHAPP
    // property. Program arguments travel inside one LAUNCHAPPARGS property.
    parameters.insert(parameters.end(), installer_arguments.begin(), installer_arguments.end());
    parameters.emplace_back("AUTOLAUNCHAPP=True");

    std::string joined;
    for (const std::string& argument : program_arguments) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += quote_windows_argument(argument);
    }
    std::string property = "LAUNCHAPPARGS=\"";
    // Each quote in the joined arguments is doubled inside the property value. For the arguments a
    // and b c, the property is LAUNCHAPPARGS="a ""b c""".
    for (char c : joined) {
        if (c == '"') {
            property += '"';
        }
        property += c;
    }
    property += '"';
    parameters.push_back(std::move(property));
    return parameters;
}

// Joins with single spaces and adds no quoting, so each parameter must already be quoted.
std::string join_parameters(std::span<const std::string> parameters) {
    std::string out;
    for (const std::string& parameter : parameters) {
        if (!out.empty()) {
            out += ' ';
        }
        out += parameter;
    }
    return out;
}

const UpdateTarget& this_build_target() {
#ifdef _WIN32
    return k_windows_nsis_target;
#else
    return k_linux_appimage_target;
#endif
}

std::vector<std::string> update_target_names(const UpdateTarget& target) {
    std::string base = target.os + "-" + target.arch;
    std::vector<std::string> names;
    // For windows, x86_64 and nsis the names are windows-x86_64-nsis, then windows-x86_64. An
    // empty or unknown bundle type gives only the base name.
    if (!target.bundle_type.empty() && target.bundle_type != "unknown") {
        names.push_back(base + "-" + target.bundle_type);
    }
    names.push_back(std::move(base));
    return names;
}

}  // namespace quorvanta::core::updates
