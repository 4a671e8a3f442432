#pragma once

// The records the service's desktop API answers with, and their reader.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/base/json.hpp>
#include <quorvanta/base/result.hpp>

namespace quorvanta::core {

// The answer of the token exchange.
struct TokenResponse {
    std::string device_key;

    friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

// The answer of opening a session: the page the main window loads.
struct SessionResponse {
    std::string url;

    friend bool operator==(const SessionResponse&, const SessionResponse&) = default;
};

struct CommunityInfo {
    std::string slug;
    std::string name;

    friend bool operator==(const CommunityInfo&, const CommunityInfo&) = default;
};

// The user's unit on duty.
struct UnitInfo {
    std::string kind;
    std::optional<std::string> callsign;

    friend bool operator==(const UnitInfo&, const UnitInfo&) = default;
};

// One unit status of a community; `id` is what a status hotkey sends.
struct StatusOption {
    std::string id;
    std::string code;
    std::string label;

    friend bool operator==(const StatusOption&, const StatusOption&) = default;
};

// The dispatch data for the settings window; `statuses` by unit kind, in byte order.
struct CadInfo {
    std::optional<CommunityInfo> community;
    std::optional<UnitInfo> unit;
    std::map<std::string, std::vector<StatusOption>> statuses;

    friend bool operator==(const CadInfo&, const CadInfo&) = default;
};

// The answer of a hotkey action.
struct ActionResponse {
    std::optional<std::string> message;

    friend bool operator==(const ActionResponse&, const ActionResponse&) = default;
};

constexpr auto json_record_spec(base::JsonTag<TokenResponse>) {
    return base::json_record<TokenResponse>(
        "TokenResponse", base::json_field("device_key", &TokenResponse::device_key));
}

constexpr auto json_record_spec(base::JsonTag<SessionResponse>) {
    return base::json_record<SessionResponse>("SessionResponse",
                                              base::json_field("url", &SessionResponse::url));
}

constexpr auto json_record_spec(base::JsonTag<CommunityInfo>) {
    return base::json_record<CommunityInfo>("CommunityInfo",
                                            base::json_field("slug", &CommunityInfo::slug),
                                            base::json_field("name", &CommunityInfo::name));
}

constexpr auto json_record_spec(base::JsonTag<UnitInfo>) {
    return base::json_record<UnitInfo>(
        "UnitInfo", base::json_field("kind", &UnitInfo::kind),
        base::json_field("callsign", &UnitInfo::callsign, base::JsonPresence::key_defaulted));
}

constexpr auto json_record_spec(base::JsonTag<StatusOption>) {
    return base::json_record<StatusOption>("StatusOption",
                                           base::json_field("id", &StatusOption::id),
                                           base::json_field("code", &StatusOption::code),
                                           base::json_field("label", &StatusOption::label));
}

constexpr auto json_record_spec(base::JsonTag<CadInfo>) {
    using base::JsonPresence;
    return base::json_record<CadInfo>(
        "CadInfo", base::json_field("community", &CadInfo::community, JsonPresence::key_defaulted),
        base::json_field("unit", &CadInfo::unit, JsonPresence::key_defaulted),
        base::json_field("statuses", &CadInfo::statuses, JsonPresence::defaulted));
}

constexpr auto json_record_spec(base::JsonTag<ActionResponse>) {
    return base::json_record<ActionResponse>(
        "ActionResponse",
        base::json_field("message", &ActionResponse::message, base::JsonPresence::key_defaulted));
}

// Reads an answer body as one of the records above: one JSON value (object, or array of the
// members in declaration order), unknown keys skipped, a member twice refused. The error text
// is for logs only.
template <typename Record>
base::Result<Record, std::string> read_api_record(std::string_view body);

extern template base::Result<TokenResponse, std::string> read_api_record(std::string_view);
extern template base::Result<SessionResponse, std::string> read_api_record(std::string_view);
extern template base::Result<CadInfo, std::string> read_api_record(std::string_view);
extern template base::Result<CommunityInfo, std::string> read_api_record(std::string_view);
extern template base::Result<UnitInfo, std::string> read_api_record(std::string_view);
extern template base::Result<StatusOption, std::string> read_api_record(std::string_view);
extern template base::Result<ActionResponse, std::string> read_api_record(std::string_view);

}  // namespace quorvanta::core
