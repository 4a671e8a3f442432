#pragma once

// The release manifest an update endpoint serves, and the choice of the update it
// offers to a running version.
//
//     {"version": "0.3.0", "notes": "…", "pub_date": "2026-01-02T03:04:05Z",
//      "platforms": {"windows-x86_64": {"url": "https://…", "signature": "…"}}}
//
// `version` is required (leading "v"s ignored); `pub_date` must be RFC 3339;
// `platforms` maps target names to a `url` and a `signature`, both required; without
// `platforms`, the top-level `url` and `signature` serve every target. Unknown keys
// are ignored; a key given twice refuses the manifest.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <quorvanta/base/json.hpp>
#include <quorvanta/base/result.hpp>
#include <quorvanta/base/semver.hpp>
#include <quorvanta/core/updates/update_error.hpp>

namespace quorvanta::core::updates {

struct PlatformEntry {
    std::string url;
    std::string signature;

    friend bool operator==(const PlatformEntry&, const PlatformEntry&) = default;
};

struct ReleaseManifest {
    base::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // as written; checked to be RFC 3339
    // Present only when the manifest has `platforms`.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    // The top-level download; set when `platforms` is absent.
    std::optional<PlatformEntry> download;
    base::Json json;  // the whole manifest as read
};

// A 2xx body parsed as JSON. A key given twice is still JSON here; the manifest
// reader refuses it.
struct ReleaseJson {
    base::Json value;
    base::detail::JsonDuplicateKeys duplicates;
};

// Fails (kind NotJson, the JSON reader's text) when the body is not one JSON text:
// the check then ends at once.
base::Result<ReleaseJson, UpdateError> parse_release_json(std::string_view body);

// Fails (kind InvalidManifest, MissingUrl, MissingSignature or InvalidPubDate) when
// the JSON is not a valid manifest: the check then tries the next endpoint.
base::Result<ReleaseManifest, UpdateError> read_release_manifest(const ReleaseJson& json);

// Both steps; a failure of either kind.
base::Result<ReleaseManifest, UpdateError> read_release_manifest_text(std::string_view body);

// RFC 3339 §5.6 date-time: "2026-01-02T03:04:05Z", fraction and numeric offset
// allowed, "t" and "z" in either case; day, month, hour (00-23), minute and second
// (up to 60 for a leap second) within range.
bool is_rfc3339_date_time(std::string_view text);

// A version text with any leading "v"s removed, parsed as a semantic version.
base::Result<base::Version, std::string> parse_release_version(std::string_view text);

// One available update: what the offer shows and what the install needs.
struct UpdateRecord {
    std::string version;          // the release's version (format_version)
    std::string current_version;  // the running version (format_version)
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string target;  // the `platforms` key chosen; empty for the top-level download
    std::string download_url;
    std::string signature;  // base64 of the minisign signature file
    base::Json manifest;
};

// Nothing when the manifest's version is not strictly greater than `running`
// (semantic-version order, build metadata last). Otherwise the download for the first
// of `target_names` present in `platforms` (failing with the fallback text when none
// is), or the top-level download.
base::Result<std::optional<UpdateRecord>, UpdateError> choose_update(
    const ReleaseManifest& manifest, const base::Version& running,
    std::span<const std::string> target_names);

}  // namespace quorvanta::core::updates
