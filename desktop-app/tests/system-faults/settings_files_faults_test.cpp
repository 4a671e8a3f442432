// The settings files under a configuration folder that cannot be written (read-only,
// full) and with contents a user or a crash may leave behind.

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/test_support/app/service_standin.hpp>
#include <quorvanta/test_support/app/test_app.hpp>
#include <quorvanta/test_support/time_factor.hpp>

namespace quorvanta::app {
namespace {

using test_support::read_text_file;
using testing::run_to_end;
using testing::TestApp;
using testing::write_file;

// Collects the entry names directly inside `folder` without recursing, so a test can show that
// nothing but the expected files is left beside them, such as a temporary file from a failed or
// raced write. A set makes the check independent of listing order.
std::set<std::string> folder_names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Turns accelerator text into the shortcut form that the in-memory shortcut service records, so
// expected registrations are built from the same parser the program uses.
platform::Shortcut shortcut(std::string_view accelerator) {
    return platform::parse_shortcut(accelerator).value();
}

// Mounts made by these tests live in a mount namespace of this process alone, so a test
// that dies leaves nothing mounted behind. Entered before any thread exists: mount
// namespaces belong to threads, and later threads inherit the creator's.
class MountNamespace : public ::testing::Environment {
  public:
    // Runs once before any test. unshare gives the process its own copy of the mount table, and
    // the recursive MS_PRIVATE remount of "/" stops mounts from propagating back to the host where
    // "/" is a shared mount. Without the second step a tmpfs could still appear outside the test.
    void SetUp() override {
        if (::unshare(CLONE_NEWNS) != 0) {
            s_reason = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            s_reason = std::string("mounts cannot be made private: ") + std::strerror(errno);
            return;
        }
        // Cleared only when both steps succeeded, so an empty reason is what lets
        // SKIP_WITHOUT_MOUNTS pass; the initial text keeps tests skipping if this SetUp never ran.
        s_reason.clear();
    }
    // Empty when tests may mount; otherwise why they cannot (not root, no CAP_SYS_ADMIN).
    static inline std::string s_reason = "not set up";
};
// The global initializer registers the environment before main runs, and gtest then owns the
// object and calls its SetUp ahead of every test.
[[maybe_unused]] ::testing::Environment* const k_mount_namespace =
    ::testing::AddGlobalTestEnvironment(new MountNamespace);

// A small tmpfs over `folder`, unmounted when the guard goes.
class TmpfsMount {
  public:
    // Mounts a tmpfs of `bytes` capacity over the folder, hiding what the folder held until the
    // guard unmounts it. On failure `m_mounted` stays false and `m_error` keeps the strerror text,
    // so callers must check mounted() before relying on the size limit.
    TmpfsMount(std::filesystem::path folder, std::size_t bytes) : m_folder(std::move(folder)) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!m_mounted) {
            m_error = std::strerror(errno);
        }
    }
    // Not copyable, so exactly one guard owns the mount and unmounts it once.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    // MNT_DETACH detaches the mount even while files on it are still open, so ending a test never
    // fails on a busy mount.
    ~TmpfsMount() {
        if (m_mounted) {
            ::umount2(m_folder.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    // Remounts in place with MS_RDONLY: existing files stay readable, and any later create, rename
    // or write on the mount fails. Returns false if the remount is refused.
    bool make_read_only() {
        return ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    std::filesystem::path m_folder;
    // True only after a successful mount; it gates the unmount in the destructor.
    bool m_mounted = false;
    std::string m_error;
};

// Expands to a bare `if` with GTEST_SKIP, so it must stand as a statement at the top of a test
// body, where the skip returns from the test.
#define SKIP_WITHOUT_MOUNTS()                                                                    \
    if (!MountNamespace::s_reason.empty()) {                                                     \
        GTEST_SKIP() << "needs root to mount a small file system: " << MountNamespace::s_reason; \
    }

// Builds settings large enough that a write in place which truncates first and then runs out of
// space would leave a visible fragment.
core::Settings big_settings() {
    // Well over one page of text: a write that truncates in place and then runs out of
    // room leaves part of it behind.
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    // Sixty communities with one status each; the key digit is i % 10, so i = 37 gives
    // "Ctrl+Alt+7" and ten communities share each digit.
    for (int i = 0; i < 60; ++i) {
        settings.statuses["community-" + std::to_string(i)] = {
            {"status-" + std::to_string(i), "Ctrl+Alt+" + std::to_string(i % 10)}};
    }
    return settings;
}

// --- a configuration folder that cannot be written

TEST(ConfigurationFolderFaults, AReadOnlyFolderReportsEveryWriteAndKeepsTheFiles) {
    SKIP_WITHOUT_MOUNTS();
    // The files are written before app.start(), so start-up reads what the test put there.
    TestApp app(false);
    // A 1 MiB file system over the configuration folder, made so it can be switched to read-only
    // once the files exist.
    TmpfsMount mount(app.config_folder(), 1 << 20);
    ASSERT_TRUE(mount.mounted()) << mount.error();
    core::Settings old;
    old.panic = "Ctrl+Alt+P";
    ASSERT_TRUE(write_settings_file(app.app(), old));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    // The exact bytes are kept to show later that no failed write touched the file.
    const std::string old_settings = read_text_file(app.config_folder() / "hotkeys.json");
    // From here every create, rename or write in the folder fails, while reads still work.
    ASSERT_TRUE(mount.make_read_only());

    app.start();
    // Start-up reads the old settings despite the read-only folder.
    EXPECT_EQ(app.hotkeys().settings.get(), old);
    core::Settings next;
    next.panic = "Ctrl+Alt+Q";
    // A save through the app reports the user-facing message, and the settings in force stay the
    // old ones.
    const auto saved = run_to_end(app.runtime, save_settings(app.app(), next));
    EXPECT_EQ(saved.dump(),
              R"({"ok":false,"errors":["The settings could not be saved on this computer."]})");
    EXPECT_EQ(app.hotkeys().settings.get(), old);
    // A direct community write fails with a non-empty error text rather than quietly doing
    // nothing.
    const auto community = write_community_file(app.app(), "xyz");
    ASSERT_FALSE(community);
    EXPECT_FALSE(community.error().empty());

    // Both files are byte-for-byte what they were before the folder became read-only.
    EXPECT_EQ(read_text_file(app.config_folder() / "hotkeys.json"), old_settings);
    EXPECT_EQ(read_text_file(app.config_folder() / "community.json"), R"({"community":"abc"})");
    EXPECT_EQ(read_community_file(app.app()), "abc");
}

TEST(ConfigurationFolderFaults, AFullFileSystemReportsTheWriteAndKeepsTheOldFileWhole) {
    SKIP_WITHOUT_MOUNTS();
    TestApp app(false);
    // Only 64 KiB, so the filler below can use up all of it.
    TmpfsMount mount(app.config_folder(), 64 * 1024);
    ASSERT_TRUE(mount.mounted()) << mount.error();
    core::Settings old;
    old.panic = "Ctrl+Alt+P";
    old.statuses["abc"] = {{"s1", "Ctrl+Alt+1"}};
    ASSERT_TRUE(write_settings_file(app.app(), old));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    const std::string old_settings = read_text_file(app.config_folder() / "hotkeys.json");

    // Fill what is left.
    {
        // Writes up to 64 blocks of 4096 bytes, which is four times the mount's size, and stops
        // once the stream fails on a full file system. Flushing each block makes the failure show
        // inside the loop rather than at close.
        std::ofstream filler(app.config_folder() / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler; ++i) {
            filler.write(block.data(), static_cast<std::streamsize>(block.size()));
            filler.flush();
        }
    }

    // Each write needs new blocks on a full file system, so all three fail, including the
    // three-byte slug.
    const auto settings_write = write_settings_file(app.app(), big_settings());
    EXPECT_FALSE(settings_write);
    const auto community_write = write_community_file(app.app(), std::string(6000, 'c'));
    EXPECT_FALSE(community_write);
    EXPECT_FALSE(write_community_file(app.app(), "xyz"));

    EXPECT_EQ(read_text_file(app.config_folder() / "hotkeys.json"), old_settings);
    EXPECT_EQ(read_text_file(app.config_folder() / "community.json"), R"({"community":"abc"})");
    // Failed writes leave no temporary file behind in the folder.
    EXPECT_EQ(folder_names(app.config_folder()),
              (std::set<std::string>{"community.json", "filler", "hotkeys.json"}));

    // The save reports it in its own words, and the settings in force stay as read.
    app.start();
    EXPECT_EQ(app.hotkeys().settings.get(), old);
    // The save fails through the app as well, and neither the settings in force nor the file on
    // disk change.
    const auto saved = run_to_end(app.runtime, save_settings(app.app(), big_settings()));
    EXPECT_EQ(saved["ok"], false);
    EXPECT_EQ(app.hotkeys().settings.get(), old);
    EXPECT_EQ(read_text_file(app.config_folder() / "hotkeys.json"), old_settings);

    // Room again: the next save goes through.
    std::filesystem::remove(app.config_folder() / "filler");
    // Removing the filler frees space, so the same writes now succeed and read back equal to what
    // was written.
    ASSERT_TRUE(write_settings_file(app.app(), big_settings()));
    EXPECT_EQ(read_settings_file(app.app()), big_settings());
    ASSERT_TRUE(write_community_file(app.app(), "xyz"));
    EXPECT_EQ(read_community_file(app.app()), "xyz");
}

// Something other than a regular file under a settings file's name (a folder, a named
// pipe, a terminal, itself or at the end of a link) reads as no file at once: a pipe or a
// terminal would block the read, at start-up on the event-loop thread, until someone
// writes. Writes refuse it and leave it as it is.
TEST(ConfigurationFolderFaults, WhatIsNoRegularFileReadsAsNothingAtOnceAndRefusesTheWrite) {
    // Each row puts something that is not a regular file under both settings file names, either
    // directly or behind a symbolic link.
    enum class Kind { Folder, Pipe, Terminal };
    struct Case {
        const char* name;
        Kind kind;
        bool by_link;
    };
    const Case cases[] = {
        {"folder", Kind::Folder, false},
        {"named pipe", Kind::Pipe, false},
        {"link to a named pipe", Kind::Pipe, true},
        {"link to a terminal (a device)", Kind::Terminal, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestApp app(false);
        const auto folder = app.config_folder();
        // A sibling folder holds the link targets, so the link rows keep the special files outside
        // the configuration folder.
        const auto other = folder.parent_path() / (folder.filename().string() + "-other");
        std::filesystem::create_directories(other);
        // What stands in for each file, and how a blocked reader is let go.
        std::vector<std::filesystem::path> things;
        // The default does nothing because a folder never blocks a read; the pipe and terminal
        // rows replace it below.
        std::function<void()> release = [] {};
        // One pseudo-terminal serves both names: both links point at its single slave device.
        int terminal = -1;
        for (const char* name : {"hotkeys.json", "community.json"}) {
            const auto path = folder / name;
            // For link rows the special file is made in the sibling folder, and the settings name
            // becomes a link to it.
            std::filesystem::path thing = row.by_link ? other / name : path;
            switch (row.kind) {
                case Kind::Folder:
                    std::filesystem::create_directories(thing / "inside");
                    break;
                case Kind::Pipe:
                    // A read of a fifo with no writer would block, which is the hazard this row
                    // checks.
                    ASSERT_EQ(::mkfifo(thing.c_str(), 0600), 0) << std::strerror(errno);
                    break;
                case Kind::Terminal:
                    // The master side is opened and prepared once. ptsname then gives the slave
                    // device path for both links, and GTEST_SKIP here ends the whole test when no
                    // pseudo-terminal can be had.
                    if (terminal < 0) {
                        terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
                        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
                            GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
                        }
                    }
                    thing = ::ptsname(terminal);
                    break;
            }
            // The link text is the special file's path, and it sits under the name the program
            // reads.
            if (row.by_link) {
                std::filesystem::create_symlink(thing, path);
            }
            things.push_back(thing);
        }
        if (row.kind == Kind::Pipe) {
            // A writer that comes and goes ends a blocked read with nothing read.
            release = [&] {
                for (const auto& pipe : things) {
                    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        ::close(fd);
                    }
                }
            };
        } else if (row.kind == Kind::Terminal) {
            // Closing the master hangs up the terminal, which ends a read blocked on the slave
            // side; the -1 stops a second close at the end of the row.
            release = [&] {
                ::close(terminal);
                terminal = -1;
            };
        }

        // The reads, a start-up and a save (which reads the community first), away from
        // this thread so that a blocked read shows.
        core::Settings settings;
        settings.panic = "Ctrl+Alt+P";
        // The reads, the start-up and the save run on their own thread, so a read that blocks
        // shows as a timeout instead of hanging the test. `seen` records each outcome, and the
        // expected text is "defaults, no community, started" followed by the failed save.
        auto reads = std::async(std::launch::async, [&] {
            std::string seen;
            seen += read_settings_file(app.app()) == core::Settings{} ? "defaults" : "settings";
            seen += read_community_file(app.app()) ? ", a community" : ", no community";
            app.start();
            seen += app.hotkeys().settings.get() == core::Settings{} ? ", started" : ", settings";
            seen += ", " + run_to_end(app.runtime, save_settings(app.app(), settings)).dump();
            return seen;
        });
        // After the scaled wait the test records a failure, then calls release every 100 ms so
        // each blocked read is freed in turn and the future can finish instead of blocking in its
        // destructor.
        if (reads.wait_for(test_support::scaled(std::chrono::seconds(20))) !=
            std::future_status::ready) {
            ADD_FAILURE() << "a read blocked";
            // Each blocked read in turn.
            while (reads.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                release();
            }
        }
        EXPECT_EQ(reads.get(),
                  "defaults, no community, started, "
                  R"({"ok":false,"errors":["The settings could not be saved on this computer."]})");

        // With a reader on each pipe, a pipe could be opened for writing: still refused.
        std::vector<int> readers;
        // The readers are opened without blocking, and while they are open a writer's O_WRONLY
        // open would succeed, so the refusal below must come from the file type and not from a
        // failed open.
        if (row.kind == Kind::Pipe) {
            for (const auto& pipe : things) {
                readers.push_back(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
                ASSERT_GE(readers.back(), 0) << std::strerror(errno);
            }
        }
        const auto settings_write = write_settings_file(app.app(), settings);
        ASSERT_FALSE(settings_write);
        // The refusal has to name the cause, "not a regular file".
        EXPECT_NE(settings_write.error().find("not a regular file"), std::string::npos)
            << settings_write.error();
        EXPECT_FALSE(write_community_file(app.app(), "abc"));
        for (const int reader : readers) {
            ::close(reader);
        }

        // Each is left as it was, and nothing beside it.
        for (const auto& thing : things) {
            // std::filesystem::status follows links, so for link rows this checks the target:
            // still a folder with its contents, a fifo or a character device.
            const auto status = std::filesystem::status(thing);
            EXPECT_TRUE(row.kind == Kind::Folder ? std::filesystem::is_directory(status) &&
                                                       std::filesystem::exists(thing / "inside")
                        : row.kind == Kind::Pipe ? std::filesystem::is_fifo(status)
                                                 : std::filesystem::is_character_file(status))
                << thing;
        }
        // Only the two names stay in the configuration folder, with no temporary file beside them.
        EXPECT_EQ(folder_names(folder), (std::set<std::string>{"community.json", "hotkeys.json"}));
        // For the terminal row the target is a device outside the sibling folder, so that folder
        // holds nothing to check.
        if (row.by_link && row.kind != Kind::Terminal) {
            EXPECT_EQ(folder_names(other),
                      (std::set<std::string>{"community.json", "hotkeys.json"}));
        }
        // The terminal is still open unless release already closed it and set it to -1.
        if (terminal >= 0) {
            ::close(terminal);
        }
        std::filesystem::remove_all(other);
    }
}

// Two community changes in quick succession write from two blocking threads at once, and
// the alert task may read meanwhile: a reader only ever sees one whole file or the other.
TEST(ConfigurationFolderFaults, WritesAtTheSameTimeNeverShowAReaderAPartialFile) {
    TestApp app(false);
    ASSERT_TRUE(write_community_file(app.app(), "first"));
    // `done` stops the reader once every writer has joined.
    std::atomic<bool> done = false;
    std::atomic<int> partial = 0;
    std::thread reader([&] {
        while (!done) {
            const auto slug = read_community_file(app.app());
            // Only the two whole contents can appear: five bytes ("first" or "short") or the
            // 4000-byte slug. A missing or unreadable file also counts as partial, because a
            // replacement must never leave the name absent.
            if (!slug || (slug->size() != 5 && slug->size() != 4000)) {
                ++partial;
            }
        }
    });
    std::vector<std::thread> writers;
    // Four writers, even ones writing "short" and odd ones 4000 'l' bytes, each 100 times, so 400
    // replacements race with each other and with the reader.
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 100; ++i) {
                (void)write_community_file(
                    app.app(), w % 2 == 0 ? std::string("short") : std::string(4000, 'l'));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    done = true;
    reader.join();
    EXPECT_EQ(partial.load(), 0);
    // After all the races only community.json is left: each writer's temporary file was either
    // renamed into place or removed.
    EXPECT_EQ(folder_names(app.config_folder()), std::set<std::string>{"community.json"});
}

// --- what the replacement of a file keeps

// fsync calls of this process, recorded while a test asks for them: the path each went
// to and what `watched` held at that moment.
struct SyncRecord {
    // The file or folder the descriptor referred to, read back through /proc; it stays empty if
    // that lookup failed.
    std::filesystem::path path;
    // The watched file's text at the moment of the call, which shows whether the rename had
    // already happened.
    std::string watched_text;
};
// Guards both globals, because fsync can be called from any thread.
std::mutex g_sync_mutex;
// Recording happens only while this holds a path; otherwise fsync just passes the call on.
std::optional<std::filesystem::path> g_sync_watched;
std::vector<SyncRecord> g_syncs;

}  // namespace
}  // namespace quorvanta::app

// A C-linkage fsync defined in the test binary takes the place of the C library's for calls made
// in this process, including those from the program's file writer. It records the call when asked
// to, then passes it on unchanged to the next definition, so the real sync still happens.
extern "C" int fsync(int fd) {
    using namespace quorvanta::app;
    {
        std::lock_guard lock(g_sync_mutex);
        if (g_sync_watched) {
            std::error_code error;
            // The readlink of the descriptor gives the file's path, or the folder's path for a
            // folder descriptor; the error is ignored and leaves the path empty.
            auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
            g_syncs.push_back({path, quorvanta::test_support::read_text_file(*g_sync_watched)});
        }
    }
    using Fsync = int (*)(int);
    // Looked up once; a function-local static is initialised once even when several threads call
    // at the same time.
    static const auto next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    return next(fd);
}

namespace quorvanta::app {
namespace {

// Uses lstat, so a link is not followed, and keeps the permission bits together with the setuid,
// setgid and sticky bits (07777).
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// An existing file's mode survives replacement whatever the umask is. A new file gets 0666 masked
// by the umask: 022 gives 0644 and 077 gives 0600.
TEST(SettingsFileReplacement, KeepsTheModeOfTheFileItReplaces) {
    struct Case {
        const char* name;
        std::optional<mode_t> existing;  // none: no file yet
        mode_t umask;
        mode_t expected;
    };
    const Case cases[] = {
        {"private", 0600, 022, 0600},
        {"group readable", 0640, 077, 0640},
        {"readable by all", 0644, 077, 0644},
        {"odd bits", 0751, 022, 0751},
        {"new file, umask 022", std::nullopt, 022, 0644},
        {"new file, umask 077", std::nullopt, 077, 0600},
    };
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TestApp app(false);
        const auto settings_path = app.config_folder() / "hotkeys.json";
        const auto community_path = app.config_folder() / "community.json";
        // Both files start out with the row's mode, so each write must carry it over to the new
        // file.
        if (row.existing) {
            for (const auto& path : {settings_path, community_path}) {
                write_file(path, "old");
                ASSERT_EQ(::chmod(path.c_str(), *row.existing), 0);
            }
        }
        // The umask is process-wide, so it is set only around the two writes and restored at once.
        const mode_t old_umask = ::umask(row.umask);
        const auto settings_write = write_settings_file(app.app(), settings);
        const auto community_write = write_community_file(app.app(), "abc");
        ::umask(old_umask);
        ASSERT_TRUE(settings_write) << settings_write.error();
        ASSERT_TRUE(community_write) << community_write.error();
        EXPECT_EQ(mode_of(settings_path), row.expected);
        EXPECT_EQ(mode_of(community_path), row.expected);
        EXPECT_EQ(read_settings_file(app.app()), settings);
        EXPECT_EQ(read_community_file(app.app()), "abc");
    }
}

TEST(SettingsFileReplacement, AWriteThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
    struct Case {
        const char* name;
        // Links made in the configuration folder, in order: name → link text, in which
        // "@" stands for the other folder's name and "^" for its full path.
        std::vector<std::pair<std::string, std::string>> links;
        std::string target;  // in the other folder
        bool target_exists;
    };
    const std::vector<Case> cases = {
        {"relative link to another folder",
         {{"hotkeys.json", "../@/hotkeys.json"}},
         "hotkeys.json",
         true},
        {"absolute link", {{"hotkeys.json", "^/real.json"}}, "real.json", true},
        {"chain of two links",
         {{"second", "../@/real.json"}, {"hotkeys.json", "second"}},
         "real.json",
         true},
        {"link to a file not made yet",
         {{"hotkeys.json", "../@/hotkeys.json"}},
         "hotkeys.json",
         false},
    };
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    // The exact text the target file must end up holding.
    const std::string text = core::settings_to_pretty_json(settings);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TestApp app(false);
        // The sibling folder is named "<config folder>-dotfiles", so a relative link can reach it
        // with "../".
        const std::string other_name = app.config_folder().filename().string() + "-dotfiles";
        const auto other = app.config_folder().parent_path() / other_name;
        std::filesystem::create_directories(other);
        const auto target = other / row.target;
        if (row.target_exists) {
            write_file(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        }
        std::set<std::string> links;
        // Bound by value, so the substitutions edit a copy. "../@/hotkeys.json" becomes
        // "../<config folder>-dotfiles/hotkeys.json", resolved from the configuration folder.
        for (auto [name, link] : row.links) {
            if (const auto at = link.find('@'); at != std::string::npos) {
                link.replace(at, 1, other_name);
            }
            if (const auto at = link.find('^'); at != std::string::npos) {
                link.replace(at, 1, other.string());
            }
            // The link text is stored verbatim. In the chain row, hotkeys.json points to "second",
            // which points into the sibling folder.
            std::filesystem::create_symlink(link, app.config_folder() / name);
            links.insert(name);
        }
        const auto written = write_settings_file(app.app(), settings);

        EXPECT_TRUE(written) << written.error();
        EXPECT_EQ(read_text_file(target), text);
        EXPECT_EQ(read_settings_file(app.app()), settings);
        // The name in the configuration folder is still a link: the write replaced the target, not
        // the link.
        EXPECT_TRUE(std::filesystem::is_symlink(app.config_folder() / "hotkeys.json"));
        if (row.target_exists) {
            // The target's 0600 survives its replacement.
            EXPECT_EQ(mode_of(target), 0600u);
        }
        // No temporary file is left in either folder.
        EXPECT_EQ(folder_names(app.config_folder()), links);
        EXPECT_EQ(folder_names(other), std::set<std::string>{row.target});
        std::filesystem::remove_all(other);
    }
}

// A link to itself never resolves. The kernel reports ELOOP, whose message "Too many levels of
// symbolic links" must reach the error, and the link is left alone with nothing made beside it.
TEST(SettingsFileReplacement, ALinkThatLeadsNowhereIsRefused) {
    TestApp app(false);
    std::filesystem::create_symlink("community.json", app.config_folder() / "community.json");
    const auto written = write_community_file(app.app(), "abc");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("Too many levels of symbolic links"), std::string::npos)
        << written.error();
    EXPECT_TRUE(std::filesystem::is_symlink(app.config_folder() / "community.json"));
    EXPECT_EQ(folder_names(app.config_folder()), std::set<std::string>{"community.json"});
}

// Runs `work` in a child process that has given up root for the user nobody, and gives
// the text it returned. The child makes file calls only and ends with _exit.
std::string run_as_nobody(const std::function<std::string()>& work) {
    // Looked up in the parent, before the fork, so the child only has to drop privileges.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        ADD_FAILURE() << "no user nobody";
        return {};
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The child sends its text back through this pipe.
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string output;
        // setgroups drops the supplementary groups and setgid comes before setuid, because once
        // setuid leaves root the process may no longer change its group. Any failure becomes the
        // returned text, which makes the caller's comparison fail.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            output = std::string("cannot become nobody: ") + std::strerror(errno);
        } else {
            output = work();
        }
        // Loops because a single pipe write may take only part of the text.
        std::string_view rest = output;
        while (!rest.empty()) {
            const ssize_t written = ::write(fds[1], rest.data(), rest.size());
            if (written <= 0) {
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    // Polls in one-second steps until a read returns zero (the child has closed its end) or an
    // error, or until 60 s have passed.
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else {
            ended = true;
        }
    }
    ::close(fds[0]);
    // A child still running at the deadline is killed so that waitpid below cannot hang.
    if (!ended) {
        ::kill(child, SIGKILL);
        ADD_FAILURE() << "the child did not finish within 60 s";
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that wrote its text but did not exit with status 0 still fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return output;
}

// A read-only file in a folder the user may write: replacing it would succeed, but the
// user may not write the file, so the write is refused as a write in place would be.
TEST(SettingsFileReplacement, AFileTheUserMayNotWriteIsRefusedAndKept) {
    // Root is needed both for chown and for the child to become nobody.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as the user nobody";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TestApp app(false);
    const auto folder = app.config_folder();
    core::Settings old;
    old.panic = "Ctrl+Alt+P";
    ASSERT_TRUE(write_settings_file(app.app(), old));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    const std::string old_settings = read_text_file(folder / "hotkeys.json");
    // The folder and both files belong to nobody, so nobody could make and rename a temporary file
    // here. Only the file's own mode (0444) stands in the way of the settings write.
    for (const auto& path : {folder, folder / "hotkeys.json", folder / "community.json"}) {
        ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    }
    ASSERT_EQ(::chmod((folder / "hotkeys.json").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((folder / "community.json").c_str(), 0644), 0);
    // Started as root in the parent; the child gets its own copy of the app at the fork.
    app.start();

    const std::string output = run_as_nobody([&] {
        std::string lines;
        core::Settings next;
        next.panic = "Ctrl+Alt+Q";
        // Expected: refused with "cannot write <path>: Permission denied", as a write in place
        // would be, while the community file, which nobody may write, is written.
        const auto written = write_settings_file(app.app(), next);
        lines += "settings: " + (written ? std::string("written") : written.error()) + "\n";
        lines += "save: " + run_to_end(app.runtime, save_settings(app.app(), next)).dump() + "\n";
        // The folder is the user's: a file they may write is written.
        const auto community = write_community_file(app.app(), "xyz");
        lines += "community: " + (community ? std::string("written") : community.error()) + "\n";
        return lines;
    });
    const std::string path = (folder / "hotkeys.json").string();
    EXPECT_EQ(output, "settings: cannot write " + path +
                          ": Permission denied\n"
                          "save: {\"ok\":false,\"errors\":[\"The settings could not be saved on "
                          "this computer.\"]}\n"
                          "community: written\n");
    EXPECT_EQ(read_text_file(folder / "hotkeys.json"), old_settings);
    EXPECT_EQ(mode_of(folder / "hotkeys.json"), 0444u);
    EXPECT_EQ(read_text_file(folder / "community.json"), R"({"community":"xyz"})");
    EXPECT_EQ(mode_of(folder / "community.json"), 0644u);
    EXPECT_EQ(folder_names(folder), (std::set<std::string>{"community.json", "hotkeys.json"}));
    // The parent's app is unchanged anyway: whatever the child did happened in its own copy of
    // memory.
    EXPECT_EQ(app.hotkeys().settings.get(), old);
}

// Files the user may write in a configuration folder they may not: no temporary file can
// be made beside them, so each is written in place. A file they may not write stays
// refused, and one that is not there cannot be made. Root may write any folder: as root
// the writes run in a child that has become the user nobody, the folder staying root's;
// as anyone else the folder's mode takes the write away.
TEST(SettingsFileReplacement, WritableFilesInAFolderTheUserMayNotWriteAreWrittenInPlace) {
    TestApp app(false);
    const auto folder = app.config_folder();
    const auto settings_path = folder / "hotkeys.json";
    const auto community_path = folder / "community.json";
    core::Settings old;
    old.panic = "Ctrl+Alt+P";
    ASSERT_TRUE(write_settings_file(app.app(), old));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    // Distinct modes, so a write in place is shown to keep each file's own mode.
    ASSERT_EQ(::chmod(settings_path.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(community_path.c_str(), 0600), 0);
    // As root the files go to nobody and the folder stays root's at 0755, so nobody may write the
    // files but not the folder. Otherwise the folder's 0555 closes it to the current user.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        for (const auto& path : {settings_path, community_path}) {
            ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    }
    app.start();

    core::Settings next;
    next.panic = "Ctrl+Alt+Q";
    next.statuses["abc"] = {{"s1", "Ctrl+Alt+1"}};
    // Runs the work as nobody in a child when the test runs as root, and directly otherwise.
    const auto as_user = [&](const std::function<std::string()>& work) {
        return as_root ? run_as_nobody(work) : work();
    };
    const auto outcome = [](const base::Result<void, std::string>& written) {
        return written ? std::string("written") : written.error();
    };
    const std::string output = as_user([&] {
        std::string lines;
        // The folder really is closed to this user.
        const auto probe = folder / "probe";
        // O_CREAT with O_EXCL proves the folder is closed; the expected line is "Permission
        // denied", so a made file would fail both this line and the folder listing.
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        lines += std::string("new file: ") + (fd < 0 ? std::strerror(errno) : "made") + "\n";
        // The save succeeds in place, and the settings in force become Ctrl+Alt+Q.
        lines += "save: " + run_to_end(app.runtime, save_settings(app.app(), next)).dump() + "\n";
        lines += "in force: " + app.hotkeys().settings.get().panic.value_or("none") + "\n";
        lines += "community: " + outcome(write_community_file(app.app(), "xyz")) + "\n";
        // Longer, then shorter than before: nothing of the old text is left at the end.
        lines +=
            "long community: " + outcome(write_community_file(app.app(), std::string(3000, 'c'))) +
            "\n";
        lines += "short community: " + outcome(write_community_file(app.app(), "ab"));
        lines += ", " + read_text_file(community_path) + "\n";
        ::chmod(settings_path.c_str(), 0440);
        lines += "read-only settings: " + outcome(write_settings_file(app.app(), old)) + "\n";
        return lines;
    });
    EXPECT_EQ(output,
              "new file: Permission denied\n"
              "save: {\"ok\":true,\"errors\":[]}\n"
              "in force: Ctrl+Alt+Q\n"
              "community: written\n"
              "long community: written\n"
              "short community: written, {\"community\":\"ab\"}\n"
              "read-only settings: cannot write " +
                  settings_path.string() + ": Permission denied\n");
    // The file holds the saved settings, and the in-place writes kept both files' modes.
    EXPECT_EQ(read_text_file(settings_path), core::settings_to_pretty_json(next));
    EXPECT_EQ(mode_of(settings_path), 0440u);
    EXPECT_EQ(mode_of(community_path), 0600u);
    EXPECT_EQ(folder_names(folder), (std::set<std::string>{"community.json", "hotkeys.json"}));

    // A file that is not there cannot be made.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    std::filesystem::remove(community_path);
    ASSERT_EQ(::chmod(folder.c_str(), as_root ? 0755 : 0555), 0);
    // A missing file cannot be written in place, so the writer goes the temporary-file way, and
    // creating "<path>.tmp-…" is refused.
    const std::string missing =
        as_user([&] { return outcome(write_community_file(app.app(), "abc")); });
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(missing.starts_with("cannot create " + community_path.string() + ".tmp-") &&
                missing.ends_with(": Permission denied"))
        << missing;
    EXPECT_EQ(folder_names(folder), std::set<std::string>{"hotkeys.json"});
}

TEST(SettingsFileReplacement, TheFileIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    TestApp app(false);
    const auto path = app.config_folder() / "hotkeys.json";
    // The file exists first, so there is an old text to compare against.
    ASSERT_TRUE(write_settings_file(app.app(), core::Settings{}));
    const std::string old_text = read_text_file(path);
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    {
        std::lock_guard lock(g_sync_mutex);
        g_syncs.clear();
        // Recording covers only this one write.
        g_sync_watched = path;
    }
    const auto written = write_settings_file(app.app(), settings);
    std::vector<SyncRecord> syncs;
    {
        std::lock_guard lock(g_sync_mutex);
        g_sync_watched.reset();
        syncs = std::move(g_syncs);
    }
    ASSERT_TRUE(written) << written.error();
    // Exactly two syncs, in this order. The first is the temporary file beside the old one while
    // the old text still stands, so the new contents are on disk before the rename. The second is
    // the folder once the new text is in place, which makes the rename itself durable.
    ASSERT_EQ(syncs.size(), 2u);
    // The temporary file beside the old one, while the old one still stands.
    EXPECT_EQ(syncs[0].path.parent_path(), app.config_folder());
    EXPECT_TRUE(syncs[0].path.filename().string().starts_with("hotkeys.json.tmp-"))
        << syncs[0].path;
    EXPECT_EQ(syncs[0].watched_text, old_text);
    // Then the folder, once the new file is in place.
    EXPECT_EQ(syncs[1].path, app.config_folder());
    EXPECT_EQ(syncs[1].watched_text, core::settings_to_pretty_json(settings));
}

// lutimes sets the access and modification times of a link itself, not of its target, so a link
// can be aged like a file.
void set_age(const std::filesystem::path& path, std::chrono::seconds age) {
    const auto when = std::chrono::system_clock::now() - age;
    const timeval times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                              {std::chrono::system_clock::to_time_t(when), 0}};
    ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

// Judging by the rows, a temporary name is either file's name plus ".tmp-" and a suffix of digits
// and lowercase letters, such as "a1b2c3". An empty suffix, uppercase letters, a dot or an extra
// prefix do not match. Files aged 25 h or more go; 23 h stays.
TEST(SettingsFileReplacement, TemporaryFilesOlderThanADayAreRemovedOnTheNextWrite) {
    using std::chrono::hours;
    struct Case {
        std::string name;
        std::chrono::seconds age;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"hotkeys.json.tmp-1234567", hours(48), true},
        {"community.json.tmp-4294967295", hours(25), true},
        {"hotkeys.json.tmp-a1b2c3", hours(24 * 400), true},
        // Another write may still be under way.
        {"hotkeys.json.tmp-77", hours(23), false},
        // Not the program's own.
        {"notes.json.tmp-123", hours(48), false},
        {"hotkeys.json.bak", hours(48), false},
        {"hotkeys.json.tmp-", hours(48), false},
        {"hotkeys.json.tmp-12.x", hours(48), false},
        {"hotkeys.json.tmp-ABC", hours(48), false},
        {"xhotkeys.json.tmp-1", hours(48), false},
    };
    TestApp app(false);
    const auto folder = app.config_folder();
    for (const auto& row : cases) {
        write_file(folder / row.name, "left behind");
        ASSERT_NO_FATAL_FAILURE(set_age(folder / row.name, row.age));
    }
    // Only plain files: a folder or a link of that name stays.
    std::filesystem::create_directory(folder / "hotkeys.json.tmp-5");
    ASSERT_NO_FATAL_FAILURE(set_age(folder / "hotkeys.json.tmp-5", hours(48)));
    std::filesystem::create_symlink("notes.json.tmp-123", folder / "community.json.tmp-6");
    ASSERT_NO_FATAL_FAILURE(set_age(folder / "community.json.tmp-6", hours(48)));

    // A write of either file clears the folder of both files' temporaries.
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    std::set<std::string> expected{"community.json", "hotkeys.json.tmp-5", "community.json.tmp-6"};
    for (const auto& row : cases) {
        if (!row.removed) {
            expected.insert(row.name);
        }
    }
    EXPECT_EQ(folder_names(folder), expected);
}

// --- damaged contents

std::string nested(std::size_t depth) {
    // Depth brackets opened and then closed, for example nested(2) = "[[]]", so 2 × depth bytes.
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(DamagedSettingsFiles, AHotkeysFileReadsAsWhatItSafelyHoldsRegistersThatAndSavesCleanly) {
    core::Settings panic_only;
    panic_only.panic = "Ctrl+Alt+P";
    const std::string good = core::settings_to_pretty_json(panic_only);
    core::Settings duplicated;
    duplicated.panic = "Ctrl+Alt+P";
    duplicated.focus = "Ctrl+Alt+P";
    // Three bindings share Ctrl+Alt+P and two share Ctrl+Alt+1; each combination is registered
    // once, in first-seen order.
    duplicated.statuses["abc"] = {{"s1", "Ctrl+Alt+P"}, {"s2", "Ctrl+Alt+1"}, {"s3", "Ctrl+Alt+1"}};
    core::Settings many;
    // Forty thousand statuses over F1 to F12 (1 + i % 12, so i = 13 gives F2); only the twelve
    // distinct keys are registered.
    for (int i = 0; i < 40000; ++i) {
        many.statuses["abc"].push_back(
            {"s" + std::to_string(i), "Ctrl+Alt+F" + std::to_string(1 + i % 12)});
    }

    struct Case {
        std::string name;
        std::string content;
        core::Settings expected;
        std::vector<std::string> registered;  // accelerators, in registration order
    };
    // Any damage, including a duplicate key, a wrong type, a leading byte-order mark or an
    // out-of-range number, yields the default settings and no keys. Unknown keys of any shape or
    // depth are skipped and the known ones kept.
    const std::vector<Case> cases = {
        {"empty", "", {}, {}},
        {"only white space", " \n\t\r\n", {}, {}},
        {"truncated", good.substr(0, good.size() - 3), {}, {}},
        {"byte-order mark", "\xEF\xBB\xBF" + good, {}, {}},
        {"NUL bytes", std::string("\0\0\0\0", 4), {}, {}},
        {"not UTF-8", "{\"panic\":\"Ctrl+Alt+\xFF\"}", {}, {}},
        {"unknown keys of every kind",
         R"({"colour":{"a":[1,{"b":null}]},"panic":"Ctrl+Alt+P","yy":123456789012345678901234567890})",
         panic_only,
         {"Control+Alt+KeyP"}},
        // JSON has no infinity: the reader refuses a number beyond a double's range.
        {"unknown number beyond a double", R"({"panic":"Ctrl+Alt+P","zz":-1e999})", {}, {}},
        {"one combo for every binding",
         core::settings_to_pretty_json(duplicated),
         duplicated,
         {"Control+Alt+KeyP", "Control+Alt+Digit1"}},
        {"panic key twice", R"({"panic":"Ctrl+Alt+P","panic":"Ctrl+Alt+Q"})", {}, {}},
        {"huge number for a switch",
         R"({"panic":"Ctrl+Alt+P","panic_double_press":1e400})",
         {},
         {}},
        {"number for a combo", R"({"panic":5})", {}, {}},
        {"array for the statuses", R"({"panic":"Ctrl+Alt+P","statuses":[]})", {}, {}},
        {"text for the alerts", R"({"panic":"Ctrl+Alt+P","alerts":"yes"})", {}, {}},
        {"null for a switch", R"({"alerts":{"enabled":null}})", {}, {}},
        // Skipped without recursion, however deep.
        {"deeply nested unknown value",
         R"({"panic":"Ctrl+Alt+P","x":)" + nested(200000) + "}",
         panic_only,
         {"Control+Alt+KeyP"}},
        {"deeply nested everything", nested(1000000), {}, {}},
        {"megabytes of white space after the record",
         good + std::string(4 << 20, ' '),
         panic_only,
         {"Control+Alt+KeyP"}},
        {"megabytes of an unknown text",
         R"({"panic":"Ctrl+Alt+P","notes":")" + std::string(4 << 20, 'n') + "\"}",
         panic_only,
         {"Control+Alt+KeyP"}},
        {"megabytes of garbage", std::string(4 << 20, '{'), {}, {}},
        {"forty thousand status keys",
         core::settings_to_pretty_json(many),
         many,
         {"Control+Alt+F1", "Control+Alt+F2", "Control+Alt+F3", "Control+Alt+F4", "Control+Alt+F5",
          "Control+Alt+F6", "Control+Alt+F7", "Control+Alt+F8", "Control+Alt+F9", "Control+Alt+F10",
          "Control+Alt+F11", "Control+Alt+F12"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TestApp app(false);
        // Written raw, bypassing the program's writer, so the damaged bytes are exactly what
        // start-up reads.
        write_file(app.config_folder() / "hotkeys.json", row.content);
        // With "abc" as the community, its status keys count toward the registrations.
        ASSERT_TRUE(write_community_file(app.app(), "abc"));
        app.start();
        EXPECT_EQ(app.hotkeys().settings.get(), row.expected);
        std::vector<platform::Shortcut> expected;
        for (const auto& accelerator : row.registered) {
            expected.push_back(shortcut(accelerator));
        }
        EXPECT_EQ(app.shortcuts->registered(), expected);
        // The file is left as it was until a save replaces it with a valid one.
        EXPECT_EQ(read_text_file(app.config_folder() / "hotkeys.json"), row.content);
        core::Settings next;
        next.focus = "Ctrl+Alt+F";
        const auto saved = run_to_end(app.runtime, save_settings(app.app(), next));
        EXPECT_EQ(saved["ok"], true) << saved.dump();
        EXPECT_EQ(read_text_file(app.config_folder() / "hotkeys.json"),
                  core::settings_to_pretty_json(next));
    }
}

TEST(DamagedSettingsFiles, ACommunityFileReadsAsNoneOrItsSlugAndActionsSayWhatIsMissing) {
    // A 3 MiB slug that must be read back whole.
    const std::string long_slug(3 << 20, 's');
    struct Case {
        std::string name;
        std::string content;
        std::optional<std::string> expected;
    };
    // Damage, a duplicate key or a non-text value means no community; unknown keys, even deeply
    // nested ones, are skipped and the slug kept.
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt},
        {"truncated", R"({"community":"ab)", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"community\":\"abc\"}", std::nullopt},
        {"number", R"({"community":5})", std::nullopt},
        {"huge number", R"({"community":1e999999})", std::nullopt},
        {"object", R"({"community":{"slug":"abc"}})", std::nullopt},
        {"key twice", R"({"community":"abc","community":"xyz"})", std::nullopt},
        {"two elements", R"(["abc","xyz"])", std::nullopt},
        {"deeply nested unknown value", R"({"x":)" + nested(500000) + R"(,"community":"abc"})",
         "abc"},
        {"deeply nested", nested(500000), std::nullopt},
        {"unknown keys", R"({"x":[{"y":null}],"community":"abc","z":true})", "abc"},
        {"megabytes long slug", "{\"community\":\"" + long_slug + "\"}", long_slug},
    };
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    settings.statuses["abc"] = {{"s1", "Ctrl+Alt+1"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TestApp app(false);
        ASSERT_TRUE(write_settings_file(app.app(), settings));
        write_file(app.config_folder() / "community.json", row.content);
        app.start();
        EXPECT_EQ(read_community_file(app.app()), row.expected);
        // Without a community only the panic key; with one, its status key too.
        std::vector<platform::Shortcut> expected{shortcut("Control+Alt+KeyP")};
        // An empty optional never equals "abc", and neither does the long slug, so only the "abc"
        // rows expect the status key.
        if (row.expected == "abc") {
            expected.push_back(shortcut("Control+Alt+Digit1"));
        }
        EXPECT_EQ(app.shortcuts->registered(), expected);
        if (!row.expected) {
            // Double press is turned off so that one press acts, and without a community the panic
            // only shows what is missing.
            app.hotkeys().settings.with([](core::Settings& s) { s.panic_double_press = false; });
            EXPECT_TRUE(app.shortcuts->press(shortcut("Control+Alt+KeyP")));
            app.runtime.run_until_idle();
            ASSERT_FALSE(app.notifications->shown().empty());
            EXPECT_EQ(app.notifications->shown().back().body,
                      "Open a community in Quorvanta first.");
        }
        // Writing a valid community replaces the damaged file with clean text.
        ASSERT_TRUE(write_community_file(app.app(), "xyz"));
        EXPECT_EQ(read_text_file(app.config_folder() / "community.json"), R"({"community":"xyz"})");
    }
}

}  // namespace
}  // namespace quorvanta::app
