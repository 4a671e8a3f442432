/*
 * Tests the crypto helpers against fixed vectors: base64 in the standard and URL-safe alphabets
 * (encoding, round trip and refusal of malformed text), SHA-256 digests, and random filling from
 * several threads at once. Digests are compared as lowercase hex built by a local helper, and
 * base64 decode results are expected-style values whose error() gives the reason for a refusal.
 * The random test calls init_crypto before any fill_random_bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <quorvanta/base/crypto.hpp>

namespace quorvanta::base {
namespace {

// Each byte becomes two lowercase digits, high nibble first, so 0xBA gives "ba", the form the FIPS
// digest strings below use.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : bytes) {
        out += k_digits[byte >> 4];
        out += k_digits[byte & 0xF];
    }
    return out;
}

using namespace std::string_view_literals;

// Copies decoded bytes into a string so they compare directly with the string_view inputs.
std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// RFC 4648 §10.
TEST(Base64, EncodesTheRfcTestVectors) {
    struct Case {
        std::string_view input;
        std::string_view standard;
        std::string_view url;
    };
    // Standard form pads each group to four characters with '=', while the URL form drops padding:
    // "f" is "Zg==" against "Zg". Every row is checked in both directions for both alphabets.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        // The two alphabets differ in the last two characters.
        {"\xFB\xFF\xBF", "+/+/", "-_-_"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(base64_encode(row.input), row.standard);
        EXPECT_EQ(base64_url_encode(row.input), row.url);

        const auto standard = base64_decode(row.standard);
        ASSERT_TRUE(standard) << standard.error();
        EXPECT_EQ(text_of(*standard), row.input);
        const auto url = base64_url_decode(row.url);
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(text_of(*url), row.input);
    }
}

TEST(Base64, DecodeRefusesMalformedText) {
    // Each entry must be refused by base64_decode. The sv suffix keeps the embedded NUL in the
    // last entry; a plain literal would be cut at it.
    const std::string_view standard[] = {
        "Zg",         // padding missing
        "Zg=",        // padding short
        "Zg===",      // padding too long
        "Zm9v=",      // padding after a full group
        "Zh==",       // pad bits not zero
        "Zm8-",       // URL alphabet
        "Zm9v YmFy",  // white space
        "Zm9v\n",      "Zm=v", "====",
        "Zm9v\0AAA"sv,  // NUL inside
    };
    for (const std::string_view text : standard) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64_decode(text));
    }
    // The URL decoder refuses a lone character, any '=' padding, the standard alphabet's '/',
    // nonzero pad bits in "Zh" and white space.
    const std::string_view url[] = {"Z", "Zg==", "Zm8/", "Zh", "Zm9v Zg"};
    for (const std::string_view text : url) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64_url_decode(text));
    }
}

// FIPS 180-4 examples.
TEST(Sha256, MatchesKnownDigests) {
    struct Case {
        std::string_view input;
        std::string_view digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(hex(sha256_digest(row.input)), row.digest);
    }
    // The same 32-byte digest in the URL alphabet: 256 bits need 43 six-bit characters, with no
    // padding.
    EXPECT_EQ(base64_url_encode(sha256_digest("abc")),
              "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(FillRandomBytes, GivesFreshBytesOnEveryThread) {
    ASSERT_TRUE(init_crypto());
    std::vector<std::array<std::uint8_t, 32>> buffers(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own buffer, captured by reference; all are joined before the
    // buffers are read.
    for (auto& buffer : buffers) {
        threads.emplace_back([&buffer] { fill_random_bytes(buffer); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The set collapses equal buffers, so a size of 8 means no two threads got the same bytes.
    std::set<std::array<std::uint8_t, 32>> distinct(buffers.begin(), buffers.end());
    EXPECT_EQ(distinct.size(), buffers.size());
    EXPECT_FALSE(distinct.contains(std::array<std::uint8_t, 32>{}));
    // An empty span must be accepted as a request for zero bytes.
    fill_random_bytes({});
}

}  // namespace
}  // namespace quorvanta::base
