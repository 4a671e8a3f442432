// The GTK shell's test hooks in a build without them: none does anything.

#include "test_hooks_gtk.hpp"

namespace quorvanta::platform::gtk {

bool automation_requested(const std::vector<std::string>&) {
    return false;
}

void apply_web_test_overrides(WebKitWebContext*) {}

void add_test_page_scripts(WebKitUserContentManager*, std::string_view, const char*) {}

bool report_download_ends() {
    return false;
}

std::optional<std::string> test_web_guard_directory() {
    return std::nullopt;
}

}  // namespace quorvanta::platform::gtk
