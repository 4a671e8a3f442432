// Hosts (URL Standard, "Host parsing" and "Host serializing"): IPv4 and IPv6 addresses,
// opaque hosts, and domains (through url_idna.cpp).

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <quorvanta/base/text.hpp>

#include "url_internal.hpp"

namespace quorvanta::base::url_detail {
namespace {

// The code points that may not appear in any host; the opaque-host check uses this set alone, and
// domains use it through is_forbidden_domain_code_point.
constexpr bool is_forbidden_host_code_point(char c) noexcept {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Adds C0 controls (bytes up to 0x1F, which already cover NUL, tab, LF and CR), '%' and DEL to the
// host set.
constexpr bool is_forbidden_domain_code_point(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// "IPv4 number parser": none on failure. Values above 2^32 are clamped; they fail later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part, as the middle of "1..2", fails, and with it the whole IPv4 parse.
    if (input.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    // "0x" or "0X" selects hex and "0" followed by anything selects octal; a lone "0" stays
    // decimal, and a bare "0x" leaves no digits and yields 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit = 0;
        if (radix == 16) {
            const int v = hex_value(c);
            if (v < 0) {
                return std::nullopt;
            }
            digit = static_cast<unsigned>(v);
        } else if (c >= '0' && c < static_cast<char>('0' + radix)) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        // Clamping keeps further digits from overflowing (2^32 * 16 + 15 still fits in 64 bits),
        // and 2^32 exceeds every limit in parse_ipv4, so a clamped number is refused there.
        if (value > 0xFFFFFFFFull) {
            value = 0x100000000ull;
        }
    }
    return value;
}

// "Ends in a number checker".
bool ends_in_a_number(std::string_view input) {
    // One trailing dot is ignored, so "1.2.3.4." is judged by "4".
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        // A single empty part (the input was just ".") is not a number.
        if (input.empty()) {
            return false;
        }
    }
    // Only the last part is examined: "example.com" gives "com", which fails parse_ipv4_number,
    // while "foo.0x1F" parses as hex and returns true.
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (last.empty()) {
        return false;
    }
    bool all_digits = true;
    for (char c : last) {
        if (!is_ascii_digit(c)) {
            all_digits = false;
            break;
        }
    }
    // Decimal digits alone count even when the number parser would refuse them, as it would "09"
    // as octal.
    if (all_digits) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

// "IPv4 parser".
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    // Only one trailing dot is dropped; with two, the last part is empty and fails.
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
    }
    std::size_t start = 0;
    while (true) {
        std::size_t end = input.find('.', start);
        const bool last = end == std::string_view::npos;
        if (last) {
            end = input.size();
        }
        if (count == 4) {
            return std::nullopt;
        }
        const auto number = parse_ipv4_number(input.substr(start, end - start));
        if (!number) {
            return std::nullopt;
        }
        numbers[count++] = *number;
        if (last) {
            break;
        }
        start = end + 1;
    }
    // Every part but the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    const std::uint64_t limit = 1ull << (8 * (5 - count));
    if (numbers[count - 1] >= limit) {
        return std::nullopt;
    }
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (address >> shift) & 0xFF;
        if (part >= 100) {
            out.push_back(static_cast<char>('0' + part / 100));
        }
        if (part >= 10) {
            out.push_back(static_cast<char>('0' + (part / 10) % 10));
        }
        out.push_back(static_cast<char>('0' + part % 10));
        if (shift != 0) {
            out.push_back('.');
        }
    }
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// "IPv6 parser".
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    // compress holds the piece index where "::" stood; the lambda at yields '\0' past the end, so
    // lookahead stays in range and never matches ':' or '.'.
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const std::size_t size = input.size();
    auto at = [&](std::size_t i) -> char { return i < size ? input[i] : '\0'; };

