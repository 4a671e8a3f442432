/*
 * Text helpers built around decode_utf8_step, which reads either one code point or one maximal
 * invalid prefix, following the WHATWG decoder. Decoding, repairing, validating, trimming,
 * truncating and counting all walk the text one step at a time. As a result, each invalid sequence
 * counts as one character and becomes one U+FFFD wherever text is rewritten. append_utf8 encodes
 * in the other direction, and the ASCII helpers work on single bytes regardless of UTF-8.
 */
#include <quorvanta/base/text.hpp>

namespace quorvanta::base {

// The text must not be empty. Examples: E2 82 AC gives U+20AC with length 3. E0 80 gives U+FFFD
// with length 1, since after E0 the next byte must be A0 to BF. E2 82 at the end of the text gives
// U+FFFD with length 2.
Utf8Step decode_utf8_step(std::string_view text) {
    // WHATWG Encoding Standard, 9.1.1 UTF-8 decoder. A byte that breaks a sequence
    // is not consumed: it starts the next step.
    const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte_at(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t needed = 0;
    char32_t code_point = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    // C0 and C1 could only start overlong forms, so two-byte leads begin at C2. Stray continuation
    // bytes and bytes from F5 upward fall to the final else with length 1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        // Narrowing the first continuation byte's range refuses overlong forms after E0 and F0,
        // surrogates U+D800 to U+DFFF after ED, and values above U+10FFFF after F4.
        if (lead == 0xE0) {
            lower = 0xA0;
        } else if (lead == 0xED) {
            upper = 0x9F;
        }
        needed = 2;
        code_point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) {
            lower = 0x90;
        } else if (lead == 0xF4) {
            upper = 0x8F;
        }
        needed = 3;
        code_point = lead & 0x07u;
    } else {
        return {k_replacement_character, 1, false};
    }
    std::size_t seen = 1;
    for (; seen <= needed; ++seen) {
        if (seen >= text.size()) {
            return {k_replacement_character, seen, false};
        }
        const unsigned char byte = byte_at(seen);
        if (byte < lower || byte > upper) {
            return {k_replacement_character, seen, false};
        }
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3Fu);
    }
    return {code_point, seen, true};
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // Every step consumes at least one byte, so the byte count bounds the number of code points.
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = decode_utf8_step(text);
        out.push_back(step.code_point);
        text.remove_prefix(step.length);
    }
    return out;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = decode_utf8_step(text);
        if (step.valid) {
            out.append(text.substr(0, step.length));
        } else {
            append_utf8(out, k_replacement_character);
        }
        text.remove_prefix(step.length);
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        // ASCII bytes skip the decoder.
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        const Utf8Step step = decode_utf8_step(text);
        if (!step.valid) {
            return false;
        }
        text.remove_prefix(step.length);
    }
    return true;
}

void append_utf8(std::string& out, char32_t code_point) {
    // Surrogates and values above U+10FFFF have no UTF-8 form and are written as U+FFFD. Example:
    // U+20AC becomes E2 82 AC.
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
        code_point = k_replacement_character;
    }
    const auto put = [&](char32_t value) { out.push_back(static_cast<char>(value)); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

bool is_unicode_white_space(char32_t c) {
    // Unicode Character Database, PropList.txt: White_Space.
    switch (c) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Invalid sequences count as non-space and are kept. An empty or all-space text gives an empty
// view at its start.
std::string_view trim_text(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool found = false;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const Utf8Step step = decode_utf8_step(text.substr(offset));
        const bool space = step.valid && is_unicode_white_space(step.code_point);
        if (!space) {
            if (!found) {
                begin = offset;
                found = true;
            }
            end = offset + step.length;
        }
        offset += step.length;
    }
    return found ? text.substr(begin, end - begin) : text.substr(0, 0);
}

// count is measured in decoding steps, so the cut never falls inside a valid sequence. For
// example, truncating "héllo" to 2 keeps "hé", which is 3 bytes.
std::string_view truncate_chars(std::string_view text, std::size_t count) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count && offset < text.size(); ++i) {
        offset += decode_utf8_step(text.substr(offset)).length;
    }
    return text.substr(0, offset);
}

// Counts the same steps for which decode_utf8 emits code points, so both agree on length.
std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        text.remove_prefix(decode_utf8_step(text).length);
        ++count;
    }
    return count;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_upper(c);
    }
    return out;
}

bool ascii_equals_ignore_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace quorvanta::base
