// The URL Standard's "domain to ASCII" (beStrict false): UTS #46 ToASCII with
// CheckHyphens false, CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false,
// Transitional_Processing false and VerifyDnsLength false.
//
// ICU's UTS #46 does the work, configured and read as the web engine that shows the
// service does it, so that both agree on a host. On top of ICU's tables (Unicode 15.0) come
// the later changes of UTS #46 and Unicode to code points that those tables already have
// (new mappings before ICU sees the text; stand-ins for two code points whose properties
// changed), and the rule that a decoded Punycode label must not begin with "xn--".

#include <unicode/uidna.h>
#include <unicode/unorm2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <quorvanta/base/text.hpp>

#include "url_internal.hpp"

namespace quorvanta::base::url_detail {
namespace {

const UIDNA* uts46() {
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Without UIDNA_USE_STD3_RULES: ASCII symbols stay as they are.
        const UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// What ICU reports for the tests these flags leave out: CheckHyphens (which also covers the
// hyphens of an "xn--" label's decoded text) and VerifyDnsLength. ICU tests no CONTEXTO
// rule without UIDNA_CHECK_CONTEXTO.
constexpr std::uint32_t k_tolerated_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

constexpr char32_t k_ignored = 0xFFFFFFFF;

// The mapping of UTS #46 since Unicode 15.1 for a code point that ICU's tables map
// otherwise or refuse: capitals now mapped to their small letters (U+1E9E to "ß", no longer
// "ss"), CJK compatibility ideographs now mapped to their decompositions, fillers and
// format characters now ignored (k_ignored). None otherwise.
std::optional<char32_t> newer_mapping(char32_t cp) noexcept {
    if (cp >= 0x10A0 && cp <= 0x10C5) {
        return cp - 0x10A0 + 0x2D00;  // Georgian Asomtavruli to Nuskhuri
    }
    if ((cp >= 0x2061 && cp <= 0x2063) || (cp >= 0x206A && cp <= 0x206F) ||
        (cp >= 0x1BCA0 && cp <= 0x1BCA3) || (cp >= 0x1D173 && cp <= 0x1D17A)) {
        return k_ignored;
    }
    switch (cp) {
        case 0x10C7:
            return 0x2D27;
        case 0x10CD:
            return 0x2D2D;
        case 0x04C0:
            return 0x04CF;
        case 0x1E9E:
            return 0x00DF;
        case 0x2132:
            return 0x214E;
        case 0x2183:
            return 0x2184;
        case 0x2F868:
            return 0x36FC;
        case 0x2F874:
            return 0x5F53;
        case 0x2F91F:
            return 0x243AB;
        case 0x2F95F:
            return 0x7AEE;
        case 0x2F9BF:
            return 0x45D7;
        case 0x115F:
        case 0x1160:
        case 0x17B4:
        case 0x17B5:
        case 0x180E:
        case 0x3164:
        case 0xFFA0:
            return k_ignored;
        default:
            return std::nullopt;
    }
}

// `domain` (valid UTF-8) with the newer mappings applied, or none when it has no such
// code point.
std::optional<std::string> apply_newer_mappings(std::string_view domain) {
    std::optional<std::string> mapped;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < domain.size();) {
        if (static_cast<unsigned char>(domain[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = decode_utf8_step(domain.substr(i));
        if (const auto replacement = newer_mapping(step.code_point)) {
            if (!mapped) {
                mapped.emplace();
            }
            mapped->append(domain.substr(copied, i - copied));
            if (*replacement != k_ignored) {
                append_utf8(*mapped, *replacement);
            }
            copied = i + step.length;
        }
        i += step.length;
    }
    if (mapped) {
        mapped->append(domain.substr(copied));
    }
    return mapped;
}

// RFC 3492, "Bootstring" with the Punycode parameters.
constexpr std::uint32_t k_base = 36;
constexpr std::uint32_t k_tmin = 1;
constexpr std::uint32_t k_tmax = 26;
constexpr std::uint32_t k_skew = 38;
constexpr std::uint32_t k_damp = 700;
constexpr std::uint32_t k_initial_bias = 72;
constexpr std::uint32_t k_initial_n = 128;
constexpr std::uint32_t k_max = 0xFFFFFFFFu;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / k_damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((k_base - k_tmin) * k_tmax) / 2) {
        delta /= k_base - k_tmin;
        k += k_base;
    }
    return k + (((k_base - k_tmin + 1) * delta) / (delta + k_skew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias) {
        return k_tmin;
    }
    if (k >= bias + k_tmax) {
        return k_tmax;
    }
    return k - bias;
}

char encode_digit(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// Appends the Punycode of `input` to `output`.
bool punycode_encode(std::u32string_view input, std::string& output) {
    const std::size_t start = output.size();
    for (char32_t cp : input) {
        if (cp < 0x80) {
            output.push_back(static_cast<char>(cp));
        }
    }
    const auto basic = static_cast<std::uint32_t>(output.size() - start);
    std::uint32_t handled = basic;
    if (basic > 0) {
        output.push_back('-');
    }
    std::uint32_t n = k_initial_n;
    std::uint32_t delta = 0;
    std::uint32_t bias = k_initial_bias;
    while (handled < input.size()) {
        std::uint32_t m = k_max;
        for (char32_t cp : input) {
            if (cp >= n && cp < m) {
                m = cp;
            }
        }
        if ((m - n) > (k_max - delta) / (handled + 1)) {
            return false;
        }
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t cp : input) {
            if (cp < n && ++delta == 0) {
                return false;
            }
            if (cp == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = k_base;; k += k_base) {
                    const std::uint32_t t = threshold(k, bias);
                    if (q < t) {
                        break;
                    }
                    output.push_back(encode_digit(t + (q - t) % (k_base - t)));
                    q = (q - t) / (k_base - t);
                }
                output.push_back(encode_digit(q));
                bias = adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return true;
}

// The code points before the last "-" are copied when there are any; a leading "-" is no
// delimiter and fails as a digit.
std::optional<std::u32string> punycode_decode(std::string_view input) {
    std::u32string output;
    const std::size_t delimiter = input.rfind('-');
    std::size_t in = 0;
    if (delimiter != std::string_view::npos && delimiter > 0) {
        for (std::size_t i = 0; i < delimiter; ++i) {
            if (static_cast<unsigned char>(input[i]) >= 0x80) {
                return std::nullopt;
            }
            output.push_back(static_cast<unsigned char>(input[i]));
        }
        in = delimiter + 1;
    }
    std::uint32_t n = k_initial_n;
    std::uint32_t i = 0;
    std::uint32_t bias = k_initial_bias;
    while (in < input.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = k_base;; k += k_base) {
            if (in >= input.size()) {
                return std::nullopt;
            }
            const char c = input[in++];
            std::uint32_t digit = k_base;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0') + 26;
            } else if (c >= 'a' && c <= 'z') {
                digit = static_cast<std::uint32_t>(c - 'a');
            } else if (c >= 'A' && c <= 'Z') {
                digit = static_cast<std::uint32_t>(c - 'A');
            }
            if (digit >= k_base || digit > (k_max - i) / w) {
                return std::nullopt;
            }
            i += digit * w;
            const std::uint32_t t = threshold(k, bias);
            if (digit < t) {
                break;
            }
            if (w > k_max / (k_base - t)) {
                return std::nullopt;
            }
            w *= k_base - t;
        }
        const auto length = static_cast<std::uint32_t>(output.size() + 1);
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > k_max - n) {
            return std::nullopt;
        }
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
            return std::nullopt;
        }
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return output;
}

// Code points whose Unicode properties changed after ICU's tables, and valid code points of
// ICU's tables with the properties they have now, which ICU validates in their place:
// U+1806 MONGOLIAN TODO SOFT HYPHEN, valid since UTS #46 15.1 (dash punctuation, bidi class
// ON, non-joining), and U+1171E AHOM CONSONANT SIGN MEDIAL RA, a spacing mark of bidi class L
// since Unicode 16 (before, a non-spacing mark of class NSM). Other stand-ins are tried when
// the domain holds the first ones itself.
struct StandIn {
    char32_t real;
    std::array<char32_t, 3> stand_ins;
};
constexpr StandIn k_stand_ins[] = {
    {0x1806, {0x2E5D, 0x2E40, 0x2E3A}},
    {0x1171E, {0x11720, 0x11721, 0x0903}},
};

const StandIn* stand_in_for(char32_t cp) noexcept {
    for (const StandIn& entry : k_stand_ins) {
        if (entry.real == cp) {
            return &entry;
        }
    }
    return nullptr;
}

bool has_stand_in_code_point(std::u32string_view text) noexcept {
    for (char32_t cp : text) {
        if (stand_in_for(cp) != nullptr) {
            return true;
        }
    }
    return false;
}

bool starts_with_xn(std::string_view label) noexcept {
    return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// UTS #46 without CheckHyphens: a label must not begin with "xn--", which ICU reports only
// as a hyphen error. Only a Punycode label whose text itself begins with "xn--" (its ASCII
// code points come first) can decode to one. `ascii` is ICU's lower-case result.
bool has_decoded_xn_label(const UIDNA* idna, std::string_view ascii) {
    for (std::size_t begin = 0; begin <= ascii.size();) {
        const std::size_t dot = ascii.find('.', begin);
        const std::size_t end = dot == std::string_view::npos ? ascii.size() : dot;
        const std::string_view label = ascii.substr(begin, end - begin);
        if (starts_with_xn(label) && starts_with_xn(label.substr(4))) {
            // Each ASCII letter decodes to at most one code point.
            std::string decoded(4 * label.size(), '\0');
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            UErrorCode status = U_ZERO_ERROR;
            const std::int32_t length = uidna_labelToUnicodeUTF8(
                idna, label.data(), static_cast<std::int32_t>(label.size()), decoded.data(),
                static_cast<std::int32_t>(decoded.size()), &info, &status);
            if (U_SUCCESS(status) && length >= 4 && starts_with_xn(decoded)) {
                return true;
            }
        }
        begin = end + 1;
    }
    return false;
}

// ICU's ToASCII of a non-ASCII domain appended to `out`, or false on failure.
bool icu_to_ascii(std::string_view domain, std::string& out) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > 0x7FFFFFFF / 8) {
        return false;
    }
    const std::size_t start = out.size();
    // Room for the common case; ICU tells the length it needs when that is not enough.
    std::size_t capacity = 64 + 2 * domain.size();
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(start + capacity);
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t length = uidna_nameToASCII_UTF8(
            idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data() + start,
            static_cast<std::int32_t>(capacity), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
            capacity = static_cast<std::size_t>(length);
            continue;
        }
        if (U_FAILURE(status) || length < 0 || (info.errors & ~k_tolerated_errors) != 0) {
            break;
        }
        out.resize(start + static_cast<std::size_t>(length));
        if ((info.errors & UIDNA_ERROR_HYPHEN_3_4) != 0 &&
            has_decoded_xn_label(idna, std::string_view(out).substr(start))) {
            break;
        }
        return true;
    }
    out.resize(start);
    return false;
}

// ICU's ToUnicode of a domain that its ToASCII accepted: the mapped labels, Punycode
// decoded.
std::optional<std::string> icu_to_unicode(std::string_view domain) {
    std::string out(64 + 4 * domain.size(), '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        uidna_nameToUnicodeUTF8(uts46(), domain.data(), static_cast<std::int32_t>(domain.size()),
                                out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status) || length < 0) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
}

