// The URL Standard's "domain to ASCII" (beStrict false): UTS #46 ToASCII with
// CheckHyphens false, CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false,
// Transitional_Processing false and VerifyDnsLength false.
//
// libidn2 maps, normalizes and validates by UTS #46, but it also applies rules of IDNA2008
// that UTS #46 with these flags does not have: the hyphen rules, the DNS lengths, the
// DISALLOWED property (symbols and punctuation that UTS #46 keeps) and the CONTEXTO rules.
// A label that it refuses for one of those is mapped here in pieces those rules cannot touch
// (libidn2's transitional processing maps without IDNA2008's tests), validated as a whole with
// stand-ins for what only IDNA2008 refuses, and encoded with Punycode here.

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "url_internal.hpp"

namespace quorvanta::base::url_detail {
namespace {

using CodePoints = std::vector<char32_t>;

// The input is valid UTF-8 (the host parser replaced every invalid sequence).
CodePoints decode_utf8(std::string_view text) {
    CodePoints out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t cp = lead;
        if (lead >= 0xF0) {
            length = 4;
            cp = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode_utf8(std::span<const char32_t> text) {
    std::string out;
    for (char32_t cp : text) {
        append_utf8(out, cp);
    }
    return out;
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

std::optional<std::string> punycode_encode(const CodePoints& input) {
    std::string output;
    for (char32_t cp : input) {
        if (cp < 0x80) {
            output.push_back(static_cast<char>(cp));
        }
    }
    const auto basic = static_cast<std::uint32_t>(output.size());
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
            return std::nullopt;
        }
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t cp : input) {
            if (cp < n && ++delta == 0) {
                return std::nullopt;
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
    return output;
}

std::optional<CodePoints> punycode_decode(std::string_view input) {
    CodePoints output;
    const std::size_t delimiter = input.rfind('-');
    std::size_t in = 0;
    if (delimiter != std::string_view::npos) {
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
        if (n > 0x10FFFF) {
            return std::nullopt;
        }
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return output;
}

struct IdnOutput {
    char* text = nullptr;
    IdnOutput() = default;
    IdnOutput(const IdnOutput&) = delete;
    IdnOutput& operator=(const IdnOutput&) = delete;
    ~IdnOutput() { idn2_free(text); }
};

// libidn2's UTS #46 ToASCII of one label, without the STD3 rules. Nontransitional processing
// also runs IDNA2008's validity tests; transitional processing only maps.
// libidn2 reads NUL-terminated text; callers keep NUL (an ASCII symbol) out of what they pass.
int idn2_label(const std::string& label, std::string& out, int flags = IDN2_NONTRANSITIONAL) {
    if (label.find('\0') != std::string::npos) {
        return IDN2_ENCODING_ERROR;
    }
    IdnOutput output;
    const int rc = idn2_to_ascii_8z(label.c_str(), &output.text, flags);
    if (rc == IDN2_OK && output.text != nullptr) {
        out = output.text;
    }
    return rc;
}

bool is_ascii_cp(char32_t cp) noexcept {
    return cp < 0x80;
}

// ASCII code points other than letters, digits and "-". UTS #46 without the STD3 rules keeps
// them as they are (NUL and controls included; the host parser refuses the forbidden ones
// afterwards), but libidn2 refuses them next to non-ASCII text.
bool is_ascii_symbol(char32_t cp) noexcept {
    return cp < 0x80 && !(cp >= U'a' && cp <= U'z') && !(cp >= U'A' && cp <= U'Z') &&
           !(cp >= U'0' && cp <= U'9') && cp != U'-';
}

char32_t ascii_lower_cp(char32_t cp) noexcept {
    return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
}

bool starts_with_xn(std::string_view label) noexcept {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

bool append_mapped(const std::string& ascii, CodePoints& out) {
    if (starts_with_xn(ascii)) {
        const auto decoded = punycode_decode(std::string_view(ascii).substr(4));
        if (!decoded) {
            return false;
        }
        out.insert(out.end(), decoded->begin(), decoded->end());
    } else {
        for (char c : ascii) {
            out.push_back(static_cast<unsigned char>(c));
        }
    }
    return true;
}

// The deviation characters, which transitional processing would map.
bool is_deviation(char32_t cp) noexcept {
    return cp == 0x00DF || cp == 0x03C2 || cp == 0x200C || cp == 0x200D;
}

bool is_too_long(int rc) noexcept {
    return rc == IDN2_PUNYCODE_BIG_OUTPUT || rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN;
}

bool is_hangul_jamo(char32_t cp) noexcept {
    return (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0xA960 && cp <= 0xA97F) ||
           (cp >= 0xD7B0 && cp <= 0xD7FF);
}

// Whether a run may be cut before `cp` without changing its mapping: `cp` begins a combining
// sequence (it is no mark) and composes with nothing before it. Apart from marks, only Hangul
// jamo compose with a preceding code point.
bool begins_independent_sequence(char32_t cp) {
    if (is_ascii_cp(cp)) {
        return true;
    }
    if (is_hangul_jamo(cp)) {
        return false;
    }
    std::string probe;
    append_utf8(probe, cp);
    std::string scratch;
    return idn2_label(probe, scratch, IDN2_TRANSITIONAL) == IDN2_OK;
}

// One run without deviation characters through libidn2's transitional processing. A run that
// begins with a combining mark goes behind a placeholder letter, which is then removed; a run
// too long for libidn2's label buffer is cut in two where that changes nothing.
bool map_run(const CodePoints& run, CodePoints& out) {
    const std::string text = encode_utf8(run);
    std::string ascii;
    const int rc = idn2_label(text, ascii, IDN2_TRANSITIONAL);
    if (rc == IDN2_OK) {
        return append_mapped(ascii, out);
    }
    if (rc == IDN2_LEADING_COMBINING) {
        // "q" is the one letter that no mark composes with.
        std::string behind_placeholder(1, 'q');
        behind_placeholder.append(text);
        CodePoints mapped;
        if (idn2_label(behind_placeholder, ascii, IDN2_TRANSITIONAL) != IDN2_OK ||
            !append_mapped(ascii, mapped) || mapped.empty() || mapped.front() != U'q') {
            return false;
        }
        out.insert(out.end(), mapped.begin() + 1, mapped.end());
        return true;
    }
    if (!is_too_long(rc) || run.size() < 2) {
        return false;
    }
    const std::size_t middle = run.size() / 2;
    for (std::size_t offset = 0; offset <= middle; ++offset) {
        for (const std::size_t cut : {middle - offset, middle + offset}) {
            if (cut == 0 || cut >= run.size() || !begins_independent_sequence(run[cut])) {
                continue;
            }
            const auto at = run.begin() + static_cast<std::ptrdiff_t>(cut);
            return map_run(CodePoints(run.begin(), at), out) &&
                   map_run(CodePoints(at, run.end()), out);
        }
    }
    return false;
}

// UTS #46 mapping of a piece through libidn2's transitional processing, which maps and
// refuses what UTS #46 disallows but skips IDNA2008's tests; the deviation characters, which
// transitional processing would map, are kept out of it.
bool map_only(const CodePoints& piece, CodePoints& out) {
    std::size_t i = 0;
    while (i < piece.size()) {
        if (is_deviation(piece[i])) {
            out.push_back(piece[i]);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < piece.size() && !is_deviation(piece[end])) {
            ++end;
        }
        if (!map_run(CodePoints(piece.begin() + static_cast<std::ptrdiff_t>(i),
                                piece.begin() + static_cast<std::ptrdiff_t>(end)),
                     out)) {
            return false;
        }
        i = end;
    }
    return true;
}

// Blocks of right-to-left scripts, where the bidi rules treat a code point as R or AL.
bool in_right_to_left_block(char32_t cp) noexcept {
    return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
           (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10800 && cp <= 0x10FFF) ||
           (cp >= 0x1E800 && cp <= 0x1EFFF);
}

// The bidi classes of the code points of right-to-left blocks that are neither R nor AL:
// 'N' for the neutral ones (ON, ES, CS, ET), 'A' for the Arabic numbers (AN), 'E' for the
// European numbers (EN), 'M' for the marks (NSM), 0 otherwise.
char right_to_left_block_exception(char32_t cp) noexcept {
    if ((cp >= 0x0606 && cp <= 0x0607) || (cp >= 0x0609 && cp <= 0x060A) || cp == 0x060C ||
        (cp >= 0x060E && cp <= 0x060F) || cp == 0x066A || cp == 0x06DE || cp == 0x06E9 ||
        (cp >= 0x07F6 && cp <= 0x07F9) || cp == 0xFB29 || (cp >= 0xFD3E && cp <= 0xFD4F) ||
        cp == 0xFDCF || (cp >= 0xFDFD && cp <= 0xFDFF) || cp == 0x1091F ||
        (cp >= 0x10B39 && cp <= 0x10B3F) || (cp >= 0x1EEF0 && cp <= 0x1EEF1)) {
        return 'N';
    }
    if ((cp >= 0x0600 && cp <= 0x0605) || (cp >= 0x0660 && cp <= 0x0669) ||
        (cp >= 0x066B && cp <= 0x066C) || cp == 0x06DD || (cp >= 0x0890 && cp <= 0x0891) ||
        cp == 0x08E2 || (cp >= 0x10D30 && cp <= 0x10D39) || (cp >= 0x10E60 && cp <= 0x10E7E)) {
        return 'A';
    }
    if (cp >= 0x06F0 && cp <= 0x06F9) {
        return 'E';
    }
    if ((cp >= 0x0591 && cp <= 0x05BD) || cp == 0x05BF || (cp >= 0x05C1 && cp <= 0x05C2) ||
        (cp >= 0x05C4 && cp <= 0x05C5) || cp == 0x05C7 || (cp >= 0x0610 && cp <= 0x061A) ||
        (cp >= 0x064B && cp <= 0x065F) || cp == 0x0670 || (cp >= 0x06D6 && cp <= 0x06DC) ||
        (cp >= 0x06DF && cp <= 0x06E4) || (cp >= 0x06E7 && cp <= 0x06E8) ||
        (cp >= 0x06EA && cp <= 0x06ED) || cp == 0x0711 || (cp >= 0x0730 && cp <= 0x074A) ||
        (cp >= 0x07A6 && cp <= 0x07B0) || (cp >= 0x07EB && cp <= 0x07F3) || cp == 0x07FD ||
        (cp >= 0x0816 && cp <= 0x0819) || (cp >= 0x081B && cp <= 0x0823) ||
        (cp >= 0x0825 && cp <= 0x0827) || (cp >= 0x0829 && cp <= 0x082D) ||
        (cp >= 0x0859 && cp <= 0x085B) || (cp >= 0x0898 && cp <= 0x089F) ||
        (cp >= 0x08CA && cp <= 0x08E1) || (cp >= 0x08E3 && cp <= 0x08FF) || cp == 0xFB1E ||
        (cp >= 0x10A01 && cp <= 0x10A03) || (cp >= 0x10A05 && cp <= 0x10A06) ||
        (cp >= 0x10A0C && cp <= 0x10A0F) || (cp >= 0x10A38 && cp <= 0x10A3A) || cp == 0x10A3F ||
        (cp >= 0x10AE5 && cp <= 0x10AE6) || (cp >= 0x10D24 && cp <= 0x10D27) ||
        (cp >= 0x10EAB && cp <= 0x10EAC) || (cp >= 0x10F46 && cp <= 0x10F50) ||
        (cp >= 0x10F82 && cp <= 0x10F85) || (cp >= 0x1E8D0 && cp <= 0x1E8D6) ||
        (cp >= 0x1E944 && cp <= 0x1E94A)) {
        return 'M';
    }
    return 0;
}

// A valid code point of the same bidi class as `cp`, for one that libidn2 refuses.
char32_t bidi_stand_in(char32_t cp) noexcept {
    if (!in_right_to_left_block(cp)) {
        return U'\u02B9';
    }
    switch (right_to_left_block_exception(cp)) {
        case 'N':
            return U'\u02B9';
        case 'A':
            return U'\u0660';
        case 'E':
            return U'0';
        case 'M':
            return U'\u05B0';  // composes with nothing
        default:
            return U'\u05D0';
    }
}

// Whether `cp` makes its label a right-to-left one (bidi class R, AL or AN).
bool is_right_to_left(char32_t cp) noexcept {
    if (!in_right_to_left_block(cp)) {
        return false;
    }
    const char exception = right_to_left_block_exception(cp);
    return exception == 0 || exception == 'A';
}

// Letters of blocks newer than libidn2's tables that UTS #46 keeps as they are: Khitan
// Small Script (Unicode 13.0), CJK Unified Ideographs U+9FFD..U+9FFF (14.0) and Extensions
// G (13.0), H (15.0) and J (17.0), and Egyptian Hieroglyphs Extended-A (16.0). They neither
// decompose nor combine with a neighbour, and their bidi class is L.
bool is_newer_letter(char32_t cp) noexcept {
    return (cp >= 0x9FFD && cp <= 0x9FFF) || (cp >= 0x13460 && cp <= 0x143FA) ||
           (cp >= 0x18B00 && cp <= 0x18CD5) || (cp >= 0x30000 && cp <= 0x3134A) ||
           (cp >= 0x31350 && cp <= 0x323AF) || (cp >= 0x323B0 && cp <= 0x33479);
}

// Punctuation newer than libidn2's tables that UTS #46 keeps as it is: U+2E50..U+2E5D
// (Unicode 13.0 and 14.0). No decomposition, no combining; bidi class ON.
bool is_newer_neutral(char32_t cp) noexcept {
    return cp >= 0x2E50 && cp <= 0x2E5D;
}

bool is_newer_kept(char32_t cp) noexcept {
    return is_newer_letter(cp) || is_newer_neutral(cp);
}

// Whether libidn2 refuses the code point for a rule of IDNA2008 alone (it has already passed
// UTS #46 mapping): DISALLOWED, or a CONTEXTO rule.
bool refused_by_idna2008_only(char32_t cp) {
    std::string probe(1, 'a');
    append_utf8(probe, cp);
    std::string scratch;
    const int rc = idn2_label(probe, scratch);
    return rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE;
}

// Runs of ASCII letters and digits that no neighbour combines with shortened to what the
// bidi rules look at: the first and last code point and one letter and one digit, if any.
CodePoints shorten_ascii_runs(const CodePoints& text) {
    CodePoints out;
    std::size_t i = 0;
    auto standalone = [&](std::size_t k) {
        return is_ascii_cp(text[k]) && text[k] != U'-' &&
               (k + 1 == text.size() || is_ascii_cp(text[k + 1]));
    };
    while (i < text.size()) {
        if (!standalone(i)) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t end = i;
        bool letter = false;
        bool digit = false;
        while (end < text.size() && standalone(end)) {
            letter = letter || !(text[end] >= U'0' && text[end] <= U'9');
            digit = digit || (text[end] >= U'0' && text[end] <= U'9');
            ++end;
        }
        out.push_back(text[i]);
        if (letter) {
            out.push_back(U'a');
        }
        if (digit) {
            out.push_back(U'0');
        }
        out.push_back(text[end - 1]);
        i = end;
    }
    return out;
}

// A label too long for libidn2 without right-to-left code points (so without bidi rules):
// its first and last combining sequence and those near a joiner, which is all that the
// remaining tests (a leading mark, the joiners' context) look at. Sequences that begin with
// no mark and no jamo do not normalize with their neighbours, so dropping some keeps the
// rest in normalization form C.
CodePoints outline(const CodePoints& text) {
    constexpr std::size_t k_joiner_reach = 8;
    std::vector<bool> near_joiner(text.size(), false);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 0x200C || text[i] == 0x200D) {
            const std::size_t from = i > k_joiner_reach ? i - k_joiner_reach : 0;
            const std::size_t to = std::min(text.size(), i + k_joiner_reach + 1);
            for (std::size_t k = from; k < to; ++k) {
                near_joiner[k] = true;
            }
        }
    }
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 0 || begins_independent_sequence(text[i])) {
            starts.push_back(i);
        }
    }
    starts.push_back(text.size());
    CodePoints out;
    const std::size_t sequences = starts.size() - 1;
    for (std::size_t k = 0; k < sequences; ++k) {
        bool keep = k == 0 || k + 1 == sequences;
        for (std::size_t i = starts[k]; !keep && i < starts[k + 1]; ++i) {
            keep = near_joiner[i];
        }
        if (keep) {
            out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       text.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
        }
    }
    return out;
}

// UTS #46's validity tests that libidn2 shares (leading combining mark, joiners, bidi), run on
// a copy of the mapped label in which what only IDNA2008 refuses stands in as a valid code
// point of a like bidi class: hyphens and symbols as U+02B9 (class ON, like them), code points
// of right-to-left blocks as U+05D0 (R) or as U+0660 (AN) or U+02B9 by their class. The bidi rules treat the classes of the ASCII symbols
// (ES, CS, ET, ON) alike; those of other classes are forbidden in a host anyway.
bool validate_mapped(const CodePoints& mapped) {
    CodePoints copy = mapped;
    for (char32_t& cp : copy) {
        if (cp == U'-' || is_ascii_symbol(cp)) {
            cp = U'\u02B9';
        } else if (is_newer_letter(cp)) {
            cp = U'\u4E00';
        } else if (is_newer_neutral(cp)) {
            cp = U'\u02B9';
        } else if (!is_ascii_cp(cp) && refused_by_idna2008_only(cp)) {
            cp = bidi_stand_in(cp);
        }
    }
    std::string scratch;
    int rc = idn2_label(encode_utf8(copy), scratch);
    if (is_too_long(rc)) {
        bool right_to_left = false;
        for (char32_t cp : copy) {
            right_to_left = right_to_left || is_right_to_left(cp);
        }
        rc = idn2_label(encode_utf8(right_to_left ? shorten_ascii_runs(copy) : outline(copy)),
                        scratch);
    }
    return rc == IDN2_OK;
}

// A label that libidn2 refuses for a rule of IDNA2008 that UTS #46 with these flags does not
// have (hyphens, DNS length, DISALLOWED, CONTEXTO, the STD3 rules): mapped in pieces that
// those rules cannot touch, validated as a whole, and encoded here. "-" and the ASCII symbols
// map to themselves and split the pieces.
bool map_in_pieces(std::span<const char32_t> label, CodePoints& mapped) {
    auto splits = [&label](std::size_t k) { return label[k] == U'-' || is_ascii_symbol(label[k]); };
    std::size_t i = 0;
    while (i < label.size()) {
        if (splits(i)) {
            mapped.push_back(label[i]);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < label.size() && !splits(end)) {
            ++end;
        }
        // An ASCII code point followed by a non-ASCII one may combine with it (a + U+0308);
        // other ASCII code points map on their own, and so do the newer letters and punctuation.
        auto standalone_ascii = [&](std::size_t k) {
            return is_ascii_cp(label[k]) && (k + 1 == end || is_ascii_cp(label[k + 1]));
        };
        while (i < end) {
            if (is_newer_kept(label[i])) {
                mapped.push_back(label[i++]);
                continue;
            }
            const bool ascii_run = standalone_ascii(i);
            std::size_t run_end = i;
            while (run_end < end && standalone_ascii(run_end) == ascii_run &&
                   !is_newer_kept(label[run_end])) {
                ++run_end;
            }
            if (ascii_run) {
                for (std::size_t k = i; k < run_end; ++k) {
                    mapped.push_back(ascii_lower_cp(label[k]));
                }
            } else if (!map_only(CodePoints(label.begin() + static_cast<std::ptrdiff_t>(i),
                                            label.begin() + static_cast<std::ptrdiff_t>(run_end)),
                                 mapped)) {
                return false;
            }
            i = run_end;
        }
    }
    // Normalization form C across the cuts: "<", "=" and ">" compose with a U+0338 that
    // begins the next piece (which is in canonical order already).
    std::size_t kept = 0;
    for (std::size_t k = 0; k < mapped.size(); ++k) {
        if (k + 1 < mapped.size() && mapped[k + 1] == 0x0338 &&
            (mapped[k] == U'<' || mapped[k] == U'=' || mapped[k] == U'>')) {
            mapped[kept++] = mapped[k] == U'<' ? 0x226E : mapped[k] == U'=' ? 0x2260 : 0x226F;
            ++k;
            continue;
        }
        mapped[kept++] = mapped[k];
    }
    mapped.resize(kept);
    return true;
}

// The mapped label validated and encoded: ASCII as it is, otherwise "xn--" and Punycode.
bool encode_mapped(const CodePoints& mapped, std::string& out) {
    bool all_ascii = true;
    for (char32_t cp : mapped) {
        all_ascii = all_ascii && is_ascii_cp(cp);
    }
    if (all_ascii) {
        out.append(encode_utf8(mapped));
        return true;
    }
    if (!validate_mapped(mapped)) {
        return false;
    }
    const auto encoded = punycode_encode(mapped);
    if (!encoded) {
        return false;
    }
    out.append("xn--");
    out.append(*encoded);
    return true;
}

bool label_in_pieces(std::span<const char32_t> label, std::string& out) {
    CodePoints mapped;
    return map_in_pieces(label, mapped) && encode_mapped(mapped, out);
}

// An ASCII label that begins with "xn--": its Punycode must decode to a valid label that
// is not all ASCII (UTS #46, "Processing", step 4). Re-encoding it gives the canonical form.
bool punycode_label_to_ascii(const std::string& text, std::string& out) {
    const auto decoded = punycode_decode(std::string_view(text).substr(4));
    if (!decoded || decoded->empty()) {
        return false;
    }
    bool all_ascii = true;
    for (char32_t cp : *decoded) {
        all_ascii = all_ascii && is_ascii_cp(cp);
        if (cp == U'.') {
            return false;
        }
    }
    if (all_ascii || starts_with_xn(encode_utf8(*decoded))) {
        return false;
    }
    std::string ascii;
    if (idn2_label(text, ascii) == IDN2_OK) {
        out.append(ascii);
        return true;
    }
    // libidn2 also refused it for a rule UTS #46 does not have: valid means unchanged by the
    // mapping.
    CodePoints mapped;
    return map_in_pieces(*decoded, mapped) && mapped == *decoded && encode_mapped(mapped, out);
}

bool label_to_ascii(std::span<const char32_t> label, std::string& out) {
    bool all_ascii = true;
    bool symbols = false;
    for (char32_t cp : label) {
        all_ascii = all_ascii && is_ascii_cp(cp);
        symbols = symbols || is_ascii_symbol(cp);
    }
    const std::string text = encode_utf8(label);
    if (all_ascii && !starts_with_xn(text)) {
        for (char c : text) {
            out.push_back(ascii_lower(c));
        }
        return true;
    }
    if (all_ascii) {
        // It begins with "xn--", and the mapping lower-cases it first.
        std::string lowered = text;
        for (char& c : lowered) {
            c = ascii_lower(c);
        }
        return punycode_label_to_ascii(lowered, out);
    }
    // UTS #46 looks for "xn--" after mapping ("x\u00ADn--" and "xn-\uFF0D" begin with it too).
    // libidn2 does so itself, but it never sees labels with symbols, and it takes the Punycode
    // of "xn--" labels less strictly.
    CodePoints mapped;
    if ((symbols || starts_with_xn(text)) && map_in_pieces(label, mapped)) {
        const std::string mapped_text = encode_utf8(mapped);
        if (starts_with_xn(mapped_text)) {
            bool mapped_ascii = true;
            for (char32_t cp : mapped) {
                mapped_ascii = mapped_ascii && is_ascii_cp(cp);
            }
            return mapped_ascii && punycode_label_to_ascii(mapped_text, out);
        }
    } else if (starts_with_xn(text)) {
        return false;
    }
    if (symbols) {
        return label_in_pieces(label, out);
    }
    std::string ascii;
    const int rc = idn2_label(text, ascii);
    if (rc == IDN2_OK) {
        out.append(ascii);
        return true;
    }
    switch (rc) {
        case IDN2_DISALLOWED:
        case IDN2_UNASSIGNED:
        case IDN2_CONTEXTO:
        case IDN2_CONTEXTO_NO_RULE:
        case IDN2_2HYPHEN:
        case IDN2_HYPHEN_STARTEND:
        case IDN2_PUNYCODE_BIG_OUTPUT:
        case IDN2_TOO_BIG_LABEL:
        case IDN2_TOO_BIG_DOMAIN:
            return label_in_pieces(label, out);
        default:
            return false;
    }
}

// UTS #46 mapping changes newer than libidn2's tables (Unicode 15.1 and later), applied
// before libidn2 sees the text: capitals that now map to their small letters, fillers and
// format characters that are now ignored. Also the full stops that UTS #46 maps to U+002E,
// so that labels split here.
CodePoints apply_newer_mappings(CodePoints text) {
    // In place: every change maps one code point to one or to none.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t cp = text[i];
        if (cp >= 0x10A0 && cp <= 0x10C5) {
            text[kept++] = cp - 0x10A0 + 0x2D00;  // Georgian Asomtavruli to Nuskhuri
            continue;
        }
        switch (cp) {
            case 0x3002:
            case 0xFF0E:
            case 0xFF61:
                text[kept++] = U'.';
                break;
            case 0x10C7:
                text[kept++] = 0x2D27;
                break;
            case 0x10CD:
                text[kept++] = 0x2D2D;
                break;
            case 0x04C0:
                text[kept++] = 0x04CF;
                break;
            case 0x1E9E:
                text[kept++] = 0x00DF;
                break;
            case 0x2132:
                text[kept++] = 0x214E;
                break;
            case 0x2183:
                text[kept++] = 0x2184;
                break;
            // CJK compatibility ideographs that now map to their decompositions.
            case 0x2F868:
                text[kept++] = 0x36FC;
                break;
            case 0x2F874:
                text[kept++] = 0x5F53;
                break;
            case 0x2F91F:
                text[kept++] = 0x243AB;
                break;
            case 0x2F95F:
                text[kept++] = 0x7AEE;
                break;
            case 0x2F9BF:
                text[kept++] = 0x45D7;
                break;
            case 0x115F:
            case 0x1160:
            case 0x17B4:
            case 0x17B5:
            case 0x180E:
            case 0x3164:
            case 0xFFA0:
                break;
            default:
                if ((cp >= 0x206A && cp <= 0x206F) || (cp >= 0x1BCA0 && cp <= 0x1BCA3) ||
                    (cp >= 0x1D173 && cp <= 0x1D17A)) {
                    break;
                }
                text[kept++] = cp;
                break;
        }
    }
    text.resize(kept);
    return text;
}

constexpr std::size_t k_max_domain_code_points = 4096;


// In a domain with a right-to-left label (one with an R, AL or AN code point), every label
// must pass the bidi rules (RFC 5893, section 2), also the ASCII ones, which libidn2 never
// sees: those are left-to-right labels, so they begin with a letter and end with a letter or
// digit. `domain` is the ASCII result.
bool ascii_labels_pass_bidi_rules(std::string_view domain) {
    bool bidi_domain = false;
    for (std::size_t begin = 0; begin <= domain.size() && !bidi_domain;) {
        const std::size_t end = std::min(domain.find('.', begin), domain.size());
        const std::string_view label = domain.substr(begin, end - begin);
        if (starts_with_xn(label)) {
            if (const auto decoded = punycode_decode(label.substr(4))) {
                for (char32_t cp : *decoded) {
                    bidi_domain = bidi_domain || is_right_to_left(cp);
                }
            }
        }
        begin = end + 1;
    }
    if (!bidi_domain) {
        return true;
    }
    for (std::size_t begin = 0; begin <= domain.size();) {
        const std::size_t end = std::min(domain.find('.', begin), domain.size());
        const std::string_view label = domain.substr(begin, end - begin);
        if (!label.empty() && !starts_with_xn(label) &&
            (!is_ascii_alpha(label.front()) ||
             !(is_ascii_alpha(label.back()) || is_ascii_digit(label.back())))) {
            return false;
        }
        begin = end + 1;
    }
    return true;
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
        const CodePoints text = apply_newer_mappings(decode_utf8(domain));
        // Punycode costs time quadratic in a label's length; no real domain comes near this.
        if (text.size() > k_max_domain_code_points) {
            return false;
        }
        std::size_t label_start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != U'.') {
                continue;
            }
            if (label_start != 0) {
                out.push_back('.');
            }
            const std::span<const char32_t> label(text.data() + label_start, i - label_start);
            if (!label.empty() && !label_to_ascii(label, out)) {
                out.resize(start);
                return false;
            }
            label_start = i + 1;
        }
        if (!ascii_labels_pass_bidi_rules(std::string_view(out).substr(start))) {
            out.resize(start);
            return false;
        }
    }
    if (out.size() == start) {
        return false;
    }
    return true;
}

}  // namespace quorvanta::base::url_detail
