/*
 * Reads minisign public keys and signatures, each carried as base64 of the whole text file, and
 * verifies an update package with libsodium's Ed25519 routines. verify_update_package decodes
 * both, then verify_signature checks three things in turn: the key id, the signature over the data
 * (or over its BLAKE2b hash for the prehashed algorithm), and the global signature over the
 * signature bytes plus the trusted comment. Only after that is the version named in the trusted
 * comment compared with the version the endpoint announced. The UpdateError kinds keep a bad key,
 * a bad signature, a key mismatch and a version mismatch apart.
 */
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <quorvanta/base/crypto.hpp>
#include <quorvanta/base/semver.hpp>
#include <quorvanta/core/updates/minisign.hpp>

namespace quorvanta::core::updates {

namespace {

constexpr std::string_view k_untrusted_prefix = "untrusted comment:";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";
// Key line layout as read below: two algorithm bytes, the key id from offset 2 and the key from
// offset 10; 2 + 8 + 32 gives the 42 in the error text.
constexpr std::size_t k_key_line_bytes = 2 + 8 + 32;
// The same layout with a signature in place of the key: 2 + 8 + 64 gives 74 bytes.
constexpr std::size_t k_signature_line_bytes = 2 + 8 + 64;

UpdateError key_error(std::string what) {
    return UpdateError{UpdateErrorKind::InvalidPublicKey,
                       "invalid updater public key: " + std::move(what)};
}

UpdateError signature_error(std::string what) {
    return UpdateError{UpdateErrorKind::InvalidSignature,
                       "invalid update signature: " + std::move(what)};
}

// Must succeed before any libsodium call; verify_signature checks it first.
bool ensure_sodium() {
    return base::init_crypto();
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only the ends are trimmed; whitespace inside the base64 still fails the strict decoder.
std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits at "\n", dropping one "\r" before it; empty lines at the end are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // For example, "a\r\nb\n\n" gives ["a", "b"]. A blank line in the middle is kept and
        // changes the line count the parsers check.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// Strict standard base64 (padding required, no white space inside).
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    auto bytes = base::base64_decode(text);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

// This is a view into the vector, not a copy, so it is valid only while the vector lives; the
// parsers copy out everything they keep.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    static constexpr char k_digits[] = "0123456789ABCDEF";
    std::string text;
    // Bytes are written last to first, two uppercase hex digits each: an id whose bytes run 0x01,
    // 0xAB prints "AB01".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        text += k_digits[*it >> 4];
        text += k_digits[*it & 0x0F];
    }
    return text;
}

base::Result<MinisignPublicKey, UpdateError> parse_public_key_file(std::string_view text) {
    std::vector<std::string_view> lines = split_lines(text);
    // Exactly two lines must remain after trailing blank lines are dropped; extra lines fail
    // rather than being ignored.
    if (lines.size() != 2) {
        return base::Unexpected(key_error("expected a comment line and a key line"));
    }
    if (!lines[0].starts_with(k_untrusted_prefix)) {
        return base::Unexpected(key_error("the first line is not an untrusted comment"));
    }
    auto bytes = decode_base64(lines[1]);
    if (!bytes || bytes->size() != k_key_line_bytes) {
        return base::Unexpected(key_error("the key line is not the base64 of 42 bytes"));
    }
    // Keys accept only the "Ed" tag, while signatures below also accept "ED".
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return base::Unexpected(key_error("unsupported key algorithm"));
    }
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

base::Result<MinisignSignature, UpdateError> parse_signature_file(std::string_view text) {
    std::vector<std::string_view> lines = split_lines(text);
    if (lines.size() != 4) {
        return base::Unexpected(signature_error("expected four lines"));
    }
    if (!lines[0].starts_with(k_untrusted_prefix)) {
        return base::Unexpected(signature_error("the first line is not an untrusted comment"));
    }
    auto bytes = decode_base64(lines[1]);
    if (!bytes || bytes->size() != k_signature_line_bytes) {
        return base::Unexpected(
            signature_error("the signature line is not the base64 of 74 bytes"));
    }
    MinisignSignature signature;
    // "Ed" signs the data itself; "ED" signs its hash, which verify_signature recomputes.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
        signature.algorithm = SignatureAlgorithm::Legacy;
    } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
        signature.algorithm = SignatureAlgorithm::Prehashed;
    } else {
        return base::Unexpected(signature_error("unsupported signature algorithm"));
    }
    std::copy_n(bytes->begin() + 2, signature.key_id.size(), signature.key_id.begin());
    std::copy_n(bytes->begin() + 10, signature.signature.size(), signature.signature.begin());

    if (!lines[2].starts_with(k_trusted_prefix)) {
        return base::Unexpected(signature_error("the third line is not a trusted comment"));
    }
    // The prefix includes its trailing space, so trusted_comment starts after it; this exact text
    // is what the global signature covers.
    signature.trusted_comment = std::string(lines[2].substr(k_trusted_prefix.size()));

    auto global = decode_base64(lines[3]);
    // The length comes from global_signature's size, which the message gives as 64.
    if (!global || global->size() != signature.global_signature.size()) {
        return base::Unexpected(
            signature_error("the global signature is not the base64 of 64 bytes"));
    }
    std::copy(global->begin(), global->end(), signature.global_signature.begin());
    return signature;
}

