/*
 * Builds and reads the updater plugin's JSON settings, expands endpoint URL placeholders, and runs
 * a manifest search over the endpoints. read_updater_settings validates the shape that
 * updater_plugin_settings writes: an updater object holding endpoints, pubkey and windows options.
 * ManifestSearch is a step machine driven by its caller. next_request yields the next expanded
 * URL, and the caller fetches it and reports back through on_response, on_transport_error or
 * on_body_error, repeating until the search is finished. Transport failures, non-success statuses
 * and invalid manifests move on to the next endpoint. A 204, a valid manifest, a body error or
 * malformed JSON ends the search.
 */
#include <utility>

#include <quorvanta/base/text.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/core/updates/check.hpp>
#include <quorvanta/core/updates/updater_config.hpp>

namespace quorvanta::core::updates {

namespace {

constexpr std::string_view k_updater_key = "updater";
constexpr std::string_view k_pubkey_key = "pubkey";
constexpr std::string_view k_endpoints_key = "endpoints";
constexpr std::string_view k_windows_key = "windows";
constexpr std::string_view k_install_mode_key = "install_mode";
constexpr std::string_view k_installer_args_key = "installer_args";

// updater_plugin_settings writes these names and read_updater_settings matches them. A value
// outside the enum falls back to passive.
std::string_view install_mode_name(InstallMode mode) {
    switch (mode) {
        case InstallMode::Passive:
            return "passive";
        case InstallMode::Quiet:
            return "quiet";
        case InstallMode::BasicUi:
            return "basic_ui";
    }
    return "passive";
}

UpdateError settings_error(std::string message) {
    return UpdateError{UpdateErrorKind::InvalidSettings, "invalid updater settings: " + message};
}

// Resumes after the inserted text, so a replacement that contains from is not expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Control bytes, bytes from 0x7F up, and '+' become %XX in upper-case hex, so 1.2.0+build becomes
// 1.2.0%2Bbuild. Other printable characters pass unchanged.
std::string percent_encode_version(std::string_view version) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : version) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '+') {
            out += '%';
            out += k_hex[byte >> 4];
            out += k_hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// These are the built-in defaults: the single compiled endpoint and key, and passive mode.
UpdaterSettings compiled_updater_settings() {
    UpdaterSettings settings;
    settings.endpoints.emplace_back(k_updater_endpoint);
    settings.public_key = std::string(k_updater_public_key);
    settings.install_mode = InstallMode::Passive;
    return settings;
}

// The output is {"updater": {"endpoints", "pubkey", "windows": {"install_mode",
// "installer_args"}}}, the shape read_updater_settings reads back.
base::Json updater_plugin_settings(const UpdaterSettings& settings) {
    base::Json endpoints = base::Json::array();
    for (const std::string& endpoint : settings.endpoints) {
        endpoints.push_back(endpoint);
    }
    base::Json installer_args = base::Json::array();
    for (const std::string& argument : settings.installer_arguments) {
        installer_args.push_back(argument);
    }
    base::Json windows = base::Json::object();
    windows[std::string(k_install_mode_key)] =
        std::string(install_mode_name(settings.install_mode));
    windows[std::string(k_installer_args_key)] = std::move(installer_args);

    base::Json updater = base::Json::object();
    updater[std::string(k_endpoints_key)] = std::move(endpoints);
    updater[std::string(k_pubkey_key)] = settings.public_key;
    updater[std::string(k_windows_key)] = std::move(windows);

    base::Json plugins = base::Json::object();
    plugins[std::string(k_updater_key)] = std::move(updater);
    return plugins;
}

base::Result<UpdaterSettings, UpdateError> read_updater_settings(const base::Json& plugins) {
    const base::Json* updater = base::json_object_get(plugins, k_updater_key);
    // A missing or non-object updater entry is reported as having no endpoints, not as invalid
    // settings.
    if (updater == nullptr || !updater->is_object()) {
        return base::Unexpected(no_endpoints_error());
    }
    UpdaterSettings settings;
    // A missing or non-text pubkey leaves public_key as UpdaterSettings sets it. The key is not
    // validated here.
    if (const base::Json* pubkey = base::json_object_get(*updater, k_pubkey_key);
        pubkey != nullptr && pubkey->is_string()) {
        settings.public_key = pubkey->get<std::string>();
    }
    if (const base::Json* endpoints = base::json_object_get(*updater, k_endpoints_key);
        endpoints != nullptr) {
        if (!endpoints->is_array()) {
            return base::Unexpected(settings_error("`endpoints` is not a list"));
        }
        for (const base::Json& endpoint : *endpoints) {
            if (!endpoint.is_string()) {
                return base::Unexpected(settings_error("an endpoint is not a text"));
            }
            settings.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    // This is reached both when endpoints is absent and when it is an empty list.
    if (settings.endpoints.empty()) {
        return base::Unexpected(no_endpoints_error());
    }
    // The scheme is checked on the raw endpoint text, before placeholder expansion. A single
    // non-https endpoint rejects the whole settings.
    for (const std::string& endpoint : settings.endpoints) {
        auto url = base::parse_url(endpoint);
        if (!url) {
            return base::Unexpected(settings_error("the endpoint " + endpoint + " is not a URL"));
        }
        if (base::url_scheme(*url) != "https") {
            return base::Unexpected(insecure_endpoint_error());
        }
    }
    // The windows options may be absent. A present install_mode must be one of the three names or
    // the settings fail. Non-array installer_args are ignored and non-text arguments are dropped.
    if (const base::Json* windows = base::json_object_get(*updater, k_windows_key)) {
        if (const base::Json* mode = base::json_object_get(*windows, k_install_mode_key);
            mode != nullptr) {
            bool known = false;
            for (InstallMode candidate :
                 {InstallMode::Passive, InstallMode::Quiet, InstallMode::BasicUi}) {
                if (mode->is_string() && mode->get<std::string>() == install_mode_name(candidate)) {
                    settings.install_mode = candidate;
                    known = true;
                }
            }
            if (!known) {
                return base::Unexpected(settings_error("unknown install mode"));
            }
        }
        if (const base::Json* args = base::json_object_get(*windows, k_installer_args_key);
            args != nullptr && args->is_array()) {
            for (const base::Json& argument : *args) {
                if (argument.is_string()) {
                    settings.installer_arguments.push_back(argument.get<std::string>());
                }
            }
        }
    }
    return settings;
}

bool public_key_configured(std::string_view public_key) {
    // Surrounding white space is ignored. An empty key or the placeholder text counts as not
    // configured.
    const std::string_view trimmed = base::trim_text(public_key);
    return !trimmed.empty() && trimmed != k_updater_pubkey_placeholder;
}

// Unlike read_updater_settings, this looks only at the key and never at the endpoints.
bool updates_configured(const base::Json& plugins) {
    const base::Json* updater = base::json_object_get(plugins, k_updater_key);
    if (updater == nullptr) {
        return false;
    }
    const base::Json* pubkey = base::json_object_get(*updater, k_pubkey_key);
    if (pubkey == nullptr || !pubkey->is_string()) {
        return false;
    }
    return public_key_configured(pubkey->get_ref<const std::string&>());
}

EndpointPlaceholders endpoint_placeholders(const base::Version& running,
                                           const UpdateTarget& target) {
    // An empty bundle type becomes unknown, which update_target_names then leaves out of the
    // target names.
    return EndpointPlaceholders{base::format_version(running), target.os, target.arch,
                                target.bundle_type.empty() ? "unknown" : target.bundle_type};
}

std::string replace_endpoint_placeholders(std::string_view url,
                                          const EndpointPlaceholders& values) {
    // Only the version is percent-encoded. The other values are inserted as they are.
    const std::string version = percent_encode_version(values.current_version);
    const std::pair<std::string_view, const std::string*> names[] = {
        {"current_version", &version},
        {"target", &values.target},
        {"arch", &values.arch},
        {"bundle_type", &values.bundle_type},
    };
    std::string out(url);
    for (const auto& [name, value] : names) {
        replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", *value);
    }
    for (const auto& [name, value] : names) {
        replace_all(out, "{{" + std::string(name) + "}}", *value);
    }
    return out;
}

ManifestSearch::ManifestSearch(std::vector<std::string> endpoints,
                               EndpointPlaceholders placeholders)
    : m_endpoints(std::move(endpoints)), m_placeholders(std::move(placeholders)) {
    // With no endpoints, the search is finished at construction and next_request yields nothing.
    if (m_endpoints.empty()) {
        finish(base::Unexpected(no_endpoints_error()));
    }
}

void ManifestSearch::finish(Outcome outcome) {
    m_outcome = std::move(outcome);
    // Clearing m_waiting makes any later callback a no-op.
    m_waiting = false;
}

std::optional<std::string> ManifestSearch::next_request() {
    if (finished()) {
        return std::nullopt;
    }
    if (m_next >= m_endpoints.size()) {
        // When every endpoint has been tried, the search reports the most recent recorded error
        // from any endpoint. If failures were only non-success statuses, it reports no valid
        // manifest.
        if (m_last_error) {
            finish(base::Unexpected(std::move(*m_last_error)));
        } else {
            finish(base::Unexpected(no_valid_manifest_error()));
        }
        return std::nullopt;
    }
    // The index advances before parsing, so this endpoint is never retried. An unparseable
    // expanded URL ends the whole search instead of skipping to the next endpoint.
    const std::string text = replace_endpoint_placeholders(m_endpoints[m_next++], m_placeholders);
    auto url = base::parse_url(text);
    if (!url) {
        finish(base::Unexpected(UpdateError{UpdateErrorKind::InvalidEndpointUrl,
                                            "invalid update endpoint URL: " + text}));
        return std::nullopt;
    }
    // m_waiting marks one request in flight. Callbacks that arrive without it are ignored.
    m_waiting = true;
    return std::string(url->href());
}

void ManifestSearch::on_transport_error(std::string message) {
    if (!m_waiting) {
        return;
    }
    m_waiting = false;
    // The search is not finished here, so the next next_request call moves on to the following
    // endpoint.
    m_last_error = UpdateError{UpdateErrorKind::Transport, std::move(message)};
}

void ManifestSearch::on_body_error(std::string message) {
    if (!m_waiting) {
        return;
    }
    // A failure while reading the body ends the search at once, unlike a transport error.
    finish(base::Unexpected(UpdateError{UpdateErrorKind::Transport, std::move(message)}));
}

void ManifestSearch::on_response(long status, std::string_view body) {
    if (!m_waiting) {
        return;
    }
    m_waiting = false;
    // A non-success status moves on to the next endpoint without recording an error.
    if (!is_success_status(status)) {
        return;
    }
    // A 204 finishes successfully with an empty manifest.
    if (status == 204) {
        finish(std::optional<ReleaseManifest>());
        return;
    }
    // Malformed JSON ends the search. JSON that is not a valid manifest only records the error and
    // lets the next endpoint be tried.
    auto json = parse_release_json(body);
    if (!json) {
        finish(base::Unexpected(std::move(json).error()));
        return;
    }
    auto manifest = read_release_manifest(*json);
    if (!manifest) {
        m_last_error = std::move(manifest).error();
        return;
    }
    finish(std::optional<ReleaseManifest>(std::move(*manifest)));
}

}  // namespace quorvanta::core::updates
