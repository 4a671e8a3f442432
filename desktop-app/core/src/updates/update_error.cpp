/*
 * Builds the UpdateError values for the updater's failure cases, each with a fixed kind and a
 * message shown to the user. Only the pub_date, platform list, download status and version
 * mismatch messages include values from the caller.
 */
#include <string>
#include <utility>

#include <quorvanta/core/updates/update_error.hpp>

namespace quorvanta::core::updates {

namespace {

UpdateError make(UpdateErrorKind kind, std::string message) {
    return UpdateError{kind, std::move(message)};
}

}  // namespace

UpdateError no_endpoints_error() {
    return make(UpdateErrorKind::NoEndpoints, "Updater does not have any endpoints set.");
}

UpdateError insecure_endpoint_error() {
    return make(UpdateErrorKind::InsecureEndpoint,
                "The configured updater endpoint must use a secure protocol like `https`.");
}

UpdateError no_valid_manifest_error() {
    return make(UpdateErrorKind::NoValidManifest,
                "Could not fetch a valid release JSON from the remote");
}

UpdateError missing_url_error() {
    return make(UpdateErrorKind::MissingUrl, "the `url` field was not set on the updater response");
}

UpdateError missing_signature_error() {
    return make(UpdateErrorKind::MissingSignature,
                "the `signature` field was not set on the updater response");
}

UpdateError invalid_pub_date_error(std::string_view value) {
    return make(UpdateErrorKind::InvalidPubDate,
                "invalid value for `pub_date`: " + std::string(value));
}

// Names are joined with ", " inside one pair of backticks, so {"linux-x86_64", "linux"} gives
// `linux-x86_64, linux`; an empty list leaves the backticks empty.
UpdateError platform_not_found_error(std::span<const std::string> tried) {
    std::string names;
    for (const std::string& name : tried) {
        if (!names.empty()) {
            names += ", ";
        }
        names += name;
    }
    return make(UpdateErrorKind::PlatformNotFound,
                "None of the fallback platforms `" + names +
                    "` were found in the response `platforms` object");
}

UpdateError download_status_error(long status) {
    return make(UpdateErrorKind::DownloadStatus,
                "Download request failed with status: " + std::to_string(status));
}

// Both versions appear as given, unparsed, so the message shows exactly the two texts that
// differed.
UpdateError version_mismatch_error(std::string_view signed_version,
                                   std::string_view announced_version) {
    return make(UpdateErrorKind::VersionMismatch,
                "The update was signed for version " + std::string(signed_version) +
                    " but the update endpoint announced version " + std::string(announced_version) +
                    ". The endpoint response may have been tampered with to force installing "
                    "a different release.");
}

UpdateError binary_not_in_archive_error() {
    return make(UpdateErrorKind::BinaryNotInArchive,
                "binary for the current target not found in the archive");
}

// Shares the InvalidBinaryFormat kind with the archive read errors of the package code.
UpdateError invalid_binary_format_error() {
    return make(UpdateErrorKind::InvalidBinaryFormat, "invalid updater binary format");
}

UpdateError temp_dir_failed_error() {
    return make(UpdateErrorKind::TempDirFailed, "failed to create temporary directory");
}

// Uses the NotInstallable kind: the update cannot be applied in place, which is a different
// failure from a damaged download.
UpdateError not_running_from_appimage_error() {
    return make(UpdateErrorKind::NotInstallable,
                "Quorvanta is not running from an AppImage, so it cannot replace itself with the "
                "update. Install the new version by hand.");
}

}  // namespace quorvanta::core::updates
