// Operating-system description from os-release, version numbers and the label text.

#include <gtest/gtest.h>

#include <quorvanta/platform/system_facts.hpp>

namespace quorvanta::platform {
namespace {

TEST(OsRelease, TakesNameAndVersionIdWithShellQuoting) {
    struct Case {
        std::string_view file;
        std::string_view type_name;
        std::optional<std::string> version_text;
        std::optional<OsVersion> version;
    };
    // The rows cover double and single quotes, backslash escapes inside double quotes, comments,
    // blank lines, surrounding spaces and CRLF endings. A file with no NAME, empty ones included,
    // falls back to "Linux", an empty VERSION_ID counts as none, and a non-numeric VERSION_ID such
    // as "rolling" keeps its text with no parsed version.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\nID=debian\n",
         "Debian GNU/Linux", "12", OsVersion{12, 0, 0}},
        {"NAME=Fedora\nVERSION_ID=39\n", "Fedora", "39", OsVersion{39, 0, 0}},
        {"NAME='Ubuntu'\nVERSION_ID='22.04'\n", "Ubuntu", "22.04", OsVersion{22, 4, 0}},
        {"# comment\n\n  NAME=\"Say \\\"hi\\\"\"  \n", "Say \"hi\"", std::nullopt, std::nullopt},
        {"NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux", std::nullopt, std::nullopt},
        {"VERSION_ID=\"\"\n", "Linux", std::nullopt, std::nullopt},
        {"", "Linux", std::nullopt, std::nullopt},
        {"NAME=Alpine\r\nVERSION_ID=3.19.1\r\n", "Alpine", "3.19.1", OsVersion{3, 19, 1}},
        {"NAME=Gentoo\nVERSION_ID=rolling\n", "Gentoo", "rolling", std::nullopt},
    };
    for (const auto& row : cases) {
        // SCOPED_TRACE adds the row's file text to every failure reported in this iteration.
        SCOPED_TRACE(row.file);
        const OsDescription description = os_description_from_os_release(row.file);
        EXPECT_EQ(description.type, OsType::Linux);
        EXPECT_EQ(description.type_name, row.type_name);
        EXPECT_EQ(description.version_text, row.version_text);
        EXPECT_EQ(description.version, row.version);
    }
}

TEST(OsVersion, ParsesUpToThreeNumbersAndStopsAtATail) {
    struct Case {
        std::string_view text;
        std::optional<OsVersion> version;
    };
    // Missing parts become zero ("12" gives 12.0.0, "7." gives 7.0.0), and a fourth number or a
    // "-18-amd64" tail is ignored. Empty text, a leading letter or an eleven-digit number give no
    // version.
    const Case cases[] = {
        {"10.0.22631", OsVersion{10, 0, 22631}},
        {"6.3.9600", OsVersion{6, 3, 9600}},
        {"6.1.0-18-amd64", OsVersion{6, 1, 0}},
        {"12", OsVersion{12, 0, 0}},
        {"1.2.3.4", OsVersion{1, 2, 3}},
        {"7.", OsVersion{7, 0, 0}},
        {"", std::nullopt},
        {"v10", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_os_version(row.text), row.version);
    }
}

TEST(OsDescriptionText, IsTheTypeNameWithTheVersionWhenKnown) {
    // Debian's version 12.0.0 with text "12" prints as "Debian GNU/Linux 12", with no zero parts
    // added; with no version the type name stands alone.
    EXPECT_EQ(os_description_text({OsType::Windows, "Windows", "6.3.9600", OsVersion{6, 3, 9600}}),
              "Windows 6.3.9600");
    EXPECT_EQ(os_description_text({OsType::Windows, "Windows", std::nullopt, std::nullopt}),
              "Windows");
    EXPECT_EQ(os_description_text({OsType::Linux, "Debian GNU/Linux", "12", OsVersion{12, 0, 0}}),
              "Debian GNU/Linux 12");
}

}  // namespace
}  // namespace quorvanta::platform