base::Result<MinisignPublicKey, UpdateError> decode_public_key(std::string_view base64_text) {
    // There are two layers: the trimmed outer base64 decodes to the key file text, whose second
    // line is base64 again.
    auto bytes = decode_base64(trim_ascii(base64_text));
    if (!bytes) {
        return base::Unexpected(key_error("not valid base64"));
    }
    return parse_public_key_file(as_text(*bytes));
}

base::Result<MinisignSignature, UpdateError> decode_signature(std::string_view base64_text) {
    auto bytes = decode_base64(trim_ascii(base64_text));
    if (!bytes) {
        return base::Unexpected(signature_error("not valid base64"));
    }
    return parse_signature_file(as_text(*bytes));
}

base::Result<void, UpdateError> verify_signature(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> data) {
    // A libsodium start failure is reported as SignatureMismatch, so no package passes without
    // being checked.
    if (!ensure_sodium()) {
        return base::Unexpected(
            UpdateError{UpdateErrorKind::SignatureMismatch, "the signature check could not start"});
    }
    // The key ids are compared before any cryptography, so a package signed by another key gets a
    // KeyMismatch error naming both ids.
    if (signature.key_id != key.key_id) {
        return base::Unexpected(
            UpdateError{UpdateErrorKind::KeyMismatch,
                        "the update was signed with key " + key_id_text(signature.key_id) +
                            ", not with the updater's key " + key_id_text(key.key_id)});
    }

    int verified = -1;
    if (signature.algorithm == SignatureAlgorithm::Prehashed) {
        // crypto_generichash with BYTES_MAX and no key gives the 64-byte BLAKE2b hash that the
        // prehashed form signs.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                               key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                               key.key.data());
    }
    if (verified != 0) {
        return base::Unexpected(UpdateError{UpdateErrorKind::SignatureMismatch,
                                            "the update's signature does not match its data"});
    }

    // The global message is the signature bytes followed by the trusted comment, so changing the
    // comment, including its version field, breaks this check.
    std::vector<std::uint8_t> global_message(signature.signature.begin(),
                                             signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0) {
        return base::Unexpected(
            UpdateError{UpdateErrorKind::SignatureMismatch,
                        "the signature's trusted comment does not match its global signature"});
    }
    return {};
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view k_field = "version:";
    std::size_t pos = 0;
    // Fields are separated by tabs. pos <= size lets the last field, even an empty one, be
    // examined, and pos = end + 1 past the size ends the loop. "timestamp:1\tversion:1.2.0" gives
    // "1.2.0", and the first matching field wins.
    while (pos <= trusted_comment.size()) {
        std::size_t end = trusted_comment.find('\t', pos);
        if (end == std::string_view::npos) {
            end = trusted_comment.size();
        }
        std::string_view field = trusted_comment.substr(pos, end - pos);
        if (field.starts_with(k_field)) {
            return std::string(field.substr(k_field.size()));
        }
        pos = end + 1;
    }
    return std::nullopt;
}

base::Result<void, UpdateError> verify_update_package(std::string_view public_key_base64,
                                                      std::string_view signature_base64,
                                                      std::span<const std::uint8_t> data,
                                                      std::string_view announced_version) {
    auto key = decode_public_key(public_key_base64);
    if (!key) {
        return base::Unexpected(std::move(key).error());
    }
    auto signature = decode_signature(signature_base64);
    if (!signature) {
        return base::Unexpected(std::move(signature).error());
    }
    if (auto verified = verify_signature(*key, *signature, data); !verified) {
        return verified;
    }
    const auto signed_for = signed_version(signature->trusted_comment);
    // A trusted comment with no version field passes once both signatures match.
    if (!signed_for) {
        return {};
    }
    const auto signed_parsed = base::parse_version(*signed_for);
    const auto announced_parsed = base::parse_version(announced_version);
    // When both texts parse, the parsed versions are compared; otherwise the raw texts must be
    // identical.
    const bool same = signed_parsed && announced_parsed ? *signed_parsed == *announced_parsed
                                                        : *signed_for == announced_version;
    if (!same) {
        return base::Unexpected(version_mismatch_error(*signed_for, announced_version));
    }
    return {};
}

}  // namespace quorvanta::core::updates
