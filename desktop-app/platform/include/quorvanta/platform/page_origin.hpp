#pragma once

// The program's own pages: the custom scheme the Linux backend serves them under and the
// addresses of its pages. Whether an origin is one a backend serves is
// base::is_served_origin.

#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::platform {

inline constexpr std::string_view k_page_scheme = "quorvanta-app";
inline constexpr std::string_view k_page_host = "localhost";

// "quorvanta-app://localhost".
[[nodiscard]] std::string custom_scheme_page_origin();

// The address of a built-in page on the custom scheme: "index.html" and "/index.html"
// both give "quorvanta-app://localhost/index.html".
[[nodiscard]] std::string app_page_url(std::string_view path);

// The path a request for `url` asks of the program's pages ("/index.html"), when `url`
// lies on the custom scheme's page origin: host "localhost" exactly, no port. None for
// any other address, or one that does not parse.
[[nodiscard]] std::optional<std::string> page_request_path(std::string_view url);

// The address a window entry's page names: an absolute URL (anything with a scheme)
// as it is, otherwise the built-in page of that path.
[[nodiscard]] std::string resolve_page_url(std::string_view page);

}  // namespace quorvanta::platform
