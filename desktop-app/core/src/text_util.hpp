#pragma once

// Small text helpers shared by the core rules.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvanta::core::detail {

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

// The first `count` Unicode scalar values of a UTF-8 text (the whole text when shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

// Compares two texts, folding ASCII letters only.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);

// A copy with the ASCII letters a to z in upper case.
std::string ascii_upper(std::string_view text);

}  // namespace quorvanta::core::detail
