#pragma once

// Alerts reported by the service and the tracker that decides which of them are new and
// wanted, answer by answer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <quorvanta/base/result.hpp>
#include <quorvanta/core/settings.hpp>

namespace quorvanta::core {

// `kind` is "panic", "signal100", "tone" or "call"; other kinds are kept but never shown.
struct Alert {
    std::string id;
    std::string kind;
    std::string title;
    std::string body;

    friend bool operator==(const Alert&, const Alert&) = default;
};

// `now` is the service's cursor, sent back as `since` on the next poll.
struct AlertsResponse {
    std::int64_t now = 0;
    std::vector<Alert> alerts;

    friend bool operator==(const AlertsResponse&, const AlertsResponse&) = default;
};

// Reads an alerts answer: one JSON value, object or positional array form. `now` must be an
// integer in the signed 64-bit range (no fraction, exponent or quotes).
base::Result<AlertsResponse, std::string> parse_alerts_response(std::string_view json_text);

// True for exactly "panic" and "signal100".
bool is_urgent_kind(std::string_view kind);

// Remembers, per community, the cursor and the alerts already met. Non-panic alerts are
// remembered by id (the 500 most recent); a panic counts as new whenever the previous answer
// did not hold it.
class AlertTracker {
  public:
    static constexpr std::size_t k_max_recent_ids = 500;

    // Before each request: the `since` to send, none after a change of community (which
    // forgets everything).
    std::optional<std::int64_t> begin(std::string_view community);

    // With each answer that was read: the alerts to show, in the answer's order.
    std::vector<Alert> accept(AlertsResponse response, const AlertPrefs& prefs);

    const std::optional<std::int64_t>& since() const { return m_since; }
    const std::optional<std::string>& community() const { return m_community; }
    const std::deque<std::string>& recent_ids() const { return m_recent_ids; }
    const std::unordered_set<std::string>& seen_ids() const { return m_seen_ids; }
    const std::unordered_set<std::string>& active_panic_ids() const { return m_active_panic_ids; }

  private:
    std::optional<std::int64_t> m_since;
    std::optional<std::string> m_community;
    std::deque<std::string> m_recent_ids;
    std::unordered_set<std::string> m_seen_ids;
    std::unordered_set<std::string> m_active_panic_ids;
};

}  // namespace quorvanta::core
