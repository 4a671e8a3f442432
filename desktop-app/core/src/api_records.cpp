/*
 * One reader for the service's API records, with the shared JSON depth limit. It is explicitly
 * instantiated for the seven record types below, so other files can call it without seeing its
 * body.
 */
#include <quorvanta/core/api_records.hpp>

#include "json_depth.hpp"

namespace quorvanta::core {

template <typename Record>
base::Result<Record, std::string> read_api_record(std::string_view body) {
    return base::read_json_record_text<Record>(body, detail::k_record_json_depth);
}

// Only these types link. A new record type needs its own line here.
template base::Result<TokenResponse, std::string> read_api_record(std::string_view);
template base::Result<SessionResponse, std::string> read_api_record(std::string_view);
template base::Result<CadInfo, std::string> read_api_record(std::string_view);
template base::Result<CommunityInfo, std::string> read_api_record(std::string_view);
template base::Result<UnitInfo, std::string> read_api_record(std::string_view);
template base::Result<StatusOption, std::string> read_api_record(std::string_view);
template base::Result<ActionResponse, std::string> read_api_record(std::string_view);

}  // namespace quorvanta::core
