#pragma once

// Recognising a verified update package: the installer inside a zip archive, or the
// package itself when it already is one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <quorvanta/base/result.hpp>
#include <quorvanta/core/updates/update_error.hpp>

namespace quorvanta::core::updates {

enum class InstallerKind {
    Executable,  // a Windows executable (MZ header): written as ".exe"
    Msi,         // an MSI package (OLE compound file): written as ".msi"
    AppImage,    // a Linux AppImage (ELF with the type-2 AppImage mark): written as is
};

struct InstallerPackage {
    InstallerKind kind = InstallerKind::Executable;
    std::vector<std::uint8_t> bytes;
};

// The extension the installer file gets in the ".tmp-updater-" folder (".exe",
// ".msi", ".AppImage").
std::string installer_extension(InstallerKind kind);

// Recognises the content alone; nothing for other bytes.
std::optional<InstallerKind> recognise_installer(std::span<const std::uint8_t> bytes);

// Whether the bytes begin like a zip archive (a local file header, or the end record
// of an empty archive).
bool looks_like_zip(std::span<const std::uint8_t> bytes);

// Windows packages: a zip archive gives its first entry whose name ends in ".exe" or
// ".msi" (by the name; "binary for the current target not found in the archive" when
// there is none); otherwise the bytes must be an executable or an MSI package
// ("invalid updater binary format").
base::Result<InstallerPackage, UpdateError> extract_windows_installer(
    std::span<const std::uint8_t> package);

// Linux packages: a zip archive gives its first entry whose name ends in ".AppImage";
// otherwise the bytes must be an AppImage.
base::Result<InstallerPackage, UpdateError> extract_linux_appimage(
    std::span<const std::uint8_t> package);

}  // namespace quorvanta::core::updates
