/*
 * Checks minisign key and signature parsing and verification against files made by the
 * MinisignTool fixture. A public key file holds an algorithm tag, a key id and an Ed25519 key. A
 * signature file holds an untrusted comment and a signature line with tag, key id and signature.
 * It also holds a trusted comment and a global signature covering the signature and that comment.
 * decode_public_key and decode_signature take the base64 of such files. verify_signature checks
 * the key id, then the data and comment. verify_update_package adds a check that the signed
 * version matches the version the endpoint announced. Both the legacy and the prehashed algorithm
 * run through each check.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <quorvanta/core/updates/minisign.hpp>
#include <quorvanta/test_support/minisign_tool.hpp>

namespace quorvanta::core::updates {
namespace {

using namespace std::string_view_literals;
// The bytes every test here signs and verifies; their content matters only as data.
constexpr std::string_view k_package = "MZ\x90\x00 pretend installer bytes"sv;

TEST_F(MinisignTool, LegacyAndPrehashedSignaturesVerify) {
    auto key = decode_public_key(to_base64(public_key_file("a")));
    ASSERT_TRUE(key) << key.error().message;
    // minisign names the key id in the public key's comment, as hex without leading zeros.
    const std::string comment = public_key_file("a").substr(0, public_key_file("a").find('\n'));
    // The key id is the last word of the public key file's first line. It is parsed as hex on both
    // sides, because minisign drops leading zeros while key_id_text does not.
    const std::string shown = comment.substr(comment.rfind(' ') + 1);
    EXPECT_EQ(std::stoull(shown, nullptr, 16), std::stoull(key_id_text(key->key_id), nullptr, 16));
    // key_id_text always renders the eight-byte id as sixteen hex digits.
    EXPECT_EQ(key_id_text(key->key_id).size(), 16u);

    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        // The third argument selects the legacy algorithm, which signs the data itself; the
        // prehashed one signs its BLAKE2b hash. The decoded algorithm must match what was asked
        // for.
        auto signature = decode_signature(
            to_base64(sign(k_package, "timestamp:1700000000\tfile:package.bin", legacy)));
        ASSERT_TRUE(signature) << signature.error().message;
        EXPECT_EQ(signature->algorithm,
                  legacy ? SignatureAlgorithm::Legacy : SignatureAlgorithm::Prehashed);
        EXPECT_EQ(signature->trusted_comment, "timestamp:1700000000\tfile:package.bin");
        auto verified = verify_signature(*key, *signature, bytes_of(k_package));
        EXPECT_TRUE(verified) << verified.error().message;
    }
}

TEST_F(MinisignTool, AnyChangedByteFailsTheCheck) {
    auto key = decode_public_key(to_base64(public_key_file("a")));
    ASSERT_TRUE(key);
    // Signed with the second key pair, "b", whose key id differs from key "a".
    std::string other_key_file = sign(k_package, "timestamp:1", false, "b");

    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto good = decode_signature(to_base64(sign(k_package, "timestamp:1", legacy)));
        ASSERT_TRUE(good);

        std::vector<std::uint8_t> data = bytes_of(k_package);
        // One changed data byte must fail for both algorithms, including the prehashed one, where
        // the change reaches the signature only through the hash.
        data[5] ^= 0x01;
        EXPECT_EQ(verify_signature(*key, *good, data).error().kind,
                  UpdateErrorKind::SignatureMismatch);

        MinisignSignature flipped = *good;
        // Changes one bit inside the 64-byte data signature itself.
        flipped.signature[17] ^= 0x80;
        EXPECT_EQ(verify_signature(*key, flipped, bytes_of(k_package)).error().kind,
                  UpdateErrorKind::SignatureMismatch);

        MinisignSignature comment = *good;
        // The trusted comment is covered only by the global signature, so this row shows that the
        // global signature is checked too.
        comment.trusted_comment[0] ^= 0x01;
        EXPECT_EQ(verify_signature(*key, comment, bytes_of(k_package)).error().kind,
                  UpdateErrorKind::SignatureMismatch);

        MinisignSignature global = *good;
        global.global_signature[63] ^= 0x01;
        EXPECT_EQ(verify_signature(*key, global, bytes_of(k_package)).error().kind,
                  UpdateErrorKind::SignatureMismatch);

        // Another algorithm tag changes what the signature covers.
        MinisignSignature algorithm = *good;
        // Flipping the tag makes the verifier check the signature against data or its hash,
        // whichever it did not sign, so the check fails even with everything else untouched.
        algorithm.algorithm = legacy ? SignatureAlgorithm::Prehashed : SignatureAlgorithm::Legacy;
        EXPECT_EQ(verify_signature(*key, algorithm, bytes_of(k_package)).error().kind,
                  UpdateErrorKind::SignatureMismatch);
    }

    auto other = decode_signature(to_base64(other_key_file));
    ASSERT_TRUE(other);
    auto refused = verify_signature(*key, *other, bytes_of(k_package));
    ASSERT_FALSE(refused);
    // The key id check comes first, so a signature from another key reports KeyMismatch before any
    // cryptographic check.
    EXPECT_EQ(refused.error().kind, UpdateErrorKind::KeyMismatch);

    // The same signature with the key id forged to match still fails on the data.
    MinisignSignature forged = *other;
    forged.key_id = key->key_id;
    // With matching ids, the Ed25519 check still rejects the signature made by key "b", so the key
    // id alone never makes a signature pass.
    EXPECT_EQ(verify_signature(*key, forged, bytes_of(k_package)).error().kind,
              UpdateErrorKind::SignatureMismatch);
}

TEST_F(MinisignTool, FlippedByteInSignatureFileText) {
    // A change in the file's own text: the trusted comment line as written by minisign.
    auto key = decode_public_key(to_base64(public_key_file("a")));
    ASSERT_TRUE(key);
    std::string file = sign(k_package, "timestamp:1\tversion:0.3.1", false);
    std::size_t at = file.find("version:0.3.1");
    ASSERT_NE(at, std::string::npos);
    // The index lands on the last digit of the version, so the trusted comment line now reads
    // version:0.3.2 while the global signature still covers 0.3.1.
    file[at + std::string_view("version:0.3.").size()] = '2';
    auto signature = decode_signature(to_base64(file));
    ASSERT_TRUE(signature);
    // Decoding succeeds because the file is well formed; only verification catches the edited
    // comment.
    EXPECT_FALSE(verify_signature(*key, *signature, bytes_of(k_package)));
}

// Files saved on Windows: every line, the key and signature lines included, ends in CRLF.
TEST_F(MinisignTool, FilesWithWindowsLineEndsVerify) {
    // Replaces every line feed, the last one included, with CRLF. Characters already in the text
    // are left untouched.
    const auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        return out;
    };
    const std::string key = crlf(public_key_file("a"));
    ASSERT_NE(key.find("\r\n"), std::string::npos);
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string signature = crlf(sign(k_package, "timestamp:1\tversion:0.3.1", legacy));
        auto checked = verify_update_package(to_base64(key), to_base64(signature),
                                             bytes_of(k_package), "0.3.1");
        EXPECT_TRUE(checked) << checked.error().message;
    }
}

TEST_F(MinisignTool, SignedVersionMustMatchTheAnnouncedOne) {
    const std::string key = to_base64(public_key_file("a"));
    struct Case {
        const char* comment;
        const char* announced;
        bool ok;
    };
    // The version field must be its own tab-separated field, so a space-separated "version:0.3.0"
    // is not read and the row passes. A missing field also passes. A pre-release or a leading "v"
    // against a plain announced version fails, while a build suffix or a non-version text passes
    // when it matches exactly.
    const Case cases[] = {
        {"timestamp:1\tfile:q.zip\tversion:0.3.1", "0.3.1", true},
        {"timestamp:1\tfile:q.zip", "0.3.1", true},
        {"timestamp:1 version:0.3.1", "0.3.1", true},
        {"timestamp:1\tversion:0.3.0", "0.3.1", false},
        // Only tabs separate fields: this comment has no version field.
        {"timestamp:1 version:0.3.0", "0.3.1", true},
        {"version:0.3.1-beta.1", "0.3.1", false},
        // Compared as versions when both parse, as texts otherwise.
        {"version:0.3.1+b7", "0.3.1+b7", true},
        {"version:release-7", "release-7", true},
        {"version:v0.3.1", "0.3.1", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.comment);
        for (bool legacy : {false, true}) {
            const std::string signature = to_base64(sign(k_package, row.comment, legacy));
            auto checked =
                verify_update_package(key, signature, bytes_of(k_package), row.announced);
            EXPECT_EQ(checked.has_value(), row.ok);
            if (!checked) {
                EXPECT_EQ(checked.error().kind, UpdateErrorKind::VersionMismatch);
            }
        }
    }

    // Data and key are valid here, so the refusal and its message come from the version check
    // alone.
    auto mismatch =
        verify_update_package(key, to_base64(sign(k_package, "timestamp:1\tversion:0.3.0", false)),
                              bytes_of(k_package), "0.3.1");
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message,
              "The update was signed for version 0.3.0 but the update endpoint announced version "
              "0.3.1. The endpoint response may have been tampered with to force installing a "
              "different release.");

    // The data and key checks come before the version check.
    std::vector<std::uint8_t> changed = bytes_of(k_package);
    changed.back() ^= 0x20;
    // The data change and the version mismatch are both present, yet the kind is
    // SignatureMismatch, so the data check ran first.
    EXPECT_EQ(verify_update_package(key, to_base64(sign(k_package, "version:0.3.0", false)),
                                    changed, "0.3.1")
                  .error()
                  .kind,
              UpdateErrorKind::SignatureMismatch);
    EXPECT_EQ(verify_update_package(to_base64(public_key_file("b")),
                                    to_base64(sign(k_package, "version:0.3.1", false)),
                                    bytes_of(k_package), "0.3.1")
                  .error()
                  .kind,
              UpdateErrorKind::KeyMismatch);
    // A key setting that does not decode to a key file is refused before the signature is even
    // looked at.
    EXPECT_EQ(verify_update_package("UPDATER_PUBKEY_PLACEHOLDER",
                                    to_base64(sign(k_package, "version:0.3.1", false)),
                                    bytes_of(k_package), "0.3.1")
                  .error()
                  .kind,
              UpdateErrorKind::InvalidPublicKey);
    // Decodes as base64 but is no four-line signature file, so the kind is InvalidSignature.
    EXPECT_EQ(verify_update_package(key, "c2ln", bytes_of(k_package), "0.3.1").error().kind,
              UpdateErrorKind::InvalidSignature);
}

// Builds the base64 of a line holding `tag` followed by bytes counting up from `first` until
// `size` bytes in all. For example, raw_line("Ed", 42) gives 2 tag bytes plus 40 bytes valued 1 to
// 40, which is a public key's length.
std::string raw_line(std::string_view tag, std::size_t size, std::uint8_t first = 1) {
    std::string bytes(tag);
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes += static_cast<char>(first + i);
    }
    return to_base64(bytes);
}

TEST(MinisignParse, RefusesMalformedKeyFiles) {
    const std::string key_line = raw_line("Ed", 42);
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // A key file must have exactly two lines, the first starting "untrusted comment:". Its decoded
    // line must be exactly 42 bytes with the tag "Ed": two tag bytes, an eight-byte id and a
    // 32-byte key. A missing final line break and CRLF are accepted, while leading white space
    // before the base64 is refused.
    const Case cases[] = {
        {"two lines", "untrusted comment: minisign public key\n" + key_line + "\n", true},
        {"crlf, no final break", "untrusted comment: x\r\n" + key_line, true},
        {"one line", key_line + "\n", false},
        {"three lines", "untrusted comment: x\n" + key_line + "\nextra\n", false},
        {"no comment prefix", "comment: x\n" + key_line + "\n", false},
        {"41 bytes", "untrusted comment: x\n" + raw_line("Ed", 41) + "\n", false},
        {"43 bytes", "untrusted comment: x\n" + raw_line("Ed", 43) + "\n", false},
        {"white space in base64", "untrusted comment: x\n " + key_line + "\n", false},
        {"other algorithm", "untrusted comment: x\n" + raw_line("ED", 42) + "\n", false},
        {"empty", "", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto key = parse_public_key_file(row.text);
        EXPECT_EQ(key.has_value(), row.ok);
        if (!key) {
            EXPECT_EQ(key.error().kind, UpdateErrorKind::InvalidPublicKey);
        }
    }
    auto key = parse_public_key_file(cases[0].text);
    ASSERT_TRUE(key);
    // The id is bytes 1 to 8 of raw_line's counting pattern. It is rendered in reverse byte order,
    // so those bytes read as "0807060504030201".
    EXPECT_EQ(key_id_text(key->key_id), "0807060504030201");

    // The setting holds the base64 of the file; white space around it is ignored.
    EXPECT_TRUE(decode_public_key(" " + to_base64(cases[0].text) + "\n"));
    // An empty setting is refused as InvalidPublicKey, the same kind as a malformed key file.
    EXPECT_EQ(decode_public_key("").error().kind, UpdateErrorKind::InvalidPublicKey);
    EXPECT_EQ(decode_public_key("UPDATER_PUBKEY_PLACEHOLDER").error().kind,
              UpdateErrorKind::InvalidPublicKey);
}

TEST(MinisignParse, RefusesMalformedSignatureFiles) {
    const std::string sig = raw_line("ED", 74);
    const std::string global = raw_line("", 64);
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // The signature line must decode to 74 bytes: a two-byte tag ("ED" prehashed, "Ed" legacy), an
    // eight-byte key id and 64 signature bytes. The global signature must be exactly 64 bytes. An
    // empty trusted comment and a trailing blank line are accepted, but a fourth line missing or a
    // fifth line with text is refused.
    const Case cases[] = {
        {"prehashed", "untrusted comment: x\n" + sig + "\ntrusted comment: t\n" + global + "\n",
         true},
        {"legacy", "untrusted comment: x\n" + raw_line("Ed", 74) + "\ntrusted comment: \n" + global,
         true},
        {"other algorithm",
         "untrusted comment: x\n" + raw_line("EE", 74) + "\ntrusted comment: t\n" + global, false},
        {"73 bytes",
         "untrusted comment: x\n" + raw_line("ED", 73) + "\ntrusted comment: t\n" + global, false},
        {"short global",
         "untrusted comment: x\n" + sig + "\ntrusted comment: t\n" + raw_line("", 63), false},
        {"no trusted prefix", "untrusted comment: x\n" + sig + "\ncomment: t\n" + global, false},
        {"no untrusted prefix", "x\n" + sig + "\ntrusted comment: t\n" + global, false},
        {"three lines", "untrusted comment: x\n" + sig + "\ntrusted comment: t\n", false},
        {"trailing blank line",
         "untrusted comment: x\n" + sig + "\ntrusted comment: t\n" + global + "\n\n", true},
        {"five lines", "untrusted comment: x\n" + sig + "\ntrusted comment: t\n" + global + "\nx\n",
         false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto signature = parse_signature_file(row.text);
        EXPECT_EQ(signature.has_value(), row.ok);
        if (!signature) {
            EXPECT_EQ(signature.error().kind, UpdateErrorKind::InvalidSignature);
        }
    }
    auto parsed = parse_signature_file(cases[0].text);
    ASSERT_TRUE(parsed);
    // The "trusted comment: " prefix is removed, leaving only the text after it.
    EXPECT_EQ(parsed->trusted_comment, "t");
    EXPECT_EQ(parsed->algorithm, SignatureAlgorithm::Prehashed);
    // Text that is not base64 fails with the same kind as a malformed signature file.
    EXPECT_EQ(decode_signature("not base64").error().kind, UpdateErrorKind::InvalidSignature);
}

TEST(MinisignParse, SignedVersionIsTheFirstVersionField) {
    struct Case {
        std::string_view comment;
        std::optional<std::string> version;
    };
    // Fields are split only at tabs, and the first field starting exactly with "version:" wins, so
    // "subversion:3" does not count. The value runs to the end of its field, spaces included, and
    // "version:" alone yields an empty string rather than no version.
    const Case cases[] = {
        {"timestamp:1\tfile:x.zip\tversion:0.3.1", "0.3.1"},
        {"version:1.0.0\tversion:2.0.0", "1.0.0"},
        {"timestamp:1 version:0.3.1", std::nullopt},
        {"timestamp:1\tfile:x.zip", std::nullopt},
        {"file:my version:0.3.1.zip\tversion:0.3.2", "0.3.2"},
        {"version:0.3.1 x", "0.3.1 x"},
        {"subversion:3", std::nullopt},
        {"version:", ""},
        {"", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.comment);
        EXPECT_EQ(signed_version(row.comment), row.version);
    }
}

}  // namespace
}  // namespace quorvanta::core::updates
