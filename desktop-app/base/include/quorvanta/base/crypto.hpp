#pragma once

// Hashing, secure random bytes and base64 (on libsodium).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/base/result.hpp>

namespace quorvanta::base {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

/// Views the bytes of a text.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Initialises libsodium once for the process; safe to call from any thread.
/// Returns false only when the library cannot be used (no random source).
bool init_crypto() noexcept;

/// Fills `out` from the operating system's secure random source. Aborts the
/// process when no secure source is available rather than return weak bytes.
void fill_random_bytes(std::span<std::uint8_t> out) noexcept;

/// SHA-256 (FIPS 180-4) of `data`.
Sha256Digest sha256_digest(std::span<const std::uint8_t> data) noexcept;
Sha256Digest sha256_digest(std::string_view data) noexcept;

/// Base64 with the URL and filename safe alphabet, without padding (RFC 4648 §5).
std::string base64_url_encode(std::span<const std::uint8_t> data);
std::string base64_url_encode(std::string_view data);

/// Base64 with the standard alphabet and "=" padding (RFC 4648 §4).
std::string base64_encode(std::span<const std::uint8_t> data);
std::string base64_encode(std::string_view data);

/// Decodes standard base64 (RFC 4648 §4). Refuses missing or extra padding,
/// characters outside the alphabet (white space included) and non-zero pad bits.
Result<Bytes, std::string> base64_decode(std::string_view text);

/// Decodes unpadded base64url (RFC 4648 §5) with the same strictness.
Result<Bytes, std::string> base64_url_decode(std::string_view text);

}  // namespace quorvanta::base
