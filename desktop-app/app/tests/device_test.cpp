/*
 * Tests the labels derived from the device name, the operating system description and the app
 * version. device_label trims white space, falls back to a fixed name for a missing, blank or
 * invalid UTF-8 name, and cuts to 100 characters; os_label picks its text by OS type and Windows
 * build, repairing invalid bytes before cutting; app_version_label cuts the version text to 20
 * characters. Each test walks a table of inputs and expected labels.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <quorvanta/app/device.hpp>
#include <quorvanta/base/semver.hpp>

namespace quorvanta::app {
namespace {

using platform::OsDescription;
using platform::OsType;
using platform::OsVersion;

TEST(DeviceLabel, TrimsCutsAndFallsBack) {
    const std::string hundred(100, 'a');
    // 99 ASCII letters, then a character outside the Basic Multilingual Plane.
    const std::string astral = std::string(99, 'b') + "\xF0\x9F\x9A\x93" + "tail";
    struct Case {
        std::optional<std::string> name;
        std::string expected;
    };
    // Cuts count characters, not bytes: the astral case keeps 99 letters plus the whole four-byte
    // character as the 100th and drops the rest.
    const Case cases[] = {
        {"FRONT-DESK", "FRONT-DESK"},
        {"  dispatch-1 \t\n", "dispatch-1"},
        {"\xE3\x80\x80ideo\xE3\x80\x80", "ideo"},  // U+3000 is white space too
        {"   ", "Windows PC"},
        {"", "Windows PC"},
        {std::nullopt, "Windows PC"},
        {"bad\xFFname", "Windows PC"},  // one invalid byte discards the whole name
        {hundred + "overflow", hundred},
        {astral, std::string(99, 'b') + "\xF0\x9F\x9A\x93"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name.value_or("<none>"));
        EXPECT_EQ(device_label(row.name), row.expected);
    }
}

// Builds a Windows description whose version text and parsed version agree.
OsDescription windows(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
    OsDescription description;
    description.type = OsType::Windows;
    description.type_name = "Windows";
    description.version_text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
    description.version = OsVersion{major, minor, build};
    return description;
}

TEST(OsLabel, ChoosesByTypeAndBuild) {
    OsDescription unknown;
    OsDescription no_version;
    no_version.type = OsType::Windows;
    no_version.type_name = "Windows";
    OsDescription debian;
    debian.type = OsType::Linux;
    debian.type_name = "Debian GNU/Linux";
    debian.version_text = "12";
    debian.version = OsVersion{12, 0, 0};
    OsDescription long_name = debian;
    long_name.type_name = std::string(120, 'x');
    // os-release written in Latin-1: the bytes are no UTF-8.
    OsDescription latin1 = debian;
    latin1.type_name = "Caf\xE9 Linux";
    OsDescription latin1_at_cut = debian;
    latin1_at_cut.type_name = std::string(99, 'x') + "\xE9\xE2\x82" + "tail";

    struct Case {
        const char* label;
        OsDescription description;
        std::string expected;
    };
    // Windows 10.0 builds below 22000 read Windows 10 and from 22000 up Windows 11; other Windows
    // versions show their version text, a missing version leaves the type name alone, an unknown
    // type gives lowercase "windows", and Linux joins type name and version text.
    const Case cases[] = {
        {"unknown type", unknown, "windows"},
        {"build 21999", windows(10, 0, 21999), "Windows 10"},
        {"build 22000", windows(10, 0, 22000), "Windows 11"},
        {"build 26100", windows(10, 0, 26100), "Windows 11"},
        {"8.1", windows(6, 3, 9600), "Windows 6.3.9600"},
        {"no version", no_version, "Windows"},
        {"linux", debian, "Debian GNU/Linux 12"},
        {"long", long_name, std::string(100, 'x')},
        {"latin-1", latin1, "Caf\xEF\xBF\xBD Linux 12"},
        // Repaired before the cut: the 100th character is U+FFFD.
        {"latin-1 at the cut", latin1_at_cut, std::string(99, 'x') + "\xEF\xBF\xBD"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(os_label(row.description), row.expected);
    }
}

TEST(AppVersionLabel, FormatsAndCutsToTwentyCharacters) {
    struct Case {
        std::string version;
        std::string expected;
    };
    // The cut is plain: "1.4.2-beta.3+build.77" has 21 characters and loses its last digit.
    const Case cases[] = {
        {"0.2.0", "0.2.0"},
        {"1.4.2-beta.3+build.77", "1.4.2-beta.3+build.7"},
        {"10.20.30-averyveryverylongprerelease", "10.20.30-averyveryve"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.version);
        // The label is formed from the parsed version, so build metadata survives parsing and is
        // part of the text.
        auto version = base::parse_version(row.version);
        ASSERT_TRUE(version);
        EXPECT_EQ(app_version_label(*version), row.expected);
    }
}

}  // namespace
}  // namespace quorvanta::app
