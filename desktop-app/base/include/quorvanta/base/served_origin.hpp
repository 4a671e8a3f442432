#pragma once

// The origins a program serves its own pages from, and the one test of an origin or a URL
// against them. Each served origin is "scheme://host" without a port
// ("quorvanta-app://localhost"); an http or https host matches ASCII-case-insensitively, a
// host of any other scheme byte for byte, and the scheme always byte for byte.

#include <span>
#include <string>
#include <string_view>

#include <quorvanta/base/url.hpp>

namespace quorvanta::base {

// True when the serialized origin `origin`, as a page reports it, is one of `served`:
// never with a port, a path or any other text after the host.
[[nodiscard]] bool is_served_origin(std::string_view origin,
                                    std::span<const std::string> served) noexcept;

// True when `url` lies on one of `served`: it has a non-empty host and no port, and its
// scheme and host match one of them. The path, query and fragment play no part.
[[nodiscard]] bool is_on_served_origin(const Url& url,
                                       std::span<const std::string> served) noexcept;

}  // namespace quorvanta::base
