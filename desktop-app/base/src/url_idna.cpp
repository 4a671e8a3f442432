// The URL Standard's "domain to ASCII" (beStrict false): UTS #46 ToASCII with
// CheckHyphens false, CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false,
// Transitional_Processing false and VerifyDnsLength false.
//
// libidn2 does the mapping, normalization and validity checks of UTS #46, but it applies the
// hyphen and DNS length rules of IDNA2008 unconditionally. Labels that it refuses only for
// those reasons are processed in pieces that it accepts, and encoded with Punycode here.

#include <idn2.h>

#include <cstdint>
#include <optional>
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

std::string encode_utf8(const CodePoints& text) {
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

// libidn2's UTS #46 ToASCII of one label (nontransitional, without the STD3 rules).
int idn2_label(const std::string& label, std::string& out) {
    IdnOutput output;
    const int rc = idn2_to_ascii_8z(label.c_str(), &output.text, IDN2_NONTRANSITIONAL);
    if (rc == IDN2_OK && output.text != nullptr) {
        out = output.text;
    }
    return rc;
}

bool is_ascii_cp(char32_t cp) noexcept { return cp < 0x80; }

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

// The mapped and validated form of a label piece without hyphens, as libidn2 gives it.
// A piece after a hyphen may begin with a combining mark, or with code points that map to
// nothing: libidn2 sees it behind a placeholder letter, which is then removed.
bool map_piece(const CodePoints& piece, bool label_start, CodePoints& out) {
    std::string ascii;
    const int rc = idn2_label(encode_utf8(piece), ascii);
    if (rc == IDN2_OK) {
        return append_mapped(ascii, out);
    }
    if (rc != IDN2_LEADING_COMBINING && rc != IDN2_ENCODING_ERROR &&
        rc != IDN2_PUNYCODE_BAD_INPUT) {
        return false;
    }
    std::string behind_placeholder(1, 'a');
    behind_placeholder.append(encode_utf8(piece));
    if (idn2_label(behind_placeholder, ascii) != IDN2_OK) {
        return false;
    }
    CodePoints mapped;
    if (!append_mapped(ascii, mapped) || mapped.empty() || mapped.front() != U'a') {
        return false;
    }
    mapped.erase(mapped.begin());
    if (label_start && !mapped.empty()) {
        std::string check;
        if (idn2_label(encode_utf8(mapped), check) == IDN2_LEADING_COMBINING) {
            return false;
        }
    }
    out.insert(out.end(), mapped.begin(), mapped.end());
    return true;
}

// A label that libidn2 refuses for its hyphens or its length: the hyphen-separated pieces,
// and within them the runs of ASCII that no mapping or normalization joins to a neighbour,
// go through libidn2 one by one; the joined result is encoded here.
bool label_in_pieces(const CodePoints& label, std::string& out) {
    CodePoints mapped;
    std::size_t i = 0;
    while (i < label.size()) {
        if (label[i] == '-') {
            mapped.push_back('-');
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < label.size() && label[end] != '-') {
            ++end;
        }
        // An ASCII code point followed by a non-ASCII one may combine with it (a + U+0308).
        auto standalone_ascii = [&](std::size_t k) {
            return is_ascii_cp(label[k]) && (k + 1 == end || is_ascii_cp(label[k + 1]));
        };
        while (i < end) {
            const bool ascii_run = standalone_ascii(i);
            std::size_t run_end = i;
            while (run_end < end && standalone_ascii(run_end) == ascii_run) {
                ++run_end;
            }
            if (ascii_run) {
                for (std::size_t k = i; k < run_end; ++k) {
                    mapped.push_back(ascii_lower_cp(label[k]));
                }
            } else if (!map_piece(CodePoints(label.begin() + static_cast<std::ptrdiff_t>(i),
                                             label.begin() + static_cast<std::ptrdiff_t>(run_end)),
                                  mapped.empty(), mapped)) {
                return false;
            }
            i = run_end;
        }
    }
    bool all_ascii = true;
    for (char32_t cp : mapped) {
        all_ascii = all_ascii && is_ascii_cp(cp);
    }
    if (all_ascii) {
        out.append(encode_utf8(mapped));
        return true;
    }
    const auto encoded = punycode_encode(mapped);
    if (!encoded) {
        return false;
    }
    out.append("xn--");
    out.append(*encoded);
    return true;
}

bool label_to_ascii(const CodePoints& label, std::string& out) {
    bool all_ascii = true;
    for (char32_t cp : label) {
        all_ascii = all_ascii && is_ascii_cp(cp);
    }
    std::string text = encode_utf8(label);
    if (all_ascii && !starts_with_xn(text)) {
        for (char c : text) {
            out.push_back(ascii_lower(c));
        }
        return true;
    }
    std::string ascii;
    const int rc = idn2_label(text, ascii);
    if (rc == IDN2_OK) {
        out.append(ascii);
        return true;
    }
    if (all_ascii) {
        return false;  // A punycode label that does not decode to a valid label.
    }
    switch (rc) {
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
CodePoints apply_newer_mappings(const CodePoints& text) {
    CodePoints out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp >= 0x10A0 && cp <= 0x10C5) {
            out.push_back(cp - 0x10A0 + 0x2D00);  // Georgian Asomtavruli to Nuskhuri
            continue;
        }
        switch (cp) {
            case 0x3002:
            case 0xFF0E:
            case 0xFF61:
                out.push_back(U'.');
                break;
            case 0x10C7:
                out.push_back(0x2D27);
                break;
            case 0x10CD:
                out.push_back(0x2D2D);
                break;
            case 0x04C0:
                out.push_back(0x04CF);
                break;
            case 0x1E9E:
                out.push_back(0x00DF);
                break;
            case 0x2132:
                out.push_back(0x214E);
                break;
            case 0x2183:
                out.push_back(0x2184);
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
                out.push_back(cp);
                break;
        }
    }
    return out;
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
        std::size_t label_start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != U'.') {
                continue;
            }
            if (label_start != 0) {
                out.push_back('.');
            }
            const CodePoints label(text.begin() + static_cast<std::ptrdiff_t>(label_start),
                                   text.begin() + static_cast<std::ptrdiff_t>(i));
            if (!label.empty() && !label_to_ascii(label, out)) {
                out.resize(start);
                return false;
            }
            label_start = i + 1;
        }
    }
    if (out.size() == start) {
        return false;
    }
    return true;
}

}  // namespace quorvanta::base::url_detail
