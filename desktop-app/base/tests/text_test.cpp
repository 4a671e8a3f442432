/*
 * Tests the text helpers of quorvanta::base that deal with Unicode white space, character
 * counting, UTF-8 decoding and ASCII case. Each test runs a table of inputs whose bytes are chosen
 * to sit on a boundary: an ill-formed sequence, a surrogate, an overlong form or a neighbour of
 * the letter ranges. Decoding, validation, re-encoding and repair are checked together, so the
 * four functions must agree on where each maximal ill-formed subpart begins and ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <quorvanta/base/text.hpp>

namespace quorvanta::base {
namespace {

using namespace std::string_view_literals;

TEST(TrimText, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // Trimming stops at the first byte that is not part of a white-space character. In "\xC2 ",
    // the trailing space is removed but the lone lead byte stays. " \xC2\xA0" is a space followed
    // by a complete no-break space, so it trims to empty.
    const Case cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"  abc  ", "abc"},
        {"a b", "a b"},
        {"\u00A0abc\u3000", "abc"},
        {"\u0085x\u2029", "x"},
        {"\u1680\u2000\u200A\u2028\u202F\u205Fx", "x"},
        // Not White_Space: zero width space, Mongolian vowel separator, BOM.
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        {"\u180Ex", "\u180Ex"},
        {"\uFEFFx", "\uFEFFx"},
        // An ill-formed byte is no white space and stays.
        {" \xFF ", "\xFF"},
        {"\xC2 ", "\xC2"},
        {" \xC2\xA0", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(trim_text(row.input), row.expected);
    }
}

TEST(TruncateChars, CountsScalarValuesAndNeverSplitsOne) {
    struct Case {
        std::string_view input;
        std::size_t count;
        std::string_view expected;
    };
    // A truncated prefix such as \xF0\x9F\x98 is one maximal subpart and counts as one character.
    // \xC0 can begin no valid sequence, so \xC0\x80 counts as two.
    const Case cases[] = {
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 80, "abc"},
        {"h\u00E9llo", 2, "h\u00E9"},
        {"a\U0001F600b", 1, "a"},
        {"a\U0001F600b", 2, "a\U0001F600"},
        {"\u20AC\u20AC", 1, "\u20AC"},
        // Each maximal ill-formed subpart counts as one character.
        {"\xF0\x9F\x98x", 1, "\xF0\x9F\x98"},
        {"\xC0\x80x", 1, "\xC0"},
        {"\xC0\x80x", 2, "\xC0\x80"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(truncate_chars(row.input, row.count), row.expected);
    }
    // 'a', the emoji and é take 7 bytes (1 + 4 + 2) but count as 3.
    EXPECT_EQ(count_chars("a\U0001F600\u00E9"), 3u);
}

TEST(DecodeUtf8, ReplacesEachMaximalSubpartOnce) {
    struct Case {
        std::string_view input;
        std::u32string_view expected;
        bool valid;
    };
    // The sv literals keep the embedded NUL, which decodes as an ordinary character. The last two
    // rows are the last value below the surrogates and the first private-use value, both valid.
    const Case cases[] = {
        {"", U"", true},
        {"a\0b"sv, U"a\0b"sv, true},
        {"\u00E9\u20AC\U0010FFFF", U"\u00E9\u20AC\U0010FFFF", true},
        {"\x80", U"\uFFFD", false},
        {"\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},
        // Truncated sequences: one replacement for the whole prefix.
        {"\xF0\x9F\x98", U"\uFFFD", false},
        {"\xE2\x82"
         "A",
         U"\uFFFDA", false},
        // Overlong forms, surrogates and values past U+10FFFF: every byte replaced.
        {"\xC0\x80", U"\uFFFD\uFFFD", false},
        {"\xC1\xBF", U"\uFFFD\uFFFD", false},
        {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD", false},
        {"\xF0\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"\xF5\x80", U"\uFFFD\uFFFD", false},
        {"\xED\x9F\xBF", U"\uD7FF", true},
        {"\xEE\x80\x80", U"\uE000", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(decode_utf8(row.input), row.expected);
        EXPECT_EQ(is_valid_utf8(row.input), row.valid);
        std::string encoded;
        for (const char32_t c : row.expected) {
            append_utf8(encoded, c);
        }
        // to_valid_utf8 must equal the decoded sequence encoded again, so repair and decoding
        // replace exactly the same spans.
        EXPECT_EQ(to_valid_utf8(row.input), encoded);
    }
}

// Surrogates and values above 0x10FFFF are not scalar values, so each is written as U+FFFD.
TEST(AppendUtf8, WritesReplacementForNonScalarValues) {
    std::string out;
    append_utf8(out, 0xD800);
    append_utf8(out, 0x110000);
    append_utf8(out, U'\U0001F600');
    EXPECT_EQ(out, "\uFFFD\uFFFD\U0001F600");
}

// The untouched characters '@', '[', '`' and '{' sit right next to the ASCII letter ranges.
// Non-ASCII letters keep all their bytes.
TEST(AsciiCase, ChangesOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("QuOrVaNtA-\u00C4Z@["), "quorvanta-\u00C4z@[");
    EXPECT_EQ(ascii_upper("auth_\u00E4z`{"), "AUTH_\u00E4Z`{");

    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // "@" and "`" differ by the same bit as a letter pair but are not letters, so they stay
    // unequal. Texts of different lengths are never equal.
    const Case cases[] = {
        {"quorvanta", "QUORVANTA", true}, {"Auth", "aUTH", true},  {"", "", true},
        {"auth", "auth ", false},         {"auth", "autg", false}, {"@", "`", false},
        {"k", "\u212A", false},  // Kelvin sign folds to k only under Unicode rules
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.a) + " / " + std::string(row.b));
        EXPECT_EQ(ascii_equals_ignore_case(row.a, row.b), row.equal);
    }
}

}  // namespace
}  // namespace quorvanta::base
