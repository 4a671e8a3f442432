#pragma once

// One factor for every limit a test sets on the program under test (HTTP limits, waits for
// a window, a page or a driver): how much slower than a quiet machine running the normal
// build this run is expected to be. It is the build's own factor (sanitizer builds are
// slower) times the slowdown measured on this machine when first asked (a short busy loop
// whose wall time is compared with the CPU time it got), unless QUORVANTA_TEST_TIME_FACTOR
// names the factor outright.

#include <chrono>

namespace quorvanta::test_support {

double time_factor();

// `limit` scaled by time_factor(), or by `max_factor` if that is smaller: a bound that
// tells a slow answer from a stall stays below the stall.
template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit,
                                 double max_factor = 1e9) {
    const auto base = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    const double factor = time_factor() < max_factor ? time_factor() : max_factor;
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(static_cast<double>(base.count()) * factor));
}

}  // namespace quorvanta::test_support
