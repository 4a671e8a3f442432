/*
 * Decides what the embedded browser does with each URL. classify_navigation parses the URL and
 * allows about:blank and pages on the app's served origins. It opens tel, mailto and non-service
 * http(s) addresses externally, and blocks other schemes and unparseable text. Service pages are
 * sorted into signed-out, login, community or plain allowed. A service address is https with no
 * port reported and a host equal to the service domain or host, compared ignoring ASCII case.
 * is_session_page and community_slug build on this, and signed_out_message picks the text for a
 * signed-out URL from its reason query.
 */
#include <algorithm>

#include <quorvanta/base/served_origin.hpp>
#include <quorvanta/base/text.hpp>
#include <quorvanta/core/navigation.hpp>
#include <quorvanta/core/service_config.hpp>

namespace quorvanta::core {

namespace {

// A slug longer than this is not a community slug, so the page falls through to a plain Allow.
constexpr std::size_t k_max_slug_length = 64;

bool is_slug_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

bool is_service_address(const base::Url& url) {
    // Plain http, and any URL for which url_port reports a port, is rejected whatever its host.
    if (base::url_scheme(url) != "https" || base::url_port(url)) {
        return false;
    }
    const std::optional<std::string_view> host = base::url_host(url);
    // A URL without a host fails. The bare domain and the service host are both accepted.
    return host && (base::ascii_equals_ignore_case(*host, k_service_domain) ||
                    base::ascii_equals_ignore_case(*host, k_service_host));
}

bool is_service_url(std::string_view url) {
    const std::optional<base::Url> parsed = base::parse_url(url);
    return parsed && is_service_address(*parsed);
}

bool is_session_page(std::string_view url, AppOrigins app_origins) {
    // The service check comes first, so about:blank and app-local URLs, which classify as Allow,
    // are not session pages.
    if (!is_service_url(url)) {
        return false;
    }
    const NavDecision::Kind kind = classify_navigation(url, app_origins).kind;
    return kind == NavDecision::Allow || kind == NavDecision::Community;
}

NavDecision classify_navigation(std::string_view url, AppOrigins app_origins) {
    if (url == "about:blank") {
        return {NavDecision::Allow, {}};
    }
    const std::optional<base::Url> parsed = base::parse_url(url);
    if (!parsed) {
        return {NavDecision::Block, {}};
    }
    // This is tested before the scheme rules, so the served origins alone decide these URLs.
    if (is_app_local(*parsed, app_origins)) {
        return {NavDecision::Allow, {}};
    }
    const std::string_view scheme = base::url_scheme(*parsed);
    if (scheme == "tel" || scheme == "mailto") {
        return {NavDecision::OpenExternally, {}};
    }
    if (scheme != "http" && scheme != "https") {
        return {NavDecision::Block, {}};
    }
    // An http URL to the service host also ends here, because is_service_address demands https, so
    // it opens outside the app.
    if (!is_service_address(*parsed)) {
        return {NavDecision::OpenExternally, {}};
    }
    const std::string_view path = base::url_path(*parsed);
    // The prefix includes the trailing slash, so /desktop/signed-outx does not match and reaches
    // the later rules.
    if (path == "/desktop/signed-out" || path.starts_with("/desktop/signed-out/")) {
        return {NavDecision::SignedOut, {}};
    }
    if (path == "/auth/login" || path == "/auth/login/") {
        return {NavDecision::LoginPage, {}};
    }
    // For /c/team-1/posts the decision carries team-1. A malformed slug leaves the page as a plain
    // Allow.
    if (std::optional<std::string> slug = community_slug(path)) {
        return NavDecision::community(std::move(*slug));
    }
    return {NavDecision::Allow, {}};
}

bool is_app_local(const base::Url& url, AppOrigins app_origins) {
    return base::is_on_served_origin(url, app_origins);
}

bool is_app_url(std::string_view url, AppOrigins app_origins) {
    const std::optional<base::Url> parsed = base::parse_url(url);
    return parsed && is_app_local(*parsed, app_origins);
}

std::optional<std::string> community_slug(std::string_view path) {
    if (!path.starts_with("/c/")) {
        return std::nullopt;
    }
    // Drops /c/ and keeps text up to the next slash. When find returns npos, substr keeps the
    // rest, so /c/abc yields abc and /c/ yields an empty candidate that is rejected.
    std::string_view candidate = path.substr(3);
    candidate = candidate.substr(0, candidate.find('/'));
    if (candidate.empty() || candidate.size() > k_max_slug_length ||
        !std::all_of(candidate.begin(), candidate.end(), is_slug_char)) {
        return std::nullopt;
    }
    return std::string(candidate);
}

std::string signed_out_message(std::string_view url) {
    const std::optional<base::Url> parsed = base::parse_url(url);
    if (parsed) {
        // The first reason=revoked pair selects the profile text. A missing query is read as empty
        // text. Anything else, including an unparseable URL, gives the generic text.
        for (const auto& [key, value] :
             base::parse_query_text(base::url_query(*parsed).value_or(""))) {
            if (key == "reason" && value == "revoked") {
                return std::string(k_signed_out_from_profile_text);
            }
        }
    }
    return std::string(k_signed_out_text);
}

}  // namespace quorvanta::core
