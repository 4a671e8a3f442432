#pragma once

// WebKitGTK version requirements of the shell backend, in one place.

#include <webkit2/webkit2.h>

// Script message handlers with reply, handlers in script worlds and
// webkit_web_view_evaluate_javascript came with 2.40.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "the shell needs WebKitGTK 2.40 or later (webkit2gtk-4.1)"
#endif
