// Percent-encoding, UTF-8 clean-up and application/x-www-form-urlencoded (URL Standard,
// "Percent-encoded bytes" and "application/x-www-form-urlencoded").

#include <quorvanta/base/url.hpp>

#include "url_internal.hpp"

namespace quorvanta::base {
namespace url_detail {
namespace {

constexpr bool is_one_of(char c, std::string_view chars) {
    return chars.find(c) != std::string_view::npos;
}

constexpr EncodeTable make_encode_table() {
    EncodeTable table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        // The C0 control percent-encode set: C0 controls and every code point above U+007E.
        const bool c0_control = byte < 0x20 || byte > 0x7E;
        const bool fragment = c0_control || is_one_of(c, " \"<>`");
        const bool query = c0_control || is_one_of(c, " \"#<>");
        const bool special_query = query || c == '\'';
        const bool path = query || is_one_of(c, "?^`{}");
        const bool userinfo = path || is_one_of(c, "/:;=@[\\]|");
        const bool component = userinfo || is_one_of(c, "$%&+,");
        const bool form_urlencoded = component || is_one_of(c, "!'()~");
        const bool in_set[] = {c0_control, fragment, query,     special_query,
                               path,       userinfo, component, form_urlencoded};
        std::uint8_t bits = 0;
        for (unsigned set = 0; set < 8; ++set) {
            if (in_set[set]) {
                bits = static_cast<std::uint8_t>(bits | (1u << set));
            }
        }
        table.bits[byte] = bits;
    }
    return table;
}

}  // namespace

constexpr EncodeTable k_encode_table = make_encode_table();

void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
    const auto mask = static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t run = 0;
    std::size_t i = 0;
    while (true) {
        // Runs of bytes that stay as they are, copied at once.
        while (i < size && (k_encode_table.bits[static_cast<unsigned char>(data[i])] & mask) == 0) {
            ++i;
        }
        if (i == size) {
            break;
        }
        out.append(data + run, i - run);
        const auto c = static_cast<unsigned char>(data[i]);
        const char escaped[3] = {'%', k_hex_upper[c >> 4], k_hex_upper[c & 0xF]};
        out.append(escaped, 3);
        run = ++i;
    }
    out.append(data + run, size - run);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

namespace {

// The Encoding Standard's UTF-8 decoder, one step: the length of the valid sequence at
// `i`, or 0 when the bytes there are an error (which then covers `error_length` bytes).
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& error_length) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) {
            lower = 0xA0;
        } else if (lead == 0xED) {
            upper = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) {
            lower = 0x90;
        } else if (lead == 0xF4) {
            upper = 0x8F;
        }
    } else {
        error_length = 1;
        return 0;
    }
    std::size_t seen = 1;
    while (seen <= needed) {
        if (i + seen >= text.size()) {
            error_length = seen;
            return 0;
        }
        const auto c = static_cast<unsigned char>(text[i + seen]);
        if (c < lower || c > upper) {
            // The offending byte is not consumed: it starts the next step.
            error_length = seen;
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
        ++seen;
    }
    return seen;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t error_length = 0;
        const std::size_t length = utf8_sequence(text, i, error_length);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

void append_utf8_with_replacement(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t error_length = 0;
        const std::size_t length = utf8_sequence(text, i, error_length);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            i += error_length;
        } else {
            out.append(text.data() + i, length);
            i += length;
        }
    }
}

}  // namespace url_detail

using url_detail::EncodeSet;

QueryPairs parse_query_text(std::string_view query) {
    QueryPairs pairs;
    std::string decoded;
    auto decode = [&decoded](std::string_view text) {
        decoded.clear();
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '+') {
                decoded.push_back(' ');
            } else if (c == '%' && i + 2 < text.size()) {
                const int high = url_detail::hex_value(text[i + 1]);
                const int low = url_detail::hex_value(text[i + 2]);
                if (high >= 0 && low >= 0) {
                    decoded.push_back(static_cast<char>(high * 16 + low));
                    i += 2;
                } else {
                    decoded.push_back(c);
                }
            } else {
                decoded.push_back(c);
            }
        }
        std::string result;
        if (url_detail::is_valid_utf8(decoded)) {
            result = decoded;
        } else {
            url_detail::append_utf8_with_replacement(result, decoded);
        }
        return result;
    };
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t equals = piece.find('=');
            std::string name = decode(piece.substr(0, equals));
            std::string value =
                equals == std::string_view::npos ? std::string() : decode(piece.substr(equals + 1));
            pairs.emplace_back(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return pairs;
}

void append_form_urlencoded(std::string& out, std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ' ') {
            out.push_back('+');
        } else if (url_detail::in_encode_set(byte, EncodeSet::form_urlencoded)) {
            const char escaped[3] = {'%', url_detail::k_hex_upper[byte >> 4],
                                     url_detail::k_hex_upper[byte & 0xF]};
            out.append(escaped, 3);
        } else {
            out.push_back(c);
        }
    }
}

namespace {

template <typename Pairs>
std::string serialize_pairs(const Pairs& pairs) {
    std::string out;
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) {
            out.push_back('&');
        }
        first = false;
        append_form_urlencoded(out, name);
        out.push_back('=');
        append_form_urlencoded(out, value);
    }
    return out;
}

}  // namespace

std::string serialize_query_pairs(const QueryPairs& pairs) {
    return serialize_pairs(pairs);
}

std::string serialize_query_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    return serialize_pairs(pairs);
}

}  // namespace quorvanta::base
