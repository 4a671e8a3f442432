#pragma once

// The updater's settings and the rules of one update check: whether updates are set
// up, the endpoints' placeholders, and the endpoint loop as a state machine that the
// caller drives with each request's outcome.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/base/json.hpp>
#include <quorvanta/base/result.hpp>
#include <quorvanta/base/semver.hpp>
#include <quorvanta/core/updates/installer.hpp>
#include <quorvanta/core/updates/manifest.hpp>
#include <quorvanta/core/updates/update_error.hpp>

namespace quorvanta::core::updates {

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string public_key;  // base64 of the minisign public key file
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_arguments;

    friend bool operator==(const UpdaterSettings&, const UpdaterSettings&) = default;
};

// The compiled-in settings: the endpoint on the service's domain, the release key
// (the placeholder in a build without one) and the passive install mode.
UpdaterSettings compiled_updater_settings();

// The updater's entry of the configuration's plugin settings:
//     {"updater": {"endpoints": [...], "pubkey": "...", "windows": {"install_mode": "passive"}}}
base::Json updater_plugin_settings(const UpdaterSettings& settings);

// Reads the settings back from the plugin settings. Fails with "Updater does not have
// any endpoints set." when there is none, and when an endpoint is not https.
base::Result<UpdaterSettings, UpdateError> read_updater_settings(const base::Json& plugins);

// Whether updates are set up: the plugin settings hold an "updater" object whose
// "pubkey" is a text that, trimmed of Unicode white space, is neither empty nor
// "UPDATER_PUBKEY_PLACEHOLDER". The key itself is checked only when it is used.
bool updates_configured(const base::Json& plugins);
bool public_key_configured(std::string_view public_key);

// What the placeholders of an endpoint URL stand for.
struct EndpointPlaceholders {
    std::string current_version;  // format_version of the running version
    std::string target;           // "windows", "linux"
    std::string arch;             // "x86_64"
    std::string bundle_type;      // "nsis", "msi", "appimage", "unknown"
};

EndpointPlaceholders endpoint_placeholders(const base::Version& running,
                                           const UpdateTarget& target);

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}",
// first in their percent-encoded forms ("%7B%7Btarget%7D%7D", as a parsed URL holds
// them) and then as written. The version is percent-encoded for control characters,
// "+" and bytes outside ASCII.
std::string replace_endpoint_placeholders(std::string_view url, const EndpointPlaceholders& values);

// The endpoint loop. Usage:
//
//     ManifestSearch search(settings.endpoints, placeholders);
//     while (auto url = search.next_request()) {
//         ... GET *url with Accept: application/json ...
//         search.on_transport_error(text);      // no answer (connection, TLS, time-out)
//         search.on_response(status, body);     // an answer whose body was read whole
//         search.on_body_error(text);           // a 2xx answer whose body could not be read
//     }
//     search.result();
//
// Rules: an answer outside 2xx is skipped; 204 ends the search with nothing newer; a
// body that is not JSON ends it with that failure; an invalid manifest or a transport
// failure is remembered and the next endpoint tried; a valid manifest ends the loop.
// Afterwards a remembered failure is the result, or "Could not fetch a valid release
// JSON from the remote" when no endpoint gave a manifest.
class ManifestSearch {
  public:
    // Nothing: the endpoint answered 204. A manifest: the first valid one.
    using Outcome = base::Result<std::optional<ReleaseManifest>, UpdateError>;

    ManifestSearch(std::vector<std::string> endpoints, EndpointPlaceholders placeholders);

    // The URL to request next (placeholders replaced, parsed and serialized), or
    // nothing when the search has ended. An endpoint that does not parse ends it.
    std::optional<std::string> next_request();

    void on_transport_error(std::string message);
    void on_response(long status, std::string_view body);
    void on_body_error(std::string message);

    [[nodiscard]] bool finished() const { return m_outcome.has_value(); }
    // The outcome; only once `finished()`.
    [[nodiscard]] const Outcome& result() const { return *m_outcome; }

  private:
    void finish(Outcome outcome);

    std::vector<std::string> m_endpoints;
    EndpointPlaceholders m_placeholders;
    std::size_t m_next = 0;
    bool m_waiting = false;
    std::optional<UpdateError> m_last_error;
    std::optional<Outcome> m_outcome;
};

// The Accept header of the manifest request and of the package download.
inline constexpr std::string_view k_manifest_accept = "application/json";
inline constexpr std::string_view k_package_accept = "application/octet-stream";

// Whether a download answer's status lets the body be used; otherwise the failure
// is download_status_error(status).
constexpr bool is_success_status(long status) {
    return status >= 200 && status <= 299;
}

}  // namespace quorvanta::core::updates
