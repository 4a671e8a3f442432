#include <quorvanta/core/alerts.hpp>

#include <utility>

namespace quorvanta::core {

namespace {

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

bool is_urgent_kind(std::string_view kind) { return kind == "panic" || kind == "signal100"; }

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
    m_since = response.now;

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
            if (m_recent_ids.size() > k_max_recent_ids) {
                m_seen_ids.erase(m_recent_ids.front());
                m_recent_ids.pop_front();
            }
        }
        if (is_new && wanted(alert.kind, prefs)) {
            shown.push_back(std::move(alert));
        }
    }

    m_active_panic_ids = std::move(panic_ids);
    return shown;
}

}  // namespace quorvanta::core
