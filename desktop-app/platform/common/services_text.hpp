#pragma once

// UTF-8 checks shared by the service fronts (internal to the platform layer), on base/text's
// decoder.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <quorvanta/base/text.hpp>

namespace quorvanta::platform::detail {

// The number of UTF-16 code units the text needs, or none if it is not well-formed UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

inline bool is_valid_utf8(std::string_view text) {
    return base::is_valid_utf8(text);
}

// Each maximal ill-formed subpart replaced by U+FFFD.
inline std::string make_valid_utf8(std::string_view text) {
    return base::to_valid_utf8(text);
}

}  // namespace quorvanta::platform::detail
