// The real program updating itself on the virtual desktop: AppImages stamped at test
// time from the built executable, a loopback update site serving a release signed with a
// throwaway minisign key, the dialogs and the menu bar driven with real key presses, and
// the restart into the replaced image.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <quorvanta/test_support/https_standin.hpp>
#include <quorvanta/test_support/minisign_tool.hpp>
#include <quorvanta/test_support/processes.hpp>

namespace quorvanta::app {
namespace {

namespace fs = std::filesystem;
namespace updates = core::updates;
using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::HttpsStandin;
using test_support::run_shell;
using test_support::StandinReply;
using test_support::wait_until;

const std::string k_manifest_path = "/desktop-releases/latest.json";
const std::string k_package_path = "/desktop-releases/Quorvanta-0.3.0.AppImage";
const std::string k_offer_title = "Update available";
const std::string k_about_title = "About Quorvanta";
const std::string k_message_title = "Quorvanta";

// A type-2 AppImage as far as the updater and the kernel are concerned: the ELF image
// with the "AI\x02" mark in its identification padding, which the loader ignores.
std::string stamp_appimage(std::string elf) {
    if (elf.size() < 16 || !elf.starts_with("\177ELF")) {
        return {};
    }
    elf.replace(8, 3, "AI\x02", 3);
    return elf;
}

// The built program, without its debug information when the tool is there: the same
// code, in a file small enough to download, sign and copy quickly.
std::string program_bytes(const fs::path& scratch) {
    const std::string strip = QUORVANTA_STRIP;
    if (!strip.empty() &&
        run_shell(updates::shell_quote(strip) + " --strip-debug -o " +
                      updates::shell_quote(scratch.string()) + " " +
                      updates::shell_quote(QUORVANTA_PROGRAM) + " >/dev/null 2>&1",
                  60s)) {
        std::string bytes = test_support::read_text_file(scratch);
        fs::remove(scratch);
        return bytes;
    }
    return test_support::read_text_file(QUORVANTA_PROGRAM);
}

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

struct XWindow {
    std::string id;
    std::string name;
};

// The program's mapped top-level windows (there is no window manager: they are the
// root window's children).
std::vector<XWindow> visible_windows(pid_t pid) {
    std::vector<XWindow> windows;
    auto ids =
        run_shell("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    if (!ids) {
        return windows;
    }
    std::istringstream lines(*ids);
    std::string id;
    while (std::getline(lines, id)) {
        if (id.empty()) {
            continue;
        }
        auto name = run_shell("xdotool getwindowname " + id + " 2>/dev/null");
        if (!name) {
            continue;
        }
        if (!name->empty() && name->back() == '\n') {
            name->pop_back();
        }
        windows.push_back({id, *name});
    }
    return windows;
}

std::optional<XWindow> find_window(pid_t pid, const std::string& name,
                                   const std::set<std::string>& except = {}) {
    for (XWindow& window : visible_windows(pid)) {
        if (window.name == name && !except.contains(window.id)) {
            return window;
        }
    }
    return std::nullopt;
}

bool window_visible(pid_t pid, const std::string& id) {
    auto windows = visible_windows(pid);
    return std::any_of(windows.begin(), windows.end(),
                       [&](const XWindow& window) { return window.id == id; });
}

// Gives the window the X input focus and types `keys` (xdotool's key names) through the
// XTEST extension, as a keyboard would.
bool press_keys_in(const std::string& window, const std::string& keys) {
    if (!run_shell("timeout 5 xdotool windowfocus --sync " + window + " >/dev/null 2>&1")) {
        return false;
    }
    // GTK takes the focus change from its event queue before the keys.
    std::this_thread::sleep_for(300ms);
    return run_shell("xdotool key --delay 150 " + keys + " >/dev/null 2>&1").has_value();
}

class UpdatesInstallGui : public updates::MinisignTool {
  protected:
    void SetUp() override {
        updates::MinisignTool::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display: run inside tests/virtual-desktop.sh";
        }
        ASSERT_TRUE(run_shell("command -v xdotool >/dev/null")) << "xdotool is missing";
        auto started = HttpsStandin::start();
        ASSERT_TRUE(started) << started.error();
        m_standin = std::move(*started);

