/*
 * Checks how the installer command line is built for each install mode. Arguments are quoted the
 * way the Windows argv splitter reads them back. Executable installers get mode switches followed
 * by the app arguments. MSI packages are run through msiexec with properties that relaunch the
 * app, and target names are built for looking up the manifest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quorvanta/core/updates/installer.hpp>

namespace quorvanta::core::updates {
namespace {

using Strings = std::vector<std::string>;

TEST(InstallerParameters, QuotesLikeTheWindowsCommandLineSplitter) {
    struct Case {
        std::string_view argument;
        std::string_view quoted;
    };
    // An argument is quoted only when it is empty or holds a space, tab or quote. Backslashes are
    // doubled only where they would otherwise precede a quote: "C:\Program Files\" gets its final
    // backslash doubled before the closing quote, while "C:\dir\file" stays untouched. Shell
    // characters such as & are left as they are, because only argv splitting is modelled.
    const Case cases[] = {
        {"--minimized", "--minimized"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(C:\dir\file)", R"(C:\dir\file)"},
        {R"(a\"b)", R"("a\\\"b")"},
        {"quorvanta://auth?code=1&state=2", "quorvanta://auth?code=1&state=2"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.argument);
        EXPECT_EQ(quote_windows_argument(row.argument), row.quoted);
    }
}

TEST(InstallerParameters, ExecutableInstallerByMode) {
    const Strings args = {"--flag", "two words"};
    struct Case {
        InstallMode mode;
        Strings parameters;
    };
    // Passive and Quiet differ only in their first switch, and both add /R. BasicUi has neither.
    // /UPDATE and /ARGS are always present, and each app argument follows /ARGS, quoted on its
    // own.
    const Case cases[] = {
        {InstallMode::Passive, {"/P", "/UPDATE", "/R", "/ARGS", "--flag", "\"two words\""}},
        {InstallMode::Quiet, {"/S", "/UPDATE", "/R", "/ARGS", "--flag", "\"two words\""}},
        {InstallMode::BasicUi, {"/UPDATE", "/ARGS", "--flag", "\"two words\""}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(static_cast<int>(row.mode));
        EXPECT_EQ(executable_installer_parameters(row.mode, args), row.parameters);
    }
    // Extra parameters are appended after /ARGS unchanged and unquoted, even when there are no app
    // arguments.
    const Strings extra = {"/D=C:\\Apps"};
    EXPECT_EQ(executable_installer_parameters(InstallMode::Passive, {}, extra),
              (Strings{"/P", "/UPDATE", "/R", "/ARGS", "/D=C:\\Apps"}));
}

TEST(InstallerParameters, MsiPackageByMode) {
    const Strings args = {"--flag", "two words"};
    const std::string path = R"(C:\Users\A B\AppData\Local\Temp\.tmp-updater-x\Quorvanta.msi)";
    const std::string quoted_path = "\"" + path + "\"";
    // The app arguments are first joined as Windows arguments, giving --flag "two words". Each
    // quote is then doubled for the MSI property value and the whole value wrapped in quotes.
    const std::string launch = R"(LAUNCHAPPARGS="--flag ""two words""")";
    EXPECT_EQ(
        msi_installer_parameters(InstallMode::Passive, path, args),
        (Strings{"/i", quoted_path, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", launch}));
    const Strings quiet = msi_installer_parameters(InstallMode::Quiet, path, args);
    ASSERT_GT(quiet.size(), 2U);
    EXPECT_EQ(quiet[2], "/quiet");
    const Strings basic = msi_installer_parameters(InstallMode::BasicUi, path, args);
    ASSERT_GT(basic.size(), 2U);
    EXPECT_EQ(basic[2], "/qb+");
    // A path without spaces stays unquoted. Extra parameters go before the launch properties, and
    // no app arguments still yield an explicit empty LAUNCHAPPARGS value.
    EXPECT_EQ(msi_installer_parameters(InstallMode::Passive, "C:\\q.msi", {}, Strings{"X=1"}),
              (Strings{"/i", "C:\\q.msi", "/passive", "/promptrestart", "X=1", "AUTOLAUNCHAPP=True",
                       "LAUNCHAPPARGS=\"\""}));
    // Joining adds single spaces only: parts are expected to be quoted already.
    EXPECT_EQ(join_parameters(Strings{"/i", "\"a b\"", "/passive"}), "/i \"a b\" /passive");
}

TEST(InstallerParameters, MsiexecComesFromSystemRoot) {
    // A trailing backslash on the system root is not doubled. A missing or empty root falls back
    // to the bare program name, left for the system search path to resolve.
    EXPECT_EQ(msiexec_path(std::string_view("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msiexec_path(std::string_view("C:\\Windows\\")),
              "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
    EXPECT_EQ(msiexec_path(std::string_view("")), "msiexec.exe");
}

TEST(InstallerParameters, TargetNamesMostSpecificFirst) {
    EXPECT_EQ(update_target_names(k_windows_nsis_target),
              (Strings{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(update_target_names(k_linux_appimage_target),
              (Strings{"linux-x86_64-appimage", "linux-x86_64"}));
    // An unknown bundle adds no specific name, leaving only the generic operating-system and
    // architecture name.
    EXPECT_EQ(update_target_names(UpdateTarget{"windows", "x86_64", "unknown"}),
              (Strings{"windows-x86_64"}));
}

}  // namespace
}  // namespace quorvanta::core::updates
