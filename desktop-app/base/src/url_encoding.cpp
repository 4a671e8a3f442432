// Percent-encoding, UTF-8 clean-up and application/x-www-form-urlencoded (URL Standard,
// "Percent-encoded bytes" and "application/x-www-form-urlencoded").

#include <quorvanta/base/text.hpp>
#include <quorvanta/base/url.hpp>

#include "url_internal.hpp"

namespace quorvanta::base {
namespace url_detail {
namespace {

// Reports whether c occurs anywhere in chars; the table builder uses it to add punctuation to each
// set.
constexpr bool is_one_of(char c, std::string_view chars) {
    return chars.find(c) != std::string_view::npos;
}

// Builds one bit mask per byte value, with bit n set when the byte belongs to the nth entry of
// in_set. Each set adds characters to a smaller one: special_query, path, userinfo, component and
// form_urlencoded each build on the one before, starting from query, while fragment and query each
// add their own list to the C0 control set.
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
        // This order must match the numbering of EncodeSet, because append_percent_encoded selects
        // a set by shifting 1 by the enum value.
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

// The table is computed at compile time, so each encode call is a single array lookup per byte.
constexpr EncodeTable k_encode_table = make_encode_table();

// Appends text to out, escaping each byte in the chosen set as a percent sign and two digits from
// k_hex_upper. For example, "a b" with the query set copies "a", writes "%20", then copies the
// tail "b" after the loop.
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
    const auto mask = static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
    const char* const data = text.data();
    const std::size_t size = text.size();
    // run marks the start of the bytes not yet copied. Unescaped bytes are copied in one append
    // rather than one push at a time.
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
        // Skips the escaped byte, so the next run starts just after it.
        run = ++i;
    }
    out.append(data + run, size - run);
}

// Decodes "%XY" only when both following characters are hex digits. A lone or malformed '%', such
// as "%4" or "%zz", is copied literally. Output is never longer than the input, which is why
// reserving text.size() is enough.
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

}  // namespace url_detail

using url_detail::EncodeSet;

// Splits on '&' and then at the first '=', so "a=b=c" gives the name a and the value "b=c". A
// piece without '=' gets an empty value. Empty pieces from "&&", a trailing '&' or an empty query
// are skipped. Duplicate names are kept in their original order.
QueryPairs parse_query_text(std::string_view query) {
    QueryPairs pairs;
    std::string decoded;
    // Turns '+' into a space before percent-decoding, so "%2B" still yields a literal '+'. The
    // decoded bytes are then passed through to_valid_utf8 when is_valid_utf8 rejects them.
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
        return is_valid_utf8(decoded) ? decoded : to_valid_utf8(decoded);
    };
    std::size_t start = 0;
    // Uses <= so that the final piece after the last '&' is still visited; start moves past size
    // once no '&' remains.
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
        // Space is checked first because it is also in the form_urlencoded set. For example, "a
        // b&" becomes "a+b%26".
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

// Always writes '=', so a pair with an empty value serializes as "k=". Pairs are joined by '&'
// with no leading or trailing separator.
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

// This overload lets callers pass brace-listed string_view pairs without first building a
// QueryPairs.
std::string serialize_query_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    return serialize_pairs(pairs);
}

}  // namespace quorvanta::base