        char pattern[] = "/tmp/quorvanta-install-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The image alone in its folder, where the updater stages its files.
        m_image_dir = m_dir / "Applications";
        fs::create_directory(m_image_dir);
        m_image = m_image_dir / "Quorvanta.AppImage";
        m_installed = stamp_appimage(program_bytes(m_dir / "quorvanta"));
        ASSERT_FALSE(m_installed.empty()) << QUORVANTA_PROGRAM << " is not an ELF file";
        updates::write_text(m_image, m_installed);
        fs::permissions(m_image, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        // The release differs from the running image by a few bytes after the ELF image.
        m_release = m_installed + "\nQuorvanta 0.3.0 test release\n";
    }

    void TearDown() override {
        if (m_program) {
            const pid_t pid = m_program->pid();
            std::optional<int> status = m_program->stop(10s);
            EXPECT_FALSE(m_program->killed()) << "SIGTERM did not end the program";
            if (status) {
                EXPECT_TRUE(*status == 128 + SIGTERM || *status == 0) << "status " << *status;
            }
            EXPECT_NE(::kill(pid, 0), 0) << "the program is still running";
            if (HasFailure()) {
                std::printf("--- the program's output ---\n%s--- end ---\n",
                            test_support::read_text_file(m_log).c_str());
            }
            m_program.reset();
        }
        if (m_standin) {
            m_standin->stop();
        }
        if (!m_dir.empty()) {
            std::error_code ignored;
            fs::remove_all(m_dir, ignored);
        }
    }

    // The update site's answers to the manifest requests in turn; the last one repeats.
    void serve_manifest(std::vector<StandinReply> replies) {
        m_standin->script_sequence("GET", k_manifest_path, std::move(replies));
    }

    // The manifest of the 0.3.0 release for this system, signed over m_release.
    StandinReply release_manifest() {
        std::string signature = updates::to_base64(
            sign(m_release, "timestamp:1765000000\tfile:Quorvanta-0.3.0.AppImage\tversion:0.3.0",
                 false));
        nlohmann::json manifest = {
            {"version", "0.3.0"},
            {"notes", "Test release"},
            {"platforms",
             {{"linux-x86_64-appimage",
               {{"url", "https://quorvanta.app" + k_package_path}, {"signature", signature}}}}}};
        return StandinReply::json(200, manifest.dump());
    }

    void serve_package(std::string bytes) {
        m_standin->script(
            "GET", k_package_path,
            StandinReply{200, {{"Content-Type", "application/octet-stream"}}, std::move(bytes)});
    }

    test_support::Environment program_environment() const {
        test_support::Environment environment = m_standin->client_environment();
        environment.emplace_back("APPIMAGE", m_image.string());
        environment.emplace_back("QUORVANTA_TEST_UPDATER_PUBKEY",
                                 updates::to_base64(public_key_file("a")));
        return environment;
    }

    void start_program() {
        m_log = m_dir / "program.log";
        auto started = ChildProcess::start({m_image.string()}, program_environment(), m_log);
        ASSERT_TRUE(started) << started.error();
        m_program.emplace(std::move(*started));
        ASSERT_TRUE(wait_until([&] { return main_window().has_value(); }, 30s)) << "no main window";
        m_main_window = main_window()->id;
    }

    // The first visible window that is none of the dialogs.
    std::optional<XWindow> main_window() const {
        for (XWindow& window : visible_windows(m_program->pid())) {
            if (window.name != k_offer_title && window.name != k_about_title) {
                return window;
            }
        }
        return std::nullopt;
    }

