/*
 * Checks that script_hash turns script text into a quoted 'sha256-…' hash source, and that
 * normalize_line_endings turns CRLF and lone CR into LF first. The main script is compared against
 * an independent OpenSSL digest from test_files.hpp, so LF, CRLF and lone-CR copies must all share
 * one hash.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <quorvanta/ui/script_hash.hpp>

#include "test_files.hpp"

namespace quorvanta::ui {
namespace {

TEST(ScriptHash, MatchesTheHashSourceOfAKnownScript) {
    // The hash-source example that CSP Level 3 gives.
    EXPECT_EQ(script_hash("alert('Hello, world.');"),
              "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
    EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(ScriptHash, NormalizesLineEndings) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // For example, in "a\r\r\nb" the first CR is lone and becomes LF, and the CRLF then becomes
    // one LF, giving "a\n\nb". "a\n\rb" also gives two LFs, because a CR after an LF is lone.
    const Case cases[] = {
        {"", ""},           {"a\nb", "a\nb"},       {"a\r\nb", "a\nb"},
        {"a\rb", "a\nb"},   {"a\r\r\nb", "a\n\nb"}, {"a\n\rb", "a\n\nb"},
        {"\r\n\r", "\n\n"}, {"end\r", "end\n"},
    };
    for (const auto& row : cases) {
        // Labels any failure with the input row that caused it.
        SCOPED_TRACE(testing::PrintToString(std::string(row.input)));
        EXPECT_EQ(normalize_line_endings(row.input), row.expected);
    }
}

// Rebuilds LF-only text with each '\n' replaced by the given ending and copies every other
// character unchanged.
std::string with_line_ending(std::string_view lf_text, std::string_view ending) {
    std::string out;
    for (const char c : lf_text) {
        if (c == '\n') {
            out += ending;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

TEST(ScriptHash, IsTheSameForCrLfLoneCrAndLfCopiesOfTheMainScript) {
    // The file is normalised first so the LF copy holds no CR, whatever line endings the
    // checked-out file has.
    const std::string lf = normalize_line_endings(test::read_ui_file("app.js"));
    // Without a newline, all three copies would be identical and the test would prove nothing.
    ASSERT_NE(lf.find('\n'), std::string::npos);
    const std::string crlf = with_line_ending(lf, "\r\n");
    const std::string cr = with_line_ending(lf, "\r");

    const std::string expected = test::openssl_hash_source(lf);
    EXPECT_EQ(script_hash(lf), expected);
    EXPECT_EQ(script_hash(crlf), expected);
    EXPECT_EQ(script_hash(cr), expected);
    // Without the normalisation the copies would differ.
    EXPECT_NE(test::openssl_hash_source(crlf), expected);
}

}  // namespace
}  // namespace quorvanta::ui
