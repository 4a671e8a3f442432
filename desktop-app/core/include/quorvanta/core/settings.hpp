#pragma once

// The user's hotkey and alert choices (hotkeys.json), the community last opened
// (community.json), and their JSON forms.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/base/json.hpp>
#include <quorvanta/base/result.hpp>

namespace quorvanta::core {

// One status hotkey. `combo` is empty while the settings page has none for the entry yet.
struct StatusKey {
    std::string status_id;
    std::string combo;

    friend bool operator==(const StatusKey&, const StatusKey&) = default;
};

// Which alerts are shown: all of them (`enabled`) and each kind.
struct AlertPrefs {
    bool enabled = true;
    bool panic = true;
    bool signal100 = true;
    bool tone = true;
    bool call = true;

    friend bool operator==(const AlertPrefs&, const AlertPrefs&) = default;
};

// Combos are kept as any text; they are checked when saved and when registered.
struct Settings {
    std::optional<std::string> panic;
    bool panic_double_press = true;
    std::optional<std::string> focus;
    std::map<std::string, std::vector<StatusKey>> statuses;  // by community slug, byte order
    AlertPrefs alerts;

    friend bool operator==(const Settings&, const Settings&) = default;
};

struct CommunityFile {
    std::optional<std::string> community;

    friend bool operator==(const CommunityFile&, const CommunityFile&) = default;
};

// The JSON forms of the records: fields in declaration order (the array form's order).
constexpr auto json_record_spec(base::JsonTag<StatusKey>) {
    return base::json_record<StatusKey>("StatusKey",
                                        base::json_field("status_id", &StatusKey::status_id),
                                        base::json_field("combo", &StatusKey::combo));
}

constexpr auto json_record_spec(base::JsonTag<AlertPrefs>) {
    using base::JsonPresence;
    return base::json_record<AlertPrefs>(
        "AlertPrefs", base::json_field("enabled", &AlertPrefs::enabled, JsonPresence::defaulted),
        base::json_field("panic", &AlertPrefs::panic, JsonPresence::defaulted),
        base::json_field("signal100", &AlertPrefs::signal100, JsonPresence::defaulted),
        base::json_field("tone", &AlertPrefs::tone, JsonPresence::defaulted),
        base::json_field("call", &AlertPrefs::call, JsonPresence::defaulted));
}

constexpr auto json_record_spec(base::JsonTag<Settings>) {
    using base::JsonPresence;
    return base::json_record<Settings>(
        "Settings", base::json_field("panic", &Settings::panic, JsonPresence::defaulted),
        base::json_field("panic_double_press", &Settings::panic_double_press,
                         JsonPresence::defaulted),
        base::json_field("focus", &Settings::focus, JsonPresence::defaulted),
        base::json_field("statuses", &Settings::statuses, JsonPresence::defaulted),
        base::json_field("alerts", &Settings::alerts, JsonPresence::defaulted));
}

constexpr auto json_record_spec(base::JsonTag<CommunityFile>) {
    return base::json_record<CommunityFile>("CommunityFile",
                                            base::json_field("community", &CommunityFile::community,
                                                             base::JsonPresence::key_defaulted));
}

// Readers: each record as a JSON object (fields in any order, unknown keys skipped, a field
// twice refused) or as an array of its fields in declaration order. The text readers take
// exactly one JSON value with optional white space around it. The error text names what was
// refused; it is for logs, not users.
base::Result<Settings, std::string> parse_settings_json(std::string_view json_text);
base::Result<Settings, std::string> settings_from_json(const base::Json& value);
base::Result<Settings, std::string> settings_from_json(const base::SortedJson& value);
base::Result<CommunityFile, std::string> parse_community_file_json(std::string_view json_text);

// Writers: every field in declaration order, an absent text as null.
std::string settings_to_pretty_json(
    const Settings& settings);  // two-space indent, no final newline
std::string settings_to_compact_json(const Settings& settings);
base::Json settings_to_json(const Settings& settings);          // for embedding in a larger reply
std::string community_file_to_json(const CommunityFile& file);  // compact

}  // namespace quorvanta::core
