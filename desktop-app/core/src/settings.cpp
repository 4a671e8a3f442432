/*
 * Routes settings and community-file conversion between JSON text, JSON values and records through
 * base's generic record reader and writers.
 */
#include <quorvanta/core/settings.hpp>

#include "json_depth.hpp"

namespace quorvanta::core {

base::Result<Settings, std::string> parse_settings_json(std::string_view json_text) {
    // Text parsing gets the maximum record depth, so nesting depth alone never rejects a settings
    // file.
    return base::read_json_record_text<Settings>(json_text, detail::k_record_json_depth);
}

base::Result<Settings, std::string> settings_from_json(const base::Json& value) {
    return base::read_json_record<Settings>(value);
}

base::Result<Settings, std::string> settings_from_json(const base::SortedJson& value) {
    return base::read_json_record<Settings>(value);
}

base::Result<CommunityFile, std::string> parse_community_file_json(std::string_view json_text) {
    // Community files use the same depth as settings.
    return base::read_json_record_text<CommunityFile>(json_text, detail::k_record_json_depth);
}

std::string settings_to_pretty_json(const Settings& settings) {
    return base::write_json_record_pretty(settings);
}

std::string settings_to_compact_json(const Settings& settings) {
    return base::write_json_record_compact(settings);
}

base::Json settings_to_json(const Settings& settings) {
    return base::write_json_record(settings);
}

// Community files are written only in compact form, while settings have pretty, compact and value
// forms.
std::string community_file_to_json(const CommunityFile& file) {
    return base::write_json_record_compact(file);
}

}  // namespace quorvanta::core
