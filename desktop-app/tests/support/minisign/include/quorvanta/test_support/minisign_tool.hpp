/*
 * Makes two minisign key pairs in a private folder under /tmp once per test suite, and signs data
 * with them by running the minisign binary through the shell. All tests of a suite share the
 * folder kept in s_dir; an empty s_dir means the pairs are not usable, and SetUp then skips each
 * test. The free helpers quote paths for the shell, write files and encode bytes so that tests can
 * build or alter inputs for the signature checks.
 */
#pragma once

// Throwaway minisign key pairs made with the real tool at test time, and signatures by
// them. The tool's path comes from QUORVANTA_MINISIGN (set by the library that carries this
// header when the tool was found); without it the tests that use the pairs are skipped.

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/test_support/files.hpp>

namespace quorvanta::core::updates {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Standard base64 with padding: sodium's encoded length counts one byte for the NUL that
// sodium_bin2base64 writes.
inline std::string to_base64(std::string_view text) {
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Wraps `text` in single quotes for /bin/sh and turns each embedded quote into '\'' (close,
// escaped quote, reopen): it's becomes 'it'\''s'.
inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Two throwaway key pairs made with the real minisign tool, and signatures by them.
class MinisignTool : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
#ifdef QUORVANTA_MINISIGN
        // mkdtemp replaces the XXXXXX in place, so the buffer must be writable and pattern then
        // holds the folder's name.
        char pattern[] = "/tmp/quorvanta-minisign-XXXXXX";
        // On failure s_dir stays empty, so every test of the suite is skipped.
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        s_dir = pattern;
        for (const char* name : {"a", "b"}) {
            // -G generates a pair, -W stores the secret key without a password, and -f overwrites
            // existing files; stdin from /dev/null keeps a prompt from blocking.
            std::string cmd = std::string(QUORVANTA_MINISIGN) + " -G -W -f -p " +
                              shell_quote((s_dir / (std::string(name) + ".pub")).string()) +
                              " -s " +
                              shell_quote((s_dir / (std::string(name) + ".key")).string()) +
                              " </dev/null >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) {
                // One failed pair makes the whole suite skip, even when the other pair was made.
                s_dir.clear();
                return;
            }
        }
#endif
    }

    static void TearDownTestSuite() {
        if (!s_dir.empty()) {
            std::error_code ignored;
            fs::remove_all(s_dir, ignored);
        }
    }

    void SetUp() override {
#ifndef QUORVANTA_MINISIGN
        GTEST_SKIP() << "minisign was not found when the tests were configured";
#else
        if (s_dir.empty()) {
            GTEST_SKIP() << "minisign could not make a key pair in /tmp";
        }
#endif
    }

    static std::string public_key_file(const std::string& key) {
        return test_support::read_text_file(s_dir / (key + ".pub"));
    }

    // The signature file minisign writes for `data`.
    static std::string sign(std::string_view data, const std::string& trusted_comment, bool legacy,
                            const std::string& key = "a") {
#ifdef QUORVANTA_MINISIGN
        fs::path file = s_dir / "package.bin";
        write_text(file, data);
        // Removes the previous signature so that the file read below is only ever one written by
        // this call; every call signs the same package.bin.
        fs::remove(s_dir / "package.bin.minisig");
        // -l asks for the legacy signature format, -t sets the trusted comment, and -m names the
        // signed file.
        std::string cmd = std::string(QUORVANTA_MINISIGN) + " -S" + (legacy ? " -l" : "") + " -s " +
                          shell_quote((s_dir / (key + ".key")).string()) + " -m " +
                          shell_quote(file.string()) + " -t " + shell_quote(trusted_comment) +
                          " </dev/null >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            ADD_FAILURE() << "minisign could not sign";
            return {};
        }
        return test_support::read_text_file(s_dir / "package.bin.minisig");
#else
        (void)data, (void)trusted_comment, (void)legacy, (void)key;
        return {};
#endif
    }

    // Shared by every test of the suite, and cleared when the key pairs could not be made.
    static inline fs::path s_dir;
};

}  // namespace quorvanta::core::updates
