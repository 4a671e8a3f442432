// Which page may call which command.

#include <algorithm>

#include <quorvanta/base/served_origin.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/platform/permissions.hpp>

namespace quorvanta::platform {

// When the call reports one of the program's own origins but the top page is on another origin,
// the top page's origin is used instead, so the call is judged as that page. An unparsable top
// page URL gives the opaque origin "null".
std::string page_call_origin(std::string_view reported, std::string_view top_page_url,
                             std::span<const std::string> served) {
    if (!base::is_served_origin(reported, served)) {
        return std::string(reported);
    }
    const std::optional<base::Url> top = base::parse_url(top_page_url);
    if (!top) {
        return "null";
    }
    if (base::is_on_served_origin(*top, served)) {
        return std::string(reported);
    }
    return base::url_origin(*top);
}

// '?' matches one character and '*' matches any run, even an empty one; on a mismatch the last
// star takes one more character. Example: for "a*c" on "abc", '*' first matches nothing, 'c' fails
// on 'b', the star takes 'b', then 'c' matches.
bool label_pattern_matches(std::string_view pattern, std::string_view text) noexcept {
    // Iterative glob with one backtrack point, linear in practice.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "main*" matches "main".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return label_pattern_matches(pattern, text);
    });
}

bool origin_matches(const CommandGrant& grant, std::string_view origin,
                    std::span<const std::string> app_origins) {
    // A local grant covers the program's own origins only.
    switch (grant.origin) {
        case OriginKind::Local:
            return base::is_served_origin(origin, app_origins);
        case OriginKind::Remote:
            // A remote grant never covers the program's own pages or an opaque origin.
            return !base::is_served_origin(origin, app_origins) && origin != "null" &&
                   !origin.empty() && any_matches(grant.remote_origins, origin);
    }
    return false;
}

}  // namespace

// A call is admitted when some grant names the command exactly, covers the call's origin, and
// matches the window label or the webview label. An empty table admits nothing.
bool admit_command(std::span<const CommandGrant> table, std::string_view command,
                   const CallSite& call, std::span<const std::string> app_origins) {
    return std::any_of(table.begin(), table.end(), [&](const CommandGrant& grant) {
        return grant.command == command && origin_matches(grant, call.origin, app_origins) &&
               (any_matches(grant.windows, call.window_label) ||
                any_matches(grant.webviews, call.webview_label));
    });
}

std::string command_not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace quorvanta::platform
