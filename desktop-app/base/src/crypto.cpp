/*
 * Wraps libsodium for one-time initialisation, random bytes, SHA-256 digests and Base64 in its
 * standard padded form and its URL-safe unpadded form. Random bytes and hashing call init_crypto
 * first, while the Base64 helpers go straight to libsodium's codec. The string_view overloads
 * forward through as_bytes to the span versions. Decoding reports bad text as a Result error
 * message and does not throw.
 */
#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include <quorvanta/base/crypto.hpp>

namespace quorvanta::base {
namespace {

// Returns the Base64 text for data in the given libsodium variant. Empty input gives an empty
// string without calling libsodium.
std::string encode(std::span<const std::uint8_t> data, int variant) {
    if (data.empty()) {
        return {};
    }
    // sodium_base64_ENCODED_LEN counts the terminating NUL.
    std::string out(sodium_base64_ENCODED_LEN(data.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), variant);
    // Drops the terminating NUL that libsodium writes. The loop then trims any further trailing
    // NULs, so the string ends where the encoded text ends.
    out.resize(out.size() - 1);
    while (!out.empty() && out.back() == '\0') {
        out.pop_back();
    }
    return out;
}

Result<Bytes, std::string> decode(std::string_view text, int variant) {
    if (text.empty()) {
        return Bytes{};
    }
    // An upper bound on the decoded size. For example, 6 unpadded characters give 6/4*3+3 = 6
    // bytes of room for the 4 bytes they decode to. The buffer is cut to the real length
    // afterwards.
    Bytes out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // With a non-null end pointer libsodium stops at the first byte outside the
    // alphabet instead of failing; anything left over is refused below.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          variant) != 0 ||
        end != text.data() + text.size()) {
        return Unexpected(std::string("invalid base64 text"));
    }
    out.resize(length);
    return out;
}

}  // namespace

// The comparison is >= 0 because sodium_init returns 1, not 0, when the library is already
// initialised; only -1 means failure.
bool init_crypto() noexcept {
    // sodium_init is itself thread-safe and idempotent; the static keeps the answer.
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

void fill_random_bytes(std::span<std::uint8_t> out) noexcept {
    if (!init_crypto()) {
        std::fputs("no secure random source available\n", stderr);
        // Aborts instead of returning, so a caller never continues with an unfilled buffer.
        std::abort();
    }
    if (!out.empty()) {
        randombytes_buf(out.data(), out.size());
    }
}

Sha256Digest sha256_digest(std::span<const std::uint8_t> data) noexcept {
    // Lets libsodium pick its implementations before the first use.
    (void)init_crypto();
    Sha256Digest digest{};
    crypto_hash_sha256(digest.data(), data.data(), data.size());
    return digest;
}

Sha256Digest sha256_digest(std::string_view data) noexcept {
    return sha256_digest(as_bytes(data));
}

std::string base64_url_encode(std::span<const std::uint8_t> data) {
    return encode(data, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string base64_url_encode(std::string_view data) {
    return base64_url_encode(as_bytes(data));
}

std::string base64_encode(std::span<const std::uint8_t> data) {
    return encode(data, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64_encode(std::string_view data) {
    return base64_encode(as_bytes(data));
}

Result<Bytes, std::string> base64_decode(std::string_view text) {
    // The original variant is padded, so valid text always comes in whole groups of four
    // characters; any other length is refused before libsodium sees it.
    if (text.size() % 4 != 0) {
        return Unexpected(std::string("invalid base64 text"));
    }
    return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

Result<Bytes, std::string> base64_url_decode(std::string_view text) {
    // Unpadded text has 2, 3 or 4 characters for each 1, 2 or 3 bytes, so a length of 1 modulo 4
    // cannot be valid, as in "abcde".
    if (text.size() % 4 == 1) {
        return Unexpected(std::string("invalid base64 text"));
    }
    return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace quorvanta::base
