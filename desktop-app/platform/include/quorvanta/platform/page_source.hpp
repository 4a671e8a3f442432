#pragma once

// The program's own page origin: the shell hands every request for it to a
// PageSource, which answers from memory.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvanta::platform {

struct PageResponse {
    int status = 200;  // 404 when nothing answers the path
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. Content-Security-Policy
    std::string body;
};

// Called on the event-loop thread with the request URL's path ("" or "/..."),
// without query or fragment.
using PageSource = std::function<PageResponse(std::string_view path)>;

}  // namespace quorvanta::platform
