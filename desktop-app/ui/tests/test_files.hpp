#pragma once

// The built-in files' sources and an independent SHA-256 (OpenSSL) to check the
// table's bytes and hashes against.

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include <quorvanta/test_support/files.hpp>

namespace quorvanta::ui::test {

struct SourceFile {
    std::string_view key;
    const char* path;
};

inline constexpr SourceFile k_sources[] = {
#include "asset_sources.inc"
};

inline std::string read_ui_file(std::string_view name) {
    return test_support::read_text_file(std::string(QUORVANTA_UI_DIR) + "/" + std::string(name));
}

// 'sha256-…' of the bytes exactly as given.
inline std::string openssl_hash_source(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" +
           std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(size)) + "'";
}

}  // namespace quorvanta::ui::test
