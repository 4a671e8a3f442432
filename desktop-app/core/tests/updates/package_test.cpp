/*
 * Checks how update packages become the installer to run. recognise_installer classifies raw bytes
 * by their leading content, extract_windows_installer accepts a bare installer or takes one out of
 * a zip archive, and extract_linux_appimage does the same for an AppImage. Zip inputs are built at
 * run time with libzip through make_zip, so each case feeds real archive bytes to the extractors.
 * Refusals are checked by UpdateErrorKind and, for two inputs, by their exact message text.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <quorvanta/core/updates/package.hpp>
#include <quorvanta/test_support/files.hpp>

namespace quorvanta::core::updates {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each char of the view into one byte; the sv literals below keep their embedded zero
// bytes, which a plain C string would cut off at the first zero.
Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

using namespace std::string_view_literals;

// Each value is a leading signature followed by a short text tail, and the tests compare extracted
// bytes against these exact values.
const Bytes k_exe = bytes_of("MZ\x90\x00\x03 installer"sv);
const Bytes k_msi = bytes_of("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi"sv);
// Split into adjacent literals wherever a hex escape is followed by a letter that is itself a hex
// digit (E after \x7F, A after \x00), since the escape would otherwise swallow that letter.
const Bytes k_appimage = bytes_of(
    "\x7F"
    "ELF\x02\x01\x01\x00"
    "AI\x02 app"sv);
// Same first eight bytes as k_appimage but zeros after them, so it is an ELF file that must not be
// taken for an AppImage.
const Bytes k_elf = bytes_of(
    "\x7F"
    "ELF\x02\x01\x01\x00\x00\x00\x00 bin"sv);

// A zip archive with the given entries, in order, made by libzip.
Bytes make_zip(const std::vector<std::pair<std::string, Bytes>>& entries) {
    // One fixed path under the gtest temp dir, removed before and after use, so each call starts
    // with no file; calls here run one after another, so reusing the path does not mix archives.
    std::string path = testing::TempDir() + "/quorvanta-package-test.zip";
    std::remove(path.c_str());
    int error = 0;
    // ZIP_TRUNCATE discards any archive left at the path, and libzip writes nothing to disk until
    // zip_close.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // EXPECT rather than ASSERT: ASSERT can only be used in a function returning void, so here a
    // failure is recorded and the function carries on.
    EXPECT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        // With freep 0 libzip reads straight from content's buffer without taking ownership, so
        // the entries must stay alive until zip_close, when the data is actually read.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // On success zip_file_add takes over the source, so it is not freed here; the flag marks
        // the entry name as UTF-8.
        EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    const std::string text = test_support::read_text_file(path);
    Bytes bytes(text.begin(), text.end());
    std::remove(path.c_str());
    return bytes;
}

// Expected kind for each raw input; signatures cut short, a plain ELF, HTML text and empty input
// all give nullopt.
TEST(UpdatePackage, RecognisesInstallersByContent) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<InstallerKind> kind;
    };
    const Case cases[] = {
        {"executable", k_exe, InstallerKind::Executable},
        {"msi", k_msi, InstallerKind::Msi},
        {"appimage", k_appimage, InstallerKind::AppImage},
        {"plain elf", k_elf, std::nullopt},
        {"half an MZ", bytes_of("M"), std::nullopt},
        {"compound file cut short", bytes_of("\xD0\xCF\x11\xE0\xA1\xB1\x1A"), std::nullopt},
        {"text", bytes_of("<html>not found</html>"), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(recognise_installer(row.bytes), row.kind);
    }
}

// The rows expect a bare installer to be returned as is and, from a zip, the first entry whose
// name ends in .exe or .msi, going by entry order; README.txt and setup.exe.sig are passed over.
TEST(UpdatePackage, WindowsPackageGivesTheInstaller) {
    struct Case {
        const char* name;
        Bytes package;
        std::optional<InstallerKind> kind;  // none: refused
        // Defaults let refused rows leave out the error kind when it is InvalidBinaryFormat, and
        // leave the expected content empty.
        UpdateErrorKind error = UpdateErrorKind::InvalidBinaryFormat;
        Bytes content = {};
    };
    const Case cases[] = {
        {"bare executable", k_exe, InstallerKind::Executable, {}, k_exe},
        {"bare msi", k_msi, InstallerKind::Msi, {}, k_msi},
        {"first installer entry of a zip",
         make_zip({{"README.txt", bytes_of("read me")},
                   {"bin/Quorvanta_0.3.0_x64-setup.exe", k_exe},
                   {"Quorvanta_0.3.0_x64.msi", k_msi}}),
         InstallerKind::Executable,
         {},
         k_exe},
        {"msi first in a zip",
         make_zip({{"a.msi", k_msi}, {"b.exe", k_exe}}),
         InstallerKind::Msi,
         {},
         k_msi},
        // The name decides inside an archive, not the content.
        {"zip entry named .exe",
         make_zip({{"setup.exe", bytes_of("anything")}}),
         InstallerKind::Executable,
         {},
         bytes_of("anything")},
        {"zip without installer",
         make_zip({{"notes.txt", bytes_of("x")}, {"setup.exe.sig", k_exe}}), std::nullopt,
         UpdateErrorKind::BinaryNotInArchive},
        // libzip writes no file for an archive without entries: the end record alone.
        {"empty zip", bytes_of("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv), std::nullopt,
         UpdateErrorKind::BinaryNotInArchive},
        {"damaged zip", bytes_of("PK\x03\x04 garbage that is no archive"), std::nullopt},
        {"appimage is not a windows installer", k_appimage, std::nullopt},
        {"text", bytes_of("<html>"), std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto installer = extract_windows_installer(row.package);
        // ASSERT ends the test on a mismatch, before *row.kind or error() could be used on the
        // wrong alternative.
        ASSERT_EQ(installer.has_value(), row.kind.has_value());
        if (installer) {
            EXPECT_EQ(installer->kind, *row.kind);
            EXPECT_EQ(installer->bytes, row.content);
        } else {
            EXPECT_EQ(installer.error().kind, row.error);
        }
    }
    // Both error kinds carry fixed messages, checked once each: a one-byte input and a zip whose
    // only entry is a text file.
    EXPECT_EQ(extract_windows_installer(bytes_of("x")).error().message,
              "invalid updater binary format");
    EXPECT_EQ(extract_windows_installer(make_zip({{"a.txt", {}}})).error().message,
              "binary for the current target not found in the archive");
}

// Like the Windows extractor, this takes a bare AppImage or one found in a zip after skipping
// other entries, but the rows below also hold the chosen entry's content to the AppImage check.
TEST(UpdatePackage, LinuxPackageGivesTheAppImage) {
    auto bare = extract_linux_appimage(k_appimage);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->bytes, k_appimage);

    auto zipped = extract_linux_appimage(
        make_zip({{"setup.exe", k_exe}, {"Quorvanta-x86_64.AppImage", k_appimage}}));
    ASSERT_TRUE(zipped);
    EXPECT_EQ(zipped->bytes, k_appimage);

    // The file replaces the running program, so its content must be an AppImage too.
    EXPECT_EQ(extract_linux_appimage(make_zip({{"x.AppImage", k_elf}})).error().kind,
              UpdateErrorKind::InvalidBinaryFormat);
    // A zip with no AppImage-named entry gives BinaryNotInArchive, while bare input that is not an
    // AppImage (plain ELF or Windows executable) gives InvalidBinaryFormat.
    EXPECT_EQ(extract_linux_appimage(make_zip({{"x.exe", k_exe}})).error().kind,
              UpdateErrorKind::BinaryNotInArchive);
    EXPECT_EQ(extract_linux_appimage(k_elf).error().kind, UpdateErrorKind::InvalidBinaryFormat);
    EXPECT_EQ(extract_linux_appimage(k_exe).error().kind, UpdateErrorKind::InvalidBinaryFormat);
}

}  // namespace
}  // namespace quorvanta::core::updates
