#pragma once

// Test builds: the moment a built-in page has first painted, told on standard output as
// the line "first-paint-ms N", N being milliseconds since the process started, so that a
// harness can time the program and a bare web view the same way.

#include <optional>
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace quorvanta::platform::gtk {

// Adds to `content` a script, run in the script world `world`, that posts to the host
// once a top-level page of `scheme` has fired its load event and reached its second
// animation frame (the first one has been painted). The first such post in the process
// prints the line; later ones print nothing.
void report_first_paint(WebKitUserContentManager* content, std::string_view scheme,
                        const char* world);

// Milliseconds since this process started as the kernel records it (field 22 of
// /proc/self/stat against CLOCK_BOOTTIME); none when that cannot be read.
std::optional<long long> milliseconds_since_process_start();

}  // namespace quorvanta::platform::gtk
