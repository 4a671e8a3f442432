#pragma once

// Minisign public keys and signatures, and the verification of a downloaded update.
//
// Public key file: "untrusted comment: …\n" then base64 of "Ed" ‖ key id (8) ‖ Ed25519
// public key (32). Signature file: "untrusted comment: …", base64 of algorithm ("Ed"
// legacy, "ED" prehashed) ‖ key id (8) ‖ signature (64), "trusted comment: …", base64
// of the global signature (64) over signature ‖ trusted comment. The legacy algorithm
// signs the data itself, the prehashed one its BLAKE2b-512 hash.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <quorvanta/base/result.hpp>
#include <quorvanta/core/updates/update_error.hpp>

namespace quorvanta::core::updates {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
    Legacy,     // "Ed": Ed25519 over the data
    Prehashed,  // "ED": Ed25519 over BLAKE2b-512 of the data
};

struct MinisignSignature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without the "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// Key id as minisign prints it: the eight bytes read as a little-endian number, in
// upper-case hex.
std::string key_id_text(const KeyId& id);

// Parse the text of a public key file (two lines) / a signature file (four lines).
// Lines may end in "\n" or "\r\n"; the last line break is optional.
base::Result<MinisignPublicKey, UpdateError> parse_public_key_file(std::string_view text);
base::Result<MinisignSignature, UpdateError> parse_signature_file(std::string_view text);

// The same, from the standard base64 of the file (the updater's settings and the
// manifest carry them so). Surrounding ASCII white space is ignored.
base::Result<MinisignPublicKey, UpdateError> decode_public_key(std::string_view base64_text);
base::Result<MinisignSignature, UpdateError> decode_signature(std::string_view base64_text);

// Checks the key id, the signature over `data` and the global signature.
base::Result<void, UpdateError> verify_signature(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> data);

// The version the trusted comment says was signed: the rest of the first field that
// begins with "version:". Fields are separated by tabs; a space separates nothing, so
// "file:a version:1" is one field that names no version.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The whole check of a downloaded package, before anything is written: decode the
// configured key and the manifest's signature, verify, then compare the signed
// version (if the comment names one) with the announced version: equal as semantic
// versions when both parse, otherwise identical as texts.
base::Result<void, UpdateError> verify_update_package(std::string_view public_key_base64,
                                                      std::string_view signature_base64,
                                                      std::span<const std::uint8_t> data,
                                                      std::string_view announced_version);

}  // namespace quorvanta::core::updates
