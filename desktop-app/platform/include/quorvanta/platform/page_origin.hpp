#pragma once

// The program's own pages: the custom scheme the Linux backend serves them under, and
// the test of an origin against the origins a backend states that it serves.

#include <span>
#include <string>
#include <string_view>

namespace quorvanta::platform {

inline constexpr std::string_view k_page_scheme = "quorvanta-app";
inline constexpr std::string_view k_page_host = "localhost";

// "quorvanta-app://localhost".
[[nodiscard]] std::string custom_scheme_page_origin();

// True when the serialized origin `origin` is one of `served` ("scheme://host", no port):
// the scheme byte for byte, an http or https host ASCII-case-insensitively and any other
// host byte for byte; never with a port, path or other text.
[[nodiscard]] bool is_app_page_origin(std::string_view origin,
                                      std::span<const std::string> served) noexcept;

// The address of a built-in page on the custom scheme: "index.html" and "/index.html"
// both give "quorvanta-app://localhost/index.html".
[[nodiscard]] std::string app_page_url(std::string_view path);

// The address a window entry's page names: an absolute URL (anything with a scheme)
// as it is, otherwise the built-in page of that path.
[[nodiscard]] std::string resolve_page_url(std::string_view page);

}  // namespace quorvanta::platform
