#pragma once

// The origins under which the shell serves the program's own pages: the custom
// scheme with host "localhost" (the Linux backend's), and the http page host that
// the Windows backend serves its pages from.

#include <string>
#include <string_view>

namespace quorvanta::platform {

inline constexpr std::string_view k_page_scheme = "quorvanta-app";
inline constexpr std::string_view k_page_host = "localhost";
inline constexpr std::string_view k_http_page_host = "quorvanta-app.localhost";

// True for "quorvanta-app://localhost" and for http or https on the http page host
// (host compared ASCII-case-insensitively); never with a port, path or other text.
[[nodiscard]] bool is_app_page_origin(std::string_view origin) noexcept;

// The address of a built-in page on the custom scheme: "index.html" and "/index.html"
// both give "quorvanta-app://localhost/index.html".
[[nodiscard]] std::string app_page_url(std::string_view path);

// The address a window entry's page names: an absolute URL (anything with a scheme)
// as it is, otherwise the built-in page of that path.
[[nodiscard]] std::string resolve_page_url(std::string_view page);

}  // namespace quorvanta::platform
