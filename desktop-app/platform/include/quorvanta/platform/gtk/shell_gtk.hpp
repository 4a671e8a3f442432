#pragma once

// Test access to the Linux shell backend's web views.

#include <string_view>

#include <quorvanta/platform/shell.hpp>

typedef struct _WebKitWebView WebKitWebView;

namespace quorvanta::platform::gtk {

// The web view of the window `label` of an application on the Linux backend, or null.
// Event-loop thread only.
[[nodiscard]] WebKitWebView* webview_of(const AppHandle& app, std::string_view label);

}  // namespace quorvanta::platform::gtk
