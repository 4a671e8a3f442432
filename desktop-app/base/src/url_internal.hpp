#pragma once

// Pieces shared by the URL parser's sources: percent-encode sets and the host parser.
// UTF-8 checks and clean-up are base/text's.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvanta::base::url_detail {

// URL Standard, "Percent-encoded bytes": the percent-encode sets, each one a superset of the
// one before it, as a bitmap per byte.
enum class EncodeSet : std::uint8_t {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

struct EncodeTable {
    std::array<std::uint8_t, 256> bits;
};

// One byte per code unit; bit i set when the byte is in set i.
extern const EncodeTable k_encode_table;

inline bool in_encode_set(unsigned char c, EncodeSet set) noexcept {
    return (k_encode_table.bits[c] >> static_cast<unsigned>(set)) & 1u;
}

// "UTF-8 percent-encode" of every byte of `text` (already valid UTF-8) in `set`.
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

// "Percent-decode" a byte sequence.
std::string percent_decode(std::string_view text);

inline constexpr char k_hex_upper[] = "0123456789ABCDEF";

inline bool is_ascii_alpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_hex_digit(char c) noexcept {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
inline int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The host parser: appends the serialized host to `out`, or returns false on failure.
// `is_opaque` is "not special".
bool parse_host(std::string_view input, bool is_opaque, std::string& out);

// The URL Standard's "domain to ASCII" with beStrict false: appends the ASCII domain.
bool domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace quorvanta::base::url_detail
