#include <algorithm>

#include <quorvanta/base/served_origin.hpp>
#include <quorvanta/base/text.hpp>

namespace quorvanta::base {

namespace {

bool served_by(std::string_view scheme, std::string_view host,
               std::span<const std::string> served) noexcept {
    const bool web = scheme == "http" || scheme == "https";
    return std::any_of(served.begin(), served.end(), [&](std::string_view origin) {
        const std::size_t separator = origin.find("://");
        if (separator == std::string_view::npos || origin.substr(0, separator) != scheme) {
            return false;
        }
        const std::string_view origin_host = origin.substr(separator + 3);
        return web ? ascii_equals_ignore_case(host, origin_host) : host == origin_host;
    });
}

}  // namespace

bool is_served_origin(std::string_view origin, std::span<const std::string> served) noexcept {
    const std::size_t separator = origin.find("://");
    if (separator == std::string_view::npos) {
        return false;
    }
    // A port or path stays part of the host text here, so it never equals a served host.
    return served_by(origin.substr(0, separator), origin.substr(separator + 3), served);
}

bool is_on_served_origin(const Url& url, std::span<const std::string> served) noexcept {
    const std::optional<std::string_view> host = url_host(url);
    // A URL for which url_port reports a port, or whose host is missing or empty, is never counted
    // as served.
    if (url_port(url) || !host || host->empty()) {
        return false;
    }
    return served_by(url_scheme(url), *host, served);
}

}  // namespace quorvanta::base
