/*
 * Tests parse_version, format_version and the ordering of Version. Every valid text must format
 * back byte for byte, every near miss must be refused, and a fixed chain of versions must compare
 * exactly by its position. In that ordering, build metadata breaks ties that precedence leaves
 * equal, while compare_precedence ignores build metadata.
 */
#include <gtest/gtest.h>

#include <string_view>

#include <quorvanta/base/semver.hpp>

namespace quorvanta::base {
namespace {

// Parses a text that must be valid. On failure it marks the test failed and returns a default
// Version, so the caller can go on.
Version version(std::string_view text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Version{};
}

TEST(ParseVersion, AcceptsSemVerAndFormatsItBack) {
    // Core numbers must fit in 64 bits: 18446744073709551615 is accepted and one more is refused.
    // A numeric pre-release identifier has no such bound. Leading zeros are allowed in build
    // metadata ("+001") and in alphanumeric identifiers ("0A") but not in numeric pre-release
    // identifiers ("0123").
    const std::string_view valid[] = {
        "0.0.4",
        "1.2.3",
        "10.20.30",
        "1.1.2-prerelease+meta",
        "1.0.0-alpha.beta",
        "1.0.0-x.7.z.92",
        "1.0.0-0A.is.legal",
        "1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay",
        "1.2.3----RC-SNAPSHOT.12.9.1--.12+788",
        "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
        "1.0.0+001",
        "1.0.0-99999999999999999999999999",
        "18446744073709551615.0.0",
    };
    for (const std::string_view text : valid) {
        SCOPED_TRACE(text);
        const auto parsed = parse_version(text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(format_version(*parsed), text);
    }
    // Pre-release and build parts are split on dots into separate strings.
    const Version v = version("1.2.3-rc.1+b.7");
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.patch, 3u);
    EXPECT_EQ(v.pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(v.build, (std::vector<std::string>{"b", "7"}));
}

TEST(ParseVersion, RefusesNearMisses) {
    const std::string_view invalid[] = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "1..3",
        "01.1.1",
        "1.01.1",
        "1.1.01",
        "1.2.3-0123",
        "1.2.3-0123.0123",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-alpha..1",
        "1.2.3-alpha.",
        "1.1.2+.123",
        "1.2.3+a+b",
        "+invalid",
        "-invalid",
        "alpha",
        "1.2-SNAPSHOT",
        "v1.2.3",
        " 1.2.3",
        "1.2.3 ",
        "1.2.3-\xCE\xB1",
        "1.2.3-a_b",
        "18446744073709551616.0.0",
        "-1.0.0",
        "1.-2.3",
    };
    for (const std::string_view text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_version(text));
    }
}

TEST(VersionOrder, FollowsPrecedenceThenBuildMetadata) {
    // SemVer 2.0.0 §11, extended by versions that differ only in build metadata.
    const std::string_view chain[] = {
        "1.0.0-alpha", "1.0.0-alpha.1",    "1.0.0-alpha.beta",
        "1.0.0-beta",  "1.0.0-beta.2",     "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0-rc.1+build", "1.0.0",
        "1.0.0+0",     "1.0.0+1",          "1.0.0+01",
        "1.0.0+a",     "1.0.0+a.b",        "1.0.1",
        "1.2.0",       "1.10.0",           "2.0.0",
        "10.0.0",
    };
    // Every ordered pair is compared, each version with itself included, so <=> must match i <=> j
    // and == must hold only on the diagonal.
    for (std::size_t i = 0; i < std::size(chain); ++i) {
        for (std::size_t j = 0; j < std::size(chain); ++j) {
            SCOPED_TRACE(std::string(chain[i]) + " vs " + std::string(chain[j]));
            const Version a = version(chain[i]);
            const Version b = version(chain[j]);
            EXPECT_EQ(a <=> b, i <=> j);
            EXPECT_EQ(a == b, i == j);
        }
    }
    // compare_precedence ignores build metadata: +a and +b tie, and a pre-release with metadata
    // still ranks below its release.
    EXPECT_EQ(compare_precedence(version("1.0.0+a"), version("1.0.0+b")),
              std::strong_ordering::equal);
    EXPECT_EQ(compare_precedence(version("1.0.0-rc.1+z"), version("1.0.0")),
              std::strong_ordering::less);
    // Numeric identifiers beyond 64 bits still compare by numeric value: twenty nines rank below a
    // one followed by twenty zeros, although they would rank above it as text.
    EXPECT_LT(version("1.0.0-99999999999999999999"), version("1.0.0-100000000000000000000"));
}

}  // namespace
}  // namespace quorvanta::base