    // A leading ':' must begin "::"; piece_index steps to 1 before compress is set, and the final
    // swap lines up with that.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') {
            return std::nullopt;
        }
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (pointer < size) {
        if (piece_index == 8) {
            return std::nullopt;
        }
        // A ':' here is the second colon of "::", since a single colon is consumed after its
        // piece; a second "::" fails.
        if (input[pointer] == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits per piece; a fifth is neither '.' nor ':' for the checks below
        // and fails.
        while (length < 4 && pointer < size && is_ascii_hex_digit(input[pointer])) {
            value = value * 16 + static_cast<unsigned>(hex_value(input[pointer]));
            ++pointer;
            ++length;
        }
        // A '.' after digits starts an embedded IPv4 address: the pointer rewinds so those digits
        // are read again in decimal, and the address needs two free pieces, so it must begin at
        // index 6 or lower.
        if (at(pointer) == '.') {
            if (length == 0) {
                return std::nullopt;
            }
            pointer -= length;
            if (piece_index > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (pointer < size) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (input[pointer] == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(pointer))) {
                    return std::nullopt;
                }
                while (pointer < size && is_ascii_digit(input[pointer])) {
                    const unsigned number = static_cast<unsigned>(input[pointer] - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            // Exactly four numbers, and they must end the address.
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        // A colon after a piece needs more text after it, so "1:" fails; any other character after
        // a piece fails.
        if (at(pointer) == ':') {
            ++pointer;
            if (pointer >= size) {
                return std::nullopt;
            }
        } else if (pointer < size) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Pieces after the "::" move to the end. For "1::2", compress is 1 and piece_index 2, so one
    // swap moves address[1] into address[7], giving 1,0,0,0,0,0,0,2.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// "IPv6 serializer": the first longest run of two or more zero pieces becomes "::".
void serialize_ipv6(const Ipv6Address& address, std::string& out) {
    // best_start 8 marks no run; starting best_length at 1 and comparing with a strict > is what
    // yields the rule above.
    std::size_t best_start = 8;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    out.push_back('[');
    // After the marker the rest of the zero run is skipped. Only ":" is written when i > 0 because
    // the previous piece already ended with ':', so 1,0,0,0,0,0,0,2 becomes "[1::2]".
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) {
            continue;
        }
        ignore0 = false;
        if (i == best_start) {
            out.append(i == 0 ? "::" : ":");
            ignore0 = true;
            continue;
        }
        static constexpr char k_hex_lower[] = "0123456789abcdef";
        const unsigned piece = address[i];
        bool started = false;
        // Leading zero digits are dropped but the last digit is always written, so a zero piece
        // prints "0".
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                out.push_back(k_hex_lower[digit]);
                started = true;
            }
        }
        if (i != 7) {
            out.push_back(':');
        }
    }
    out.push_back(']');
}

// The ASCII domain appended at `start`: an IPv4 address when it ends in a number.
bool finish_domain(std::size_t start, std::string& out) {
    const std::string_view ascii_domain(out.data() + start, out.size() - start);
    if (ends_in_a_number(ascii_domain)) {
        const auto address = parse_ipv4(ascii_domain);
        out.resize(start);
        if (!address) {
            return false;
        }
        serialize_ipv4(*address, out);
    }
    return true;
}

// Per byte: bit 0 when it is a forbidden domain code point, bit 1 when the domain needs
// decoding or IDNA ("%" and every byte above 0x7F).
constexpr std::array<std::uint8_t, 256> k_domain_bytes = [] {
    // The value 2 is assigned first, so '%' and the high bytes get only bit 1 even though '%' is
    // also a forbidden domain code point.
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        if (byte >= 0x80 || c == '%') {
            table[byte] = 2;
        } else if (is_forbidden_domain_code_point(c)) {
            table[byte] = 1;
        }
    }
    return table;
}();

enum class PlainDomain : std::uint8_t { appended, forbidden, not_plain };

// A domain of ASCII code points without percent-escapes needs no decoding and no IDNA: it is
// appended lower-cased in one pass, unless it holds a forbidden domain code point.
PlainDomain append_plain_domain(std::string_view input, std::string& out) {
    // out is grown first and written in place; one pass records each byte's table bits and
    // lower-cases it.
    const std::size_t start = out.size();
    out.resize(start + input.size());
    char* to = out.data() + start;
    unsigned seen = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        seen |= k_domain_bytes[byte];
        // Subtracting 'A' as unsigned wraps every byte below 'A' to a large value, so only 'A' to
        // 'Z' are under 26 and gain 'a' - 'A': 'Q' (0x51) becomes 'q' (0x71).
        to[i] = static_cast<char>(byte + ((unsigned{byte} - 'A' < 26u) ? 'a' - 'A' : 0));
    }
    // A byte needing decoding outweighs a forbidden one, as in "é x", since the full path checks
    // forbidden code points after decoding; either way the appended text is removed.
    if (seen != 0) {
        out.resize(start);
        return (seen & 2) != 0 ? PlainDomain::not_plain : PlainDomain::forbidden;
    }
    return PlainDomain::appended;
}

}  // namespace

bool parse_host(std::string_view input, bool is_opaque, std::string& out) {
    if (!input.empty() && input.front() == '[') {
        // "[" alone is shorter than two bytes and fails; the brackets are stripped here and
        // written again by serialize_ipv6.
        if (input.size() < 2 || input.back() != ']') {
            return false;
        }
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return false;
        }
        serialize_ipv6(*address, out);
        return true;
    }
    if (is_opaque) {
        // "Opaque-host parser".
        for (char c : input) {
            if (is_forbidden_host_code_point(c)) {
                return false;
            }
        }
        append_percent_encoded(out, input, EncodeSet::c0_control);
        return true;
    }
    // An empty domain fails, while an empty opaque host passes.
    if (input.empty()) {
        return false;
    }
    const std::size_t start = out.size();
    switch (append_plain_domain(input, out)) {
        case PlainDomain::appended:
            return finish_domain(start, out);
        case PlainDomain::forbidden:
            return false;  // domain-invalid-code-point
        case PlainDomain::not_plain:
            break;
    }
    std::string decoded_storage;
    std::string_view domain = input;
    // Percent-decoding runs, and allocates, only when the input holds a '%'.
    if (input.find('%') != std::string_view::npos) {
        decoded_storage = percent_decode(input);
        domain = decoded_storage;
    }
    std::string cleaned;
    // Text that is not valid UTF-8, from the input or from decoded escapes, goes through
    // to_valid_utf8 first, since domain_to_ascii reads it as UTF-8.
    if (!is_valid_utf8(domain)) {
        cleaned = to_valid_utf8(domain);
        domain = cleaned;
    }
    if (!domain_to_ascii(domain, out)) {
        return false;
    }
    // Decoding can yield code points the fast path never saw: "a%2Fb" decodes to "a/b", which
    // domain_to_ascii only lower-cases, and the '/' fails here.
    for (std::size_t i = start; i < out.size(); ++i) {
        if (is_forbidden_domain_code_point(out[i])) {
            out.resize(start);
            return false;  // domain-invalid-code-point
        }
    }
    return finish_domain(start, out);
}

}  // namespace quorvanta::base::url_detail
