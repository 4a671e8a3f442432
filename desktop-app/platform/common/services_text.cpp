#include "services_text.hpp"

#include <cstdint>

namespace quorvanta::platform::detail {
namespace {

// Length of the well-formed sequence at the start of text, or 0 with `maximal` set to
// the length of the maximal ill-formed prefix (at least 1).
std::size_t sequence_length(std::string_view text, std::size_t& maximal) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    maximal = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) {
            return 0;
        }
        const std::uint8_t b = byte(i);
        const std::uint8_t lo = i == 1 ? low : 0x80;
        const std::uint8_t hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) {
            return 0;
        }
        maximal = i + 1;
    }
    return length;
}

}  // namespace

std::optional<std::size_t> utf16_length(std::string_view text) {
    std::size_t units = 0;
    while (!text.empty()) {
        std::size_t maximal = 0;
        const std::size_t length = sequence_length(text, maximal);
        if (length == 0) {
            return std::nullopt;
        }
        units += length == 4 ? 2 : 1;
        text.remove_prefix(length);
    }
    return units;
}

std::string make_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t maximal = 0;
        const std::size_t length = sequence_length(text, maximal);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(maximal);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace quorvanta::platform::detail