    std::size_t requests_for(const std::string& path) const {
        auto all = m_standin->requests();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const auto& request) { return request.path == path; }));
    }

    // Opens the About dialog from the menu bar. F10 selects the menu bar's first item; Left
    // wraps round to the last, "About". Shortly after start the menu now and then does not
    // reach the item: Escape closes a half-open menu, and the keys are pressed again.
    // Without this pause and the one in press_keys_in, an About dialog on a loaded machine
    // once closed without its check.
    void open_about_dialog() {
        std::this_thread::sleep_for(500ms);
        std::optional<XWindow> about;
        for (int attempt = 0; attempt < 6 && !about; ++attempt) {
            ASSERT_TRUE(press_keys_in(m_main_window, "Escape F10 Left Return"));
            wait_until(
                [&] { return (about = find_window(m_program->pid(), k_about_title)).has_value(); },
                3s);
        }
        ASSERT_TRUE(about) << "the menu bar did not open the About dialog";
    }

    // Waits for the dialog titled `title` (one that is not the main window) and answers
    // it with `key`, pressing again while it stays open.
    void answer_dialog(const std::string& title, const std::string& key) {
        std::optional<XWindow> dialog;
        ASSERT_TRUE(wait_until(
            [&] {
                return (dialog = find_window(m_program->pid(), title, {m_main_window})).has_value();
            },
            30s))
            << "no dialog \"" << title << "\"";
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(press_keys_in(dialog->id, key));
            if (wait_until([&] { return !window_visible(m_program->pid(), dialog->id); }, 5s)) {
                return;
            }
        }
        FAIL() << "the dialog \"" << title << "\" did not take " << key;
    }

    std::string directory_listing() const {
        std::string names;
        for (const auto& entry : fs::directory_iterator(m_image_dir)) {
            names += entry.path().filename().string() + " ";
        }
        return names;
    }

    std::unique_ptr<HttpsStandin> m_standin;
    std::optional<ChildProcess> m_program;
    fs::path m_dir;
    fs::path m_image_dir;
    fs::path m_image;
    fs::path m_log;
    std::string m_installed;
    std::string m_release;
    std::string m_main_window;
};

TEST_F(UpdatesInstallGui, AcceptedOfferReplacesTheImageAndTheProgramStartsAgainFromIt) {
    // The first start's check finds the release; the restarted program's finds nothing.
    serve_manifest({release_manifest(), StandinReply{204, {}, ""}});
    serve_package(m_release);
    ASSERT_NO_FATAL_FAILURE(start_program());
    const ino_t old_inode = inode_of(m_image);
    ASSERT_EQ(inode_of("/proc/" + std::to_string(m_program->pid()) + "/exe"), old_inode);

    ASSERT_NO_FATAL_FAILURE(answer_dialog(k_offer_title, "Return"));

    ASSERT_TRUE(wait_until([&] { return test_support::read_text_file(m_image) == m_release; }, 60s))
        << "the AppImage was not replaced by the release";
    EXPECT_NE(inode_of(m_image), old_inode) << "not replaced by a rename";
    EXPECT_NE(fs::status(m_image).permissions() & fs::perms::owner_exec, fs::perms::none);
    // exec keeps the process id: the process now runs the new file.
    const fs::path exe = "/proc/" + std::to_string(m_program->pid()) + "/exe";
    ASSERT_TRUE(wait_until([&] { return inode_of(exe) == inode_of(m_image); }, 30s))
        << "the program did not start again from the new image";
    EXPECT_TRUE(m_program->running());
    // The restarted program makes its own start-up check and opens its main window.
    EXPECT_TRUE(wait_until([&] { return requests_for(k_manifest_path) >= 2; }, 30s));
    EXPECT_TRUE(wait_until([&] { return main_window().has_value(); }, 30s));
    EXPECT_EQ(requests_for(k_package_path), 1u);
    for (const auto& request : m_standin->requests()) {
        if (request.path == k_manifest_path || request.path == k_package_path) {
            SCOPED_TRACE(request.path);
            EXPECT_EQ(request.header("Host"), "quorvanta.app");  // the release endpoint
            EXPECT_EQ(request.header("User-Agent"), "Quorvanta-Updater/0.2.0");
        }
    }
    EXPECT_EQ(directory_listing(), "Quorvanta.AppImage ") << "the .tmp-updater- folder was left";
    EXPECT_FALSE(find_window(m_program->pid(), k_offer_title)) << "the same release offered again";

    // The restarted program is the running instance: a further start hands over and ends.
    auto second =
        ChildProcess::start({m_image.string()}, program_environment(), m_dir / "second.log");
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(wait_until([&] { return !second->running(); }, 10s))
        << "a second start kept running beside the restarted program";
    std::optional<int> status = second->stop();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(m_program->running());
}

