// The program's own page origins.

#include <quorvanta/base/served_origin.hpp>
#include <quorvanta/base/text.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/platform/page_origin.hpp>

namespace quorvanta::platform {

// Scheme and host with no trailing slash; page_request_path compares URLs against this origin.
std::string custom_scheme_page_origin() {
    return std::string(k_page_scheme) + "://" + std::string(k_page_host);
}

std::string app_page_url(std::string_view path) {
    // Leading slashes are dropped, so "/index.html" and "index.html" both give a single slash
    // after the host.
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    std::string url;
    // The 4 covers "://" and the "/" before the path.
    url.reserve(k_page_scheme.size() + k_page_host.size() + path.size() + 4);
    url.append(k_page_scheme).append("://").append(k_page_host).append("/").append(path);
    return url;
}

std::optional<std::string> page_request_path(std::string_view url) {
    const std::optional<base::Url> parsed = base::parse_url(url);
    const std::string served[] = {custom_scheme_page_origin()};
    // Unparsable URLs and URLs off the program's own origin give no path.
    if (!parsed || !base::is_on_served_origin(*parsed, served)) {
        return std::nullopt;
    }
    return std::string(base::url_path(*parsed));
}

std::string resolve_page_url(std::string_view page) {
    // A scheme is ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) followed by ":".
    const std::size_t colon = page.find(':');
    bool has_scheme = colon != std::string_view::npos && colon > 0 && base::is_ascii_alpha(page[0]);
    for (std::size_t i = 0; has_scheme && i < colon; ++i) {
        const char c = page[i];
        has_scheme = base::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
    }
    return has_scheme ? std::string(page) : app_page_url(page);
}

}  // namespace quorvanta::platform
