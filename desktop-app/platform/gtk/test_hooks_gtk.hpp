#pragma once

// The GTK shell's test hooks. Only a build configured with QUORVANTA_TEST_HOOKS=ON
// compiles test_hooks_gtk.cpp, which reads the arguments and the environment a test sets;
// every other build compiles test_hooks_off_gtk.cpp, whose hooks do nothing.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::platform::gtk {

// WebKit automation for a test's web driver: "--automation" among the program's
// arguments, or QUORVANTA_AUTOMATION=1.
[[nodiscard]] bool automation_requested(const std::vector<std::string>& arguments);

// Lets the web views of `context` reach a loopback stand-in under the release host names:
// its proxy, and its server certificate for those hosts.
void apply_web_test_overrides(WebKitWebContext* context);

// Scripts for a test harness in every view: the first-paint report of the built-in pages
// of `scheme`, posted from the script world `world`.
void add_test_page_scripts(WebKitUserContentManager* content, std::string_view scheme,
                           const char* world);

// Whether the end of each download is told on standard output ("download-ended URL PATH").
[[nodiscard]] bool report_download_ends();

// The build tree's folder of the guard module, for test programs run from there.
[[nodiscard]] std::optional<std::string> test_web_guard_directory();

}  // namespace quorvanta::platform::gtk
