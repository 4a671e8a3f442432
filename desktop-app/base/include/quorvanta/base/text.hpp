#pragma once

// Text tools over UTF-8: Unicode-aware trimming and truncation, decoding with
// replacement, validity checks and ASCII case helpers.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvanta::base {

inline constexpr char32_t k_replacement_character = U'\uFFFD';

/// One step of UTF-8 decoding: the scalar value at the start of the input and how
/// many bytes it took. An ill-formed sequence decodes as U+FFFD with `valid` false
/// and a length that covers one maximal subpart (WHATWG Encoding Standard, UTF-8
/// decoder), so a decoder that steps by `length` replaces each maximal subpart once.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 0;
    bool valid = false;
};

/// Decodes the character at the start of `text`; `text` must not be empty.
Utf8Step decode_utf8_step(std::string_view text);

/// Decodes all of `text`, each maximal ill-formed subpart becoming U+FFFD.
std::u32string decode_utf8(std::string_view text);

/// `text` with each maximal ill-formed subpart replaced by U+FFFD (as UTF-8).
std::string to_valid_utf8(std::string_view text);

/// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values
/// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// Appends the UTF-8 form of `code_point`; a surrogate or a value above U+10FFFF
/// is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

/// Whether `code_point` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

/// `text` without the Unicode white space (the White_Space property) at both ends.
std::string_view trim_text(std::string_view text);

/// The first `count` Unicode scalar values of `text`, never splitting one; a
/// shorter text is returned whole. Each ill-formed subpart counts as one character
/// and is kept as it is.
std::string_view truncate_chars(std::string_view text, std::size_t count);

/// The number of characters `truncate_chars` counts in `text`.
std::size_t count_chars(std::string_view text);

// ASCII classes and case, the same under every locale (the <cctype> functions follow the
// C library's locale: under tr_TR.UTF-8 tolower('I') is 'I').
constexpr bool is_ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alnum(char c) noexcept {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// `text` with the ASCII letters turned to lower (upper) case; other bytes unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

/// Byte-wise equality that treats ASCII letters of either case as equal.
bool ascii_equals_ignore_case(std::string_view a, std::string_view b) noexcept;

}  // namespace quorvanta::base
