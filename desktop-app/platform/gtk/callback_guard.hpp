#pragma once

// Nothing throws across a C callback: every signal handler and idle callback runs its
// body through `guarded`, which logs an exception in one line and returns `fallback`.

#include <cstdio>
#include <exception>

namespace quorvanta::platform::gtk {

template <typename Fallback, typename Body>
auto guarded(const char* where, Fallback fallback, Body&& body) noexcept -> Fallback {
    try {
        return body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvanta: %s: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "quorvanta: %s failed\n", where);
    }
    return fallback;
}

template <typename Body>
void guarded_void(const char* where, Body&& body) noexcept {
    guarded(where, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace quorvanta::platform::gtk
