/*
 * Turns a downloaded update into an installer package after checking its signature, names
 * installer files, and plans where an AppImage update is written. The signature is checked against
 * the record's signature and version before any extraction.
 */
#include <utility>

#include <quorvanta/core/updates/install_plan.hpp>
#include <quorvanta/core/updates/minisign.hpp>

namespace quorvanta::core::updates {

base::Result<InstallerPackage, UpdateError> prepare_update_package(
    const UpdateRecord& record, std::string_view public_key_base64,
    std::span<const std::uint8_t> downloaded, const UpdateTarget& target) {
    // Verification comes first, so unverified bytes are never extracted. Its error is returned
    // unchanged.
    if (auto verified =
            verify_update_package(public_key_base64, record.signature, downloaded, record.version);
        !verified) {
        return base::Unexpected(std::move(verified).error());
    }
    // Any os other than linux is handled as Windows.
    if (target.os == "linux") {
        return extract_linux_appimage(downloaded);
    }
    return extract_windows_installer(downloaded);
}

std::string installer_file_name(InstallerKind kind, std::string_view version) {
    std::string name = "Quorvanta-";
    // Characters other than ASCII letters, digits, '.', '+' and '-' become '_'. For example,
    // version 1.0/../x gives the fixed prefix, then 1.0_.._x, then the extension.
    for (char c : version) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '.' || c == '+' || c == '-';
        name += keep ? c : '_';
    }
    return name + installer_extension(kind);
}

base::Result<AppImageInstallPlan, UpdateError> plan_appimage_install(
    std::optional<std::string_view> appimage) {
    // The path must be absolute, must not end in a slash, and must hold no NUL byte.
    if (!appimage || appimage->empty() || appimage->front() != '/' || appimage->back() == '/' ||
        appimage->find('\0') != std::string_view::npos) {
        return base::Unexpected(not_running_from_appimage_error());
    }
    AppImageInstallPlan plan;
    plan.target_path = std::string(*appimage);
    const std::size_t slash = plan.target_path.rfind('/');
    // For /app.AppImage the directory is /, and the template becomes the slash, the prefix and
    // XXXXXX, with no doubled slash. For /opt/x/app.AppImage it is /opt/x/ followed by the prefix
    // and XXXXXX.
    plan.directory = slash == 0 ? "/" : plan.target_path.substr(0, slash);
    plan.temp_dir_template = (plan.directory == "/" ? "" : plan.directory) + "/" +
                             std::string(k_temp_dir_prefix) + "XXXXXX";
    return plan;
}

}  // namespace quorvanta::core::updates