TEST_F(UpdatesInstallGui, PackageFailingItsSignatureLeavesTheImageAndTheProgramAlone) {
    serve_manifest({release_manifest()});
    std::string tampered = m_release;
    tampered.back() ^= 0x01;
    serve_package(tampered);
    ASSERT_NO_FATAL_FAILURE(start_program());
    const ino_t old_inode = inode_of(m_image);

    ASSERT_NO_FATAL_FAILURE(answer_dialog(k_offer_title, "Return"));
    // The failure is reported and answered like any message.
    ASSERT_NO_FATAL_FAILURE(answer_dialog(k_message_title, "Return"));

    EXPECT_EQ(requests_for(k_package_path), 1u);
    EXPECT_NE(test_support::read_text_file(m_log).find("update install failed: "),
              std::string::npos);
    EXPECT_TRUE(test_support::read_text_file(m_image) == m_installed) << "the AppImage was changed";
    EXPECT_EQ(inode_of(m_image), old_inode);
    EXPECT_EQ(directory_listing(), "Quorvanta.AppImage ");
    EXPECT_TRUE(m_program->running());
    EXPECT_EQ(inode_of("/proc/" + std::to_string(m_program->pid()) + "/exe"), old_inode)
        << "the program started again";
    EXPECT_TRUE(window_visible(m_program->pid(), m_main_window));
}

TEST_F(UpdatesInstallGui, AboutFromTheMenuBarChecksAndTheOfferCanBeDeclined) {
    // Nothing at start; the About dialog's check then finds the release; the next one
    // finds nothing newer.
    serve_manifest({StandinReply{204, {}, ""}, release_manifest(), StandinReply{204, {}, ""}});
    serve_package(m_release);
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(wait_until([&] { return requests_for(k_manifest_path) >= 1; }, 30s))
        << "no start-up check";

    ASSERT_NO_FATAL_FAILURE(open_about_dialog());
    ASSERT_NO_FATAL_FAILURE(answer_dialog(k_about_title, "Return"));  // "Check for updates"

    ASSERT_NO_FATAL_FAILURE(answer_dialog(k_offer_title, "Escape"));  // closed: the same as "Later"
    EXPECT_EQ(requests_for(k_manifest_path), 2u);
    // Another check after it: an install the closed offer had started would have asked
    // for the package before this check's answer, or made the check wait for it.
    ASSERT_NO_FATAL_FAILURE(open_about_dialog());
    ASSERT_NO_FATAL_FAILURE(answer_dialog(k_about_title, "Return"));
    ASSERT_NO_FATAL_FAILURE(answer_dialog(k_message_title, "Return"));  // the latest version
    EXPECT_EQ(requests_for(k_manifest_path), 3u);
    EXPECT_EQ(requests_for(k_package_path), 0u);
    EXPECT_TRUE(test_support::read_text_file(m_image) == m_installed);
    EXPECT_TRUE(m_program->running());
}

}  // namespace
}  // namespace quorvanta::app
