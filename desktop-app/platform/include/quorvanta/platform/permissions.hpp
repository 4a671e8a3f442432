#pragma once

// Which page may call which command: the origin a page-to-host call is judged by, the
// resolved permission table, and the admission test every incoming call passes before any
// handler sees it. Toolkit-free: every backend hands its calls to these through AppCore.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::platform {

// The shell's own command that registers a page listener for a host event.
inline constexpr std::string_view k_event_listen_command = "event:listen";
// The system opener's page command (sent by the link-click script).
inline constexpr std::string_view k_opener_open_url_command = "opener:open_url";

enum class OriginKind {
    Local,   // the program's own page origin
    Remote,  // a page whose origin matches one of `remote_origins`
};

// One admitted command.
struct CommandGrant {
    std::string command{};
    OriginKind origin = OriginKind::Local;
    std::vector<std::string>
        remote_origins{};                 // glob patterns ("https://*.example.com"), Remote only
    std::vector<std::string> windows{};   // window-label patterns
    std::vector<std::string> webviews{};  // web-view-label patterns

    friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Who is calling: the calling window and web view, and the origin of the calling frame.
struct CallSite {
    std::string_view window_label;
    std::string_view webview_label;
    std::string_view origin;  // serialized origin ("quorvanta-app://localhost", "null")
};

// The origin a page-to-host call is judged by. `reported` is the calling frame's origin as
// the page's bridge reported it, `top_page_url` the address of its web view's top page,
// `served` the origins the shell serves the program's own pages from. A frame of a served
// origin counts as the program's only inside a top page of one: inside any other page (a
// remote page that frames one of ours) the call gets the top page's origin and no more
// ("null" when that address does not parse or has an opaque origin).
[[nodiscard]] std::string page_call_origin(std::string_view reported, std::string_view top_page_url,
                                           std::span<const std::string> served);

// Glob match: "*" any run of characters, "?" one character, everything else literal.
[[nodiscard]] bool label_pattern_matches(std::string_view pattern, std::string_view text) noexcept;

// Admitted when some grant for exactly this command key matches the window label (or the
// web-view label) and the origin kind of the call; the call's origin is local when it is
// one of `app_origins`, the origins the shell serves the program's own pages from.
[[nodiscard]] bool admit_command(std::span<const CommandGrant> table, std::string_view command,
                                 const CallSite& call, std::span<const std::string> app_origins);

// "Command {} not allowed by ACL".
[[nodiscard]] std::string command_not_allowed_text(std::string_view command);

}  // namespace quorvanta::platform
