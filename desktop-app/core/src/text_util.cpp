/*
 * Provides UTF-8 aware text helpers. decode_at reads one code point at a byte offset, and
 * trim_white_space and first_chars step through the text with it, so neither cuts inside a
 * well-formed multibyte sequence. Ill-formed bytes are taken one at a time as U+FFFD, which is not
 * white space, so trimming stops at them. The ASCII helpers work byte by byte and leave other
 * bytes unchanged.
 */
#include "text_util.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quorvanta::core::detail {

namespace {

// code_point is U+FFFD for an ill-formed sequence. length is the number of bytes consumed, and is
// at least 1.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one UTF-8 sequence; an ill-formed one counts as a single non-space byte.
Decoded decode_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    char32_t value = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else if (lead >= 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else {
        // ASCII decodes to itself. Bytes 0x80 to 0xC1 become U+FFFD with length 1.
        return {lead < 0x80 ? char32_t{lead} : char32_t{0xFFFD}, 1};
    }
    // Leads 0xF5 to 0xFF reach here through the three-byte branch and are rejected, as is a
    // sequence running past the end of the text.
    if (lead > 0xF4 || at + length > text.size()) {
        return {0xFFFD, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return {0xFFFD, 1};
        }
        // Example: E2 80 83 gives 0x2, then 0x80, then 0x2003, which is_white_space accepts.
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_at(text, begin);
        if (!is_white_space(d.code_point)) {
            break;
        }
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over at most three continuation bytes to the last character's lead. If
        // decoding from there does not end exactly at end, the tail is ill-formed and trimming
        // stops.
        while (start > begin && is_continuation(text[start]) && end - start < 4) {
            --start;
        }
        const Decoded d = decode_at(text, start);
        if (start + d.length != end || !is_white_space(d.code_point)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    // count is in code points, so first_chars on a followed by a two-byte é with count 2 returns
    // all three bytes. An ill-formed byte counts as one.
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        at += decode_at(text, at).length;
    }
    return text.substr(0, at);
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    // Non-ASCII bytes must match exactly, so é and É differ.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

}  // namespace quorvanta::core::detail
