#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <quorvanta/test_support/time_factor.hpp>

#ifndef QUORVANTA_TEST_BUILD_TIME_FACTOR
#define QUORVANTA_TEST_BUILD_TIME_FACTOR 1.0
#endif

namespace quorvanta::test_support {

namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Wall time over CPU time of a busy loop that uses 30 ms of CPU: about 1 on an idle core,
// about 2 when another busy process shares each core. Capped, so that one long stall
// while measuring does not make every limit huge.
double measured_slowdown() {
    constexpr auto k_cpu = 30ms;
    constexpr double k_cap = 4.0;
    const auto wall_start = std::chrono::steady_clock::now();
    const auto cpu_start = thread_cpu_time();
    volatile unsigned sink = 0;
    while (thread_cpu_time() - cpu_start < k_cpu) {
        for (unsigned i = 0; i < 10000; ++i) {
            sink = sink + i;
        }
    }
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    const auto cpu = thread_cpu_time() - cpu_start;
    const double ratio = std::chrono::duration<double>(wall) / std::chrono::duration<double>(cpu);
    return std::clamp(ratio, 1.0, k_cap);
}

double compute_time_factor() {
    if (const char* given = std::getenv("QUORVANTA_TEST_TIME_FACTOR"); given && *given) {
        char* end = nullptr;
        const double value = std::strtod(given, &end);
        if (end != given && *end == '\0' && value >= 1.0) {
            return value;
        }
    }
    return QUORVANTA_TEST_BUILD_TIME_FACTOR * measured_slowdown();
}

}  // namespace

double time_factor() {
    static const double factor = compute_time_factor();
    return factor;
}

}  // namespace quorvanta::test_support
