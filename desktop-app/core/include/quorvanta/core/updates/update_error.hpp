#pragma once

// The updater's failures: a kind to branch on and the text that reaches the user's
// log line ("update check failed: {}" / "update install failed: {}").

#include <span>
#include <string>
#include <string_view>

namespace quorvanta::core::updates {

enum class UpdateErrorKind {
    NoEndpoints,          // the settings name no endpoint
    InvalidSettings,      // the updater's settings cannot be read
    InsecureEndpoint,     // an endpoint that is not https
    InvalidEndpointUrl,   // an endpoint that does not parse after placeholder replacement
    Transport,            // no connection, TLS, time-out, unreadable body
    NotJson,              // a 2xx body that is not JSON
    InvalidManifest,      // JSON that is not a release manifest (reader's text)
    MissingUrl,           // single-platform manifest without `url`
    MissingSignature,     // single-platform manifest without `signature`
    InvalidPubDate,       // `pub_date` that is not RFC 3339
    NoValidManifest,      // no endpoint gave a manifest
    PlatformNotFound,     // `platforms` names none of this build's targets
    DownloadStatus,       // the package download answered outside 2xx
    InvalidPublicKey,     // the configured key is not a minisign public key
    InvalidSignature,     // the signature text is not a minisign signature
    KeyMismatch,          // signed by another key
    SignatureMismatch,    // the signature or the global signature does not verify
    VersionMismatch,      // the trusted comment names another version
    BinaryNotInArchive,   // a zip without an installer entry
    InvalidBinaryFormat,  // neither a zip nor an installer this target runs
    TempDirFailed,        // the ".tmp-updater-" folder could not be made
    InstallFailed,        // the installer could not be started or the file not replaced
    NotInstallable,       // this copy of the program cannot be replaced by an update
};

struct UpdateError {
    UpdateErrorKind kind;
    std::string message;

    friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// Constructors for the failures whose wording is fixed.
UpdateError no_endpoints_error();
UpdateError insecure_endpoint_error();
UpdateError no_valid_manifest_error();
UpdateError missing_url_error();
UpdateError missing_signature_error();
UpdateError invalid_pub_date_error(std::string_view value);
// `tried` are the target names looked up, in order.
UpdateError platform_not_found_error(std::span<const std::string> tried);
UpdateError download_status_error(long status);
UpdateError version_mismatch_error(std::string_view signed_version,
                                   std::string_view announced_version);
UpdateError binary_not_in_archive_error();
UpdateError invalid_binary_format_error();
UpdateError temp_dir_failed_error();
UpdateError not_running_from_appimage_error();

}  // namespace quorvanta::core::updates
