/*
 * Produces CSP hash sources: line endings are normalised, then libsodium's SHA-256 digest of the
 * result is encoded as standard base64 and wrapped as 'sha256-...'.
 */
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <quorvanta/ui/script_hash.hpp>

namespace quorvanta::ui {

// Example: "a\r\r\nb" becomes "a\n\nb"; the lone CR turns into LF, and the CR LF pair becomes one
// LF because the LF is skipped.
std::string normalize_line_endings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
    }
    return out;
}

std::string script_hash(std::string_view script) {
    // The SHA-256 and base64 routines need no initialisation, but sodium_init is
    // cheap, idempotent and thread-safe, and keeps the library in a known state.
    if (sodium_init() < 0) {
        // An empty string marks a failed library start; it is not a valid hash source.
        return {};
    }
    const std::string text = normalize_line_endings(script);
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
    // The size counts a terminating NUL, which the string built on return stops at; 32 digest
    // bytes give 44 characters ending in one '='.
    std::array<char,
               sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
        encoded{};
    sodium_bin2base64(encoded.data(), encoded.size(), digest.data(), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(encoded.data()) + "'";
}

}  // namespace quorvanta::ui
