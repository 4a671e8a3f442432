#pragma once

// Reading the web-platform-tests URL data files.

#include <string>

namespace quorvanta::base::url_test {

// JSON escapes of lone UTF-16 surrogates become U+FFFD, as a browser's USVString conversion
// does; nlohmann/json refuses them otherwise.
inline std::string replace_lone_surrogates(const std::string& text) {
    // Reads the four hex digits after a backslash-u at i into value. It returns false if fewer
    // than six characters remain or a digit is not hex.
    auto escape_at = [&text](std::size_t i, unsigned& value) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
            return false;
        }
        value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            const char c = text[k];
            const int digit = (c >= '0' && c <= '9')   ? c - '0'
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
            if (digit < 0) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A doubled backslash is copied as a pair, so its second backslash is never read as the
        // start of an escape.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out.append("\\\\");
            ++i;
            continue;
        }
        unsigned value = 0;
        if (!escape_at(i, value) || value < 0xD800 || value > 0xDFFF) {
            out.push_back(text[i]);
            continue;
        }
        unsigned next = 0;
        // A high surrogate followed directly by a low one is a valid pair. All 12 characters are
        // copied, and i += 11 plus the loop's ++i moves past them.
        if (value <= 0xDBFF && escape_at(i + 6, next) && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(text, i, 12);
            i += 11;
            continue;
        }
        out.append("\\uFFFD");
        i += 5;
    }
    return out;
}

}  // namespace quorvanta::base::url_test
