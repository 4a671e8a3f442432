#pragma once

// The web view's boundary: which navigations and new-window requests of a web view reach
// the program's handlers.

#include <webkit2/webkit2.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/platform/shell.hpp>

namespace quorvanta::platform::gtk {

// The origins this shell serves the program's own pages from: its custom scheme only.
// Nothing is served over http or https, so no http origin counts as the program's.
[[nodiscard]] std::vector<std::string> served_page_origins();

// The navigation and new-window decisions of one web view.
struct ViewPolicy {
    NavigationHandler on_navigation;
    NavigationPreviewer on_preview;
    NewWindowHandler on_new_window;
    // The guard module runs in the view's web process: loads that the page and its frames
    // would meet differently wait until the module tells which one loads them. Until then
    // (and after the process ended) every load goes to the navigation handler.
    bool guarded = false;
    // Addresses let through for the module to tell, oldest first.
    std::deque<std::string> awaiting;
    // The address of a new-window decision that was let through: "create" follows for it,
    // and the handler has already been asked. A refused decision has no "create".
    std::optional<std::string> new_window_decided;
};

// Routes the view's policy decisions and window requests through `policy`, which must
// outlive the connection (disconnect with g_signal_handlers_disconnect_by_data).
void connect_view_policy(WebKitWebView* view, ViewPolicy* policy);

// Answers the script dialogs (alert, confirm, prompt, the question before leaving) of every
// page that is not one of the program's own without showing them: an alert returns at
// once, a confirm answers false, a prompt null, and the page may be left.
void connect_script_dialogs(WebKitWebView* view);

// The folder of the guard module, when the program has one: beside the executable, in the
// library folder of its installation, or in test builds the build tree's.
[[nodiscard]] std::optional<std::string> web_guard_directory();

}  // namespace quorvanta::platform::gtk