bool is_ascii_case_xn(std::string_view label) noexcept {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

bool is_full_stop(char32_t cp) noexcept {
    return cp == U'.' || cp == 0x3002 || cp == 0xFF0E || cp == 0xFF61;
}

// The end of the label that begins at `begin`: its full stop, or the end of the text.
std::size_t label_end(std::u32string_view text, std::size_t begin) noexcept {
    while (begin < text.size() && !is_full_stop(text[begin])) {
        ++begin;
    }
    return begin;
}

// The UTS #46 mapping of `text` by ICU's tables (a disallowed code point becomes U+FFFD).
std::optional<std::u32string> uts46_map(std::u32string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* mapping = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::u16string utf16;
    for (char32_t cp : text) {
        if (cp >= 0x10000) {
            utf16.push_back(static_cast<char16_t>(0xD7C0 + (cp >> 10)));
            utf16.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            utf16.push_back(static_cast<char16_t>(cp));
        }
    }
    // Mapping can lengthen text (U+FDFA becomes 18 code points).
    std::u16string mapped(18 * utf16.size() + 4, u'\0');
    const std::int32_t length = unorm2_normalize(
        mapping, reinterpret_cast<const UChar*>(utf16.data()),
        static_cast<std::int32_t>(utf16.size()), reinterpret_cast<UChar*>(mapped.data()),
        static_cast<std::int32_t>(mapped.size()), &status);
    if (U_FAILURE(status) || length < 0) {
        return std::nullopt;
    }
    std::u32string out;
    for (std::int32_t i = 0; i < length; ++i) {
        const char16_t unit = mapped[static_cast<std::size_t>(i)];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
            const char16_t low = mapped[static_cast<std::size_t>(++i)];
            out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                          (low - 0xDC00));
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

// Whether a label with code points other than ASCII may map to a Punycode label: it holds
// two code points that map to "-".
bool may_map_to_punycode(std::u32string_view label) noexcept {
    std::size_t hyphens = 0;
    bool ascii = true;
    for (char32_t cp : label) {
        hyphens += cp == U'-' || cp == 0xFE63 || cp == 0xFF0D;
        ascii = ascii && cp < 0x80;
    }
    return !ascii && hyphens >= 2;
}

// For an ASCII label (either case) that is Punycode of text with a code point of
// k_stand_ins: that text with the stand-ins of `attempt`, encoded again, into `into`.
// 1 when so, 0 when the label is no such one, -1 when the text cannot be encoded.
int encode_with_stand_ins(std::u32string_view label, std::size_t attempt, std::u32string& into,
                          std::size_t& count) {
    std::string ascii;
    for (char32_t cp : label) {
        if (cp >= 0x80) {
            return 0;
        }
        ascii.push_back(static_cast<char>(cp));
    }
    if (!is_ascii_case_xn(ascii)) {
        return 0;
    }
    auto decoded = punycode_decode(std::string_view(ascii).substr(4));
    if (!decoded || !has_stand_in_code_point(*decoded)) {
        return 0;
    }
    for (char32_t& cp : *decoded) {
        if (const StandIn* entry = stand_in_for(cp)) {
            cp = entry->stand_ins[attempt];
            ++count;
        }
    }
    std::string encoded = "xn--";
    if (!punycode_encode(*decoded, encoded)) {
        return -1;
    }
    into.append(encoded.begin(), encoded.end());
    return 1;
}

// A label that maps to labels of which one is Punycode of text with a code point of
// k_stand_ins: the mapped labels with those encoded again with stand-ins. 0 when it maps to
// no such label, -1 when encoding fails.
int map_with_stand_ins(std::u32string_view label, std::size_t attempt, std::u32string& into,
                       std::size_t& count) {
    const auto mapped = uts46_map(label);
    if (!mapped) {
        return 0;
    }
    std::u32string pieces;
    bool found = false;
    for (std::size_t begin = 0; begin <= mapped->size();) {
        const std::size_t dot = mapped->find(U'.', begin);
        const std::size_t end = dot == std::u32string::npos ? mapped->size() : dot;
        const std::u32string_view piece = std::u32string_view(*mapped).substr(begin, end - begin);
        const int encoded = encode_with_stand_ins(piece, attempt, pieces, count);
        if (encoded < 0) {
            return -1;
        }
        found = found || encoded > 0;
        if (encoded == 0) {
            pieces.append(piece);
        }
        if (dot != std::u32string::npos) {
            pieces.push_back(U'.');
        }
        begin = end + 1;
    }
    if (found) {
        into.append(pieces);
    }
    return found ? 1 : 0;
}

// ToASCII of a domain with a code point of k_stand_ins, written as it is or in a Punycode
// label: ICU validates the domain with stand-ins of attempt `attempt`, and the labels that
// hold them are encoded here with the real code points. False when a stand-in was in the
// domain already (try the next attempt) or ICU refused the domain (`refused`).
bool stand_in_to_ascii(std::u32string_view text, std::size_t attempt, std::string& out,
                       bool& refused) {
    std::string substituted;
    std::size_t count = 0;
    for (std::size_t begin = 0; begin <= text.size();) {
        const std::size_t end = label_end(text, begin);
        std::u32string label(text.substr(begin, end - begin));
        std::size_t direct = 0;
        for (char32_t& cp : label) {
            if (const StandIn* entry = stand_in_for(cp)) {
                cp = entry->stand_ins[attempt];
                ++direct;
            }
        }
        count += direct;
        std::u32string piece;
        int encoded = encode_with_stand_ins(label, attempt, piece, count);
        if (encoded == 0 && may_map_to_punycode(label)) {
            encoded = map_with_stand_ins(label, attempt, piece, count);
        }
        if (encoded < 0) {
            refused = true;
            return false;
        }
        if (encoded == 0) {
            piece = label;
        }
        for (char32_t cp : piece) {
            append_utf8(substituted, cp);
        }
        if (end < text.size()) {
            append_utf8(substituted, text[end]);
        }
        begin = end + 1;
    }
    const std::size_t start = out.size();
    if (!icu_to_ascii(substituted, out)) {
        refused = true;
        return false;
    }
    const auto unicode = icu_to_unicode(substituted);
    if (!unicode) {
        refused = true;
        out.resize(start);
        return false;
    }
    std::u32string labels = decode_utf8(*unicode);
    std::size_t seen = 0;
    for (char32_t& cp : labels) {
        for (const StandIn& entry : k_stand_ins) {
            if (cp == entry.stand_ins[attempt]) {
                cp = entry.real;
                ++seen;
            }
        }
    }
    if (seen != count) {
        out.resize(start);
        return false;
    }
    // The labels without stand-ins as ICU wrote them, the others encoded again.
    const std::string ascii = out.substr(start);
    out.resize(start);
    std::size_t ascii_begin = 0;
    std::size_t begin = 0;
    while (true) {
        const std::size_t dot = ascii.find('.', ascii_begin);
        const std::size_t ascii_end = dot == std::string::npos ? ascii.size() : dot;
        std::size_t end = begin;
        while (end < labels.size() && labels[end] != U'.') {
            ++end;
        }
        const std::u32string_view label = std::u32string_view(labels).substr(begin, end - begin);
        if (has_stand_in_code_point(label)) {
            out.append("xn--");
            if (!punycode_encode(label, out)) {
                refused = true;
                out.resize(start);
                return false;
            }
        } else {
            out.append(ascii, ascii_begin, ascii_end - ascii_begin);
        }
        if (dot == std::string::npos) {
            break;
        }
        out.push_back('.');
        ascii_begin = dot + 1;
        begin = end + 1;
    }
    return true;
}

// Whether `text` (valid UTF-8) holds a code point of k_stand_ins, as it is or in a label
// that is Punycode once mapped.
bool needs_stand_ins(std::string_view text) {
    std::size_t hyphens = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            hyphens += byte == '-';
            ++i;
            continue;
        }
        const Utf8Step step = decode_utf8_step(text.substr(i));
        if (stand_in_for(step.code_point) != nullptr) {
            return true;
        }
        hyphens += step.code_point == 0xFE63 || step.code_point == 0xFF0D;
        i += step.length;
    }
    // A Punycode label has two hyphens.
    if (hyphens < 2) {
        return false;
    }
    const std::u32string code_points = decode_utf8(text);
    std::u32string scratch;
    std::size_t count = 0;
    for (std::size_t begin = 0; begin <= code_points.size();) {
        const std::size_t end = label_end(code_points, begin);
        const std::u32string_view label =
            std::u32string_view(code_points).substr(begin, end - begin);
        if (encode_with_stand_ins(label, 0, scratch, count) != 0 ||
            (may_map_to_punycode(label) && map_with_stand_ins(label, 0, scratch, count) != 0)) {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
    const std::size_t start = out.size();
    bool ascii = true;
    for (char c : domain) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        // Without non-ASCII code points ToASCII with these flags is ASCII lower-casing; the
        // URL Standard keeps even labels that are not valid Punycode ("xn--a").
        for (char c : domain) {
            out.push_back(ascii_lower(c));
        }
    } else {
        const auto mapped = apply_newer_mappings(domain);
        const std::string_view text = mapped ? std::string_view(*mapped) : domain;
        if (!needs_stand_ins(text)) {
            if (!icu_to_ascii(text, out)) {
                return false;
            }
        } else {
            const std::u32string code_points = decode_utf8(text);
            bool done = false;
            bool refused = false;
            for (std::size_t attempt = 0; attempt < 3 && !done && !refused; ++attempt) {
                done = stand_in_to_ascii(code_points, attempt, out, refused);
            }
            if (!done) {
                return false;
            }
        }
    }
    return out.size() != start;
}

}  // namespace quorvanta::base::url_detail
