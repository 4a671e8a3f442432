// The alerts answer reader on any body, and the tracker's invariants on what it reads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quorvanta/core/alerts.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvanta::core;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto response = parse_alerts_response(body);
    if (!response) {
        return 0;
    }
    AlertTracker tracker;
    (void)tracker.begin("c");
    const std::int64_t now = response->now;
    const std::size_t count = response->alerts.size();
    const auto shown = tracker.accept(*response, AlertPrefs{});
    if (shown.size() > count || tracker.since() != now ||
        tracker.recent_ids().size() > AlertTracker::k_max_recent_ids ||
        tracker.recent_ids().size() != tracker.seen_ids().size()) {
        std::abort();
    }
    // The same answer again shows nothing new but panics, while the ids fit in the memory.
    if (count > AlertTracker::k_max_recent_ids) {
        return 0;
    }
    for (const Alert& alert : tracker.accept(std::move(*response), AlertPrefs{})) {
        if (alert.kind != "panic") {
            std::abort();
        }
    }
    return 0;
}
