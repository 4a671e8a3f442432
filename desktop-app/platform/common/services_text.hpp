#pragma once

// UTF-8 checks shared by the service fronts (internal to the platform layer).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::platform::detail {

// Unicode 15, section 3.9, table 3-7: well-formed UTF-8 byte sequences.
// Returns the number of UTF-16 code units the text needs, or none if it is not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

inline bool is_valid_utf8(std::string_view text) {
    return utf16_length(text).has_value();
}

// Replaces each maximal ill-formed subsequence by U+FFFD (Unicode 15, section 3.9,
// "U+FFFD Substitution of Maximal Subparts").
std::string make_valid_utf8(std::string_view text);

}  // namespace quorvanta::platform::detail
