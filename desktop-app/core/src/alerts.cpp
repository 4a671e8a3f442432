/*
 * Reads the alerts response and decides which alerts reach the person. AlertTracker holds one
 * community's state: the `now` of the last accepted response, a bounded first-in-first-out record
 * of non-panic ids already met, and the panic ids of the previous response. Call begin for the
 * community before each request, then accept with the parsed response. A non-panic alert is shown
 * only the first time its id is met. A panic alert is shown whenever it was absent from the
 * previous response. Both are shown only when the preferences want that kind.
 */
#include <utility>

#include <quorvanta/base/json.hpp>
#include <quorvanta/core/alerts.hpp>

#include "json_depth.hpp"

namespace quorvanta::core {

constexpr auto json_record_spec(base::JsonTag<Alert>) {
    return base::json_record<Alert>(
        "Alert", base::json_field("id", &Alert::id), base::json_field("kind", &Alert::kind),
        base::json_field("title", &Alert::title),
        base::json_field("body", &Alert::body, base::JsonPresence::defaulted));
}

constexpr auto json_record_spec(base::JsonTag<AlertsResponse>) {
    return base::json_record<AlertsResponse>(
        "AlertsResponse", base::json_field("now", &AlertsResponse::now),
        base::json_field("alerts", &AlertsResponse::alerts, base::JsonPresence::defaulted));
}

namespace {

// Nothing is wanted while alerts are disabled, and a kind not listed here is never wanted.
bool wanted(std::string_view kind, const AlertPrefs& prefs) {
    if (!prefs.enabled) {
        return false;
    }
    if (kind == "panic") {
        return prefs.panic;
    }
    if (kind == "signal100") {
        return prefs.signal100;
    }
    if (kind == "tone") {
        return prefs.tone;
    }
    if (kind == "call") {
        return prefs.call;
    }
    return false;
}

}  // namespace

base::Result<AlertsResponse, std::string> parse_alerts_response(std::string_view json_text) {
    return base::read_json_record_text<AlertsResponse>(json_text, detail::k_record_json_depth);
}

bool is_urgent_kind(std::string_view kind) {
    return kind == "panic" || kind == "signal100";
}

// For the same community, hands back the `now` of the last accepted response, or nothing before
// the first one. A different community forgets every id and the since value, so its alerts count
// as new.
std::optional<std::int64_t> AlertTracker::begin(std::string_view community) {
    if (m_community && *m_community == community) {
        return m_since;
    }
    m_community = std::string(community);
    m_recent_ids.clear();
    m_seen_ids.clear();
    m_active_panic_ids.clear();
    m_since.reset();
    return std::nullopt;
}

std::vector<Alert> AlertTracker::accept(AlertsResponse response, const AlertPrefs& prefs) {
    // This value is what begin returns for the next request of the same community.
    m_since = response.now;

    // Collected in a separate pass because the loop below moves alerts into `shown`, and their ids
    // must not be read after that.
    std::unordered_set<std::string> panic_ids;
    for (const Alert& alert : response.alerts) {
        if (alert.kind == "panic") {
            panic_ids.insert(alert.id);
        }
    }

    std::vector<Alert> shown;
    for (Alert& alert : response.alerts) {
        bool is_new = false;
        if (alert.kind == "panic") {
            is_new = !m_active_panic_ids.contains(alert.id);
        } else if (!m_seen_ids.contains(alert.id)) {
            // Recorded before the preferences are asked, so switching a kind on later does
            // not bring back what was already met.
            is_new = true;
            m_recent_ids.push_back(alert.id);
            m_seen_ids.insert(alert.id);
            // Once the record grows past k_max_recent_ids, the oldest id is forgotten. If that
            // alert comes back later, it counts as new again.
            if (m_recent_ids.size() > k_max_recent_ids) {
                m_seen_ids.erase(m_recent_ids.front());
                m_recent_ids.pop_front();
            }
        }
        if (is_new && wanted(alert.kind, prefs)) {
            shown.push_back(std::move(alert));
        }
    }

    // The set is replaced, not merged. A panic missing from one response and present in the next
    // is shown again.
    m_active_panic_ids = std::move(panic_ids);
    return shown;
}

}  // namespace quorvanta::core
