/*
 * Checks that an address is an http, https, mailto or tel URL with no spaces, control bytes or
 * ill-formed UTF-8, and passes only such addresses to the platform's open_url_impl.
 * open_url_in_browser runs the check first; when it fails, it returns an OpenerError and opens
 * nothing.
 */
#include <algorithm>
#include <array>

#include <quorvanta/base/text.hpp>
#include <quorvanta/platform/opener.hpp>

#include "services_text.hpp"

namespace quorvanta::platform {
bool is_openable_url(std::string_view url) {
    // WHATWG URL: a scheme is ASCII alphanumerics, "+", "-", "." up to the first ":".
    const auto colon = url.find(':');
    // A colon at index 0, as in ":x", would leave an empty scheme.
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    // Lowercased, so "HTTPS:" also matches.
    const std::string scheme = base::ascii_lower(url.substr(0, colon));
    static constexpr std::array<std::string_view, 4> k_schemes = {"http", "https", "mailto", "tel"};
    if (std::find(k_schemes.begin(), k_schemes.end(), scheme) == k_schemes.end()) {
        return false;
    }
    // No control characters or spaces: the address goes to another program verbatim.
    return std::none_of(url.begin(), url.end(),
                        [](char c) {
                            const auto byte = static_cast<unsigned char>(c);
                            return byte <= 0x20 || byte == 0x7F;
                        }) &&
           detail::is_valid_utf8(url);
}

base::Result<void, OpenerError> Opener::open_url_in_browser(std::string_view url) {
    if (!is_openable_url(url)) {
        return base::Unexpected(
            OpenerError{"Refusing to open an address that is not an http, "
                        "https, mailto or tel URL."});
    }
    return open_url_impl(std::string(url));
}

}  // namespace quorvanta::platform
