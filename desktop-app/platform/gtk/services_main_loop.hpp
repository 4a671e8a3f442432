#pragma once

// Helpers of the service backends for the GLib default main context (internal).

#include <cstdio>
#include <exception>
#include <functional>
#include <utility>

namespace quorvanta::platform::gtk::services {

// Runs a job on whichever thread iterates the default main context. Always queues, even
// when called on that thread or while nobody owns the context (g_main_context_invoke would
// then run the job on the caller's thread, next to a main thread that may be inside GTK).
void post_to_main_loop(std::function<void()> job);

// Nothing throws across a C callback: runs the body, logs one line and returns the
// fallback if it throws.
template <typename R, typename F>
R guard_callback(const char* where, R fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvanta: %s failed: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "quorvanta: %s failed\n", where);
    }
    return fallback;
}

template <typename F>
void guard_callback(const char* where, F&& body) noexcept {
    guard_callback(where, 0, [&] {
        std::forward<F>(body)();
        return 0;
    });
}

}  // namespace quorvanta::platform::gtk::services
