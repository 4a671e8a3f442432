/*
 * Reports how long the process took to show its first painted top-level page of a given scheme.
 * report_first_paint registers a script message handler in the given script world, connects
 * on_first_paint to it, then injects a document-start script that posts to that handler after
 * load. on_first_paint prints the elapsed milliseconds once per process, computed by
 * milliseconds_since_process_start from the start time in /proc/self/stat and the boot clock.
 */
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <quorvanta/platform/gtk/first_paint_gtk.hpp>

#include "webkit_ptr.hpp"

namespace quorvanta::platform::gtk {
namespace {

constexpr const char* k_handler = "quorvantaFirstPaint";

// Subframes and pages of other schemes return at once; after load, two nested animation-frame
// callbacks make the message follow at least one frame drawn with the loaded page.
std::string first_paint_script(std::string_view scheme) {
    return "(() => {\n"
           "  if (window.top !== window || location.protocol !== '" +
           std::string(scheme) +
           ":') return;\n"
           "  const post = () => requestAnimationFrame(() => requestAnimationFrame(() =>\n"
           "    window.webkit.messageHandlers." +
           k_handler +
           ".postMessage('')));\n"
           "  if (document.readyState === 'complete') post();\n"
           "  else addEventListener('load', post, { once: true });\n"
           "})();";
}

void on_first_paint(WebKitUserContentManager*, gpointer, gpointer) {
    // Shared by every view and page using this handler, so only the first message in the process
    // prints.
    static std::atomic<bool> printed{false};
    if (printed.exchange(true)) {
        return;
    }
    if (const auto elapsed = milliseconds_since_process_start()) {
        std::printf("first-paint-ms %lld\n", *elapsed);
        std::fflush(stdout);
    }
}

}  // namespace

std::optional<long long> milliseconds_since_process_start() {
    std::ifstream in("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; field 3 (the state) follows the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Fields 3 to 22 are read in turn, so `field` ends holding field 22, the process start time in
    // clock ticks since boot.
    for (int number = 3; number <= 22; ++number) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    timespec now{};
    // The boot clock shares the since-boot reference of that start time.
    if (ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        return std::nullopt;
    }
    // With 100 ticks per second and a start of 12345 ticks, started_ms is 123450; at 130.2 s after
    // boot the result is 6750 ms, precise to one tick.
    const long long started_ms = std::stoll(field) * 1000 / ticks_per_second;
    const long long now_ms =
        static_cast<long long>(now.tv_sec) * 1000 + static_cast<long long>(now.tv_nsec) / 1000000;
    return now_ms - started_ms;
}

void report_first_paint(WebKitUserContentManager* content, std::string_view scheme,
                        const char* world) {
    // When registration fails, nothing is connected or injected.
    if (!webkit_user_content_manager_register_script_message_handler_in_world(content, k_handler,
                                                                              world)) {
        return;
    }
    // The detailed signal name limits the callback to messages for this one handler.
    const std::string signal = std::string("script-message-received::") + k_handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&on_first_paint), nullptr);
    const std::string source = first_paint_script(scheme);
    WebKitUserScriptPtr script(webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace quorvanta::platform::gtk
