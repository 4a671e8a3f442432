/*
 * Checks that a downloaded update package is accepted only after its minisign signature passes,
 * and that the installer is then taken out of it in the form the target expects. For the Windows
 * target the signed package is a zip whose entry comes back as the installer bytes. For the Linux
 * target the signed bytes are the AppImage itself. The AppImage tests check where a replacement is
 * staged: next to the running file. The file-name tests check how a version text becomes a local
 * installer name.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <quorvanta/core/updates/install_plan.hpp>
#include <quorvanta/test_support/minisign_tool.hpp>

namespace quorvanta::core::updates {
namespace {

using namespace std::literals;

// A zip archive with one entry, made by libzip.
std::string zip_with(const std::string& name, std::string_view content) {
    // The archive is built on disk because libzip writes to a path. The file is removed before
    // opening and again after reading, so only the returned bytes outlive the call.
    const std::string path = ::testing::TempDir() + "/quorvanta-install-plan-test.zip";
    std::filesystem::remove(path);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    // The last argument, 0, leaves the buffer owned by the caller. The buffer must stay valid
    // until zip_close writes the archive, and it does, because `content` outlives this function.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    EXPECT_EQ(zip_close(archive), 0);
    std::string bytes = test_support::read_text_file(path);
    std::filesystem::remove(path);
    return bytes;
}

// An empty subclass, so these tests get their own suite name while using MinisignTool's helpers:
// sign, public_key_file, to_base64 and bytes_of.
class PrepareUpdatePackage : public MinisignTool {};

// The default version 0.3.1 matches the `version:0.3.1` field signed below, so only the rows that
// sign another version trip the version check. The running version is fixed at 0.2.0.
UpdateRecord record_for(std::string signature, std::string version = "0.3.1") {
    UpdateRecord record;
    record.version = std::move(version);
    record.current_version = "0.2.0";
    record.signature = std::move(signature);
    return record;
}

TEST_F(PrepareUpdatePackage, VerifiesThenTakesTheInstallerOut) {
    const std::string key = to_base64(public_key_file("a"));
    const std::string exe = "MZ\x90\x00 the installer"s;
    const std::string appimage =
        "\x7F"
        "ELF\x02\x01\x01\x00"
        "AI\x02 the app"s;

    const std::string windows_zip = zip_with("Quorvanta_0.3.1_x64-setup.exe", exe);
    auto windows = prepare_update_package(
        record_for(to_base64(sign(windows_zip, "timestamp:1\tversion:0.3.1", false))), key,
        bytes_of(windows_zip), k_windows_nsis_target);
    ASSERT_TRUE(windows) << windows.error().message;
    EXPECT_EQ(windows->kind, InstallerKind::Executable);
    EXPECT_EQ(windows->bytes, bytes_of(exe));

    // This comment has no version field, and the package is still accepted because the version
    // check only compares a version that was actually signed.
    auto linux = prepare_update_package(record_for(to_base64(sign(appimage, "timestamp:1", true))),
                                        key, bytes_of(appimage), k_linux_appimage_target);
    ASSERT_TRUE(linux) << linux.error().message;
    EXPECT_EQ(linux->kind, InstallerKind::AppImage);

    // A good signature over a package that is no installer for this target.
    auto wrong_target =
        prepare_update_package(record_for(to_base64(sign(appimage, "timestamp:1", false))), key,
                               bytes_of(appimage), k_windows_nsis_target);
    // The signature and key pass here, so this refusal comes from the format check on the verified
    // bytes.
    ASSERT_FALSE(wrong_target);
    EXPECT_EQ(wrong_target.error().message, "invalid updater binary format");
}

TEST_F(PrepareUpdatePackage, RefusesBeforeLookingInside) {
    const std::string key = to_base64(public_key_file("a"));
    const std::string package = zip_with("setup.exe", "MZ installer");
    std::vector<std::uint8_t> changed = bytes_of(package);
    // Flips one bit at the middle of the archive. The zip structure may still be readable, but the
    // signed bytes no longer match.
    changed[changed.size() / 2] ^= 0x04;
    struct Case {
        const char* name;
        UpdateRecord record;
        std::vector<std::uint8_t> data;
        UpdateErrorKind kind;
    };
    // The package is a valid zip for this target. Every row must therefore fail with a
    // signature-stage kind, never a format error, which shows that verification runs before the
    // archive is opened.
    const Case cases[] = {
        {"changed byte", record_for(to_base64(sign(package, "version:0.3.1", false))), changed,
         UpdateErrorKind::SignatureMismatch},
        {"other key", record_for(to_base64(sign(package, "version:0.3.1", false, "b"))),
         bytes_of(package), UpdateErrorKind::KeyMismatch},
        {"signed for another version",
         record_for(to_base64(sign(package, "timestamp:1\tversion:0.3.0", true))),
         bytes_of(package), UpdateErrorKind::VersionMismatch},
        {"signature that is no minisign file", record_for(to_base64("hello")), bytes_of(package),
         UpdateErrorKind::InvalidSignature},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto prepared = prepare_update_package(row.record, key, row.data, k_windows_nsis_target);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().kind, row.kind);
    }
}

TEST(InstallPlan, AppImageIsReplacedBesideItself) {
    auto plan = plan_appimage_install("/home/u/Apps/Quorvanta-x86_64.AppImage"sv);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->target_path, "/home/u/Apps/Quorvanta-x86_64.AppImage");
    EXPECT_EQ(plan->directory, "/home/u/Apps");
    // The temporary directory sits in the same directory as the AppImage, and the six trailing X
    // characters form a template for a unique name.
    EXPECT_EQ(plan->temp_dir_template, "/home/u/Apps/.tmp-updater-XXXXXX");

    // At the root, the parent is "/" itself, not an empty string, so the template does not start
    // with a double slash.
    auto root = plan_appimage_install("/Quorvanta.AppImage"sv);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->directory, "/");
    EXPECT_EQ(root->temp_dir_template, "/.tmp-updater-XXXXXX");

    // Refused inputs: no path, an empty path, a bare name with no directory, and a path ending in
    // a separator, which names no file.
    for (std::optional<std::string_view> value :
         {std::optional<std::string_view>(), std::optional(""sv),
          std::optional("Quorvanta.AppImage"sv), std::optional("/home/u/Apps/"sv)}) {
        auto refused = plan_appimage_install(value);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, UpdateErrorKind::NotInstallable);
    }
}

TEST(InstallPlan, InstallerFileNameKeepsToSafeCharacters) {
    EXPECT_EQ(installer_file_name(InstallerKind::Executable, "0.3.1"), "Quorvanta-0.3.1.exe");
    EXPECT_EQ(installer_file_name(InstallerKind::Msi, "1.0.0-rc.1+b7"),
              "Quorvanta-1.0.0-rc.1+b7.msi");
    // Characters outside the allowed set become underscores, while dots, hyphens and plus signs
    // are kept. For example, "../../x" becomes ".._.._x", which cannot climb out of the download
    // directory.
    EXPECT_EQ(installer_file_name(InstallerKind::AppImage, "../../x"),
              "Quorvanta-.._.._x.AppImage");
}

}  // namespace
}  // namespace quorvanta::core::updates
