// The settings files under a configuration folder that cannot be written (read-only,
// full) and with contents a user or a crash may leave behind.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>

#include "../../app/tests/app_fixture.hpp"
#include "../../app/tests/service_standin.hpp"

namespace quorvanta::app {
namespace {

using testing::read_file;
using testing::run_to_end;
using testing::TestApp;
using testing::write_file;

std::set<std::string> folder_names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

platform::Shortcut shortcut(std::string_view accelerator) {
    return platform::parse_shortcut(accelerator).value();
}

// Mounts made by these tests live in a mount namespace of this process alone, so a test
// that dies leaves nothing mounted behind. Entered before any thread exists: mount
// namespaces belong to threads, and later threads inherit the creator's.
class MountNamespace : public ::testing::Environment {
  public:
    void SetUp() override {
        if (::unshare(CLONE_NEWNS) != 0) {
            s_reason = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            s_reason = std::string("mounts cannot be made private: ") + std::strerror(errno);
            return;
        }
        s_reason.clear();
    }
    // Empty when tests may mount; otherwise why they cannot (not root, no CAP_SYS_ADMIN).
    static inline std::string s_reason = "not set up";
};
[[maybe_unused]] ::testing::Environment* const k_mount_namespace =
    ::testing::AddGlobalTestEnvironment(new MountNamespace);

// A small tmpfs over `folder`, unmounted when the guard goes.
class TmpfsMount {
  public:
    TmpfsMount(std::filesystem::path folder, std::size_t bytes) : m_folder(std::move(folder)) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!m_mounted) {
            m_error = std::strerror(errno);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    ~TmpfsMount() {
        if (m_mounted) {
            ::umount2(m_folder.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    bool make_read_only() {
        return ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_error;
};

#define SKIP_WITHOUT_MOUNTS()                                                             \
    if (!MountNamespace::s_reason.empty()) {                                              \
        GTEST_SKIP() << "needs root to mount a small file system: " << MountNamespace::s_reason; \
    }

core::Settings big_settings() {
    // Well over one page of text: a write that truncates in place and then runs out of
    // room leaves part of it behind.
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    for (int i = 0; i < 60; ++i) {
        settings.statuses["community-" + std::to_string(i)] = {
            {"status-" + std::to_string(i), "Ctrl+Alt+" + std::to_string(i % 10)}};
    }
    return settings;
}

// --- a configuration folder that cannot be written

TEST(ConfigurationFolderFaults, AReadOnlyFolderReportsEveryWriteAndKeepsTheFiles) {
    SKIP_WITHOUT_MOUNTS();
    TestApp app(false);
    TmpfsMount mount(app.config_folder(), 1 << 20);
    ASSERT_TRUE(mount.mounted()) << mount.error();
    core::Settings old;
    old.panic = "Ctrl+Alt+P";
    ASSERT_TRUE(write_settings_file(app.app(), old));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    const std::string old_settings = read_file(app.config_folder() / "hotkeys.json");
    ASSERT_TRUE(mount.make_read_only());

    app.start();
    EXPECT_EQ(app.hotkeys().settings.get(), old);
    core::Settings next;
    next.panic = "Ctrl+Alt+Q";
    const auto saved = run_to_end(app.runtime, save_settings(app.app(), next));
    EXPECT_EQ(saved.dump(),
              R"({"ok":false,"errors":["The settings could not be saved on this computer."]})");
    EXPECT_EQ(app.hotkeys().settings.get(), old);
    const auto community = write_community_file(app.app(), "xyz");
    ASSERT_FALSE(community);
    EXPECT_FALSE(community.error().empty());

    EXPECT_EQ(read_file(app.config_folder() / "hotkeys.json"), old_settings);
    EXPECT_EQ(read_file(app.config_folder() / "community.json"), R"({"community":"abc"})");
    EXPECT_EQ(read_community_file(app.app()), "abc");
}

TEST(ConfigurationFolderFaults, AFullFileSystemReportsTheWriteAndKeepsTheOldFileWhole) {
    SKIP_WITHOUT_MOUNTS();
    TestApp app(false);
    TmpfsMount mount(app.config_folder(), 64 * 1024);
    ASSERT_TRUE(mount.mounted()) << mount.error();
    core::Settings old;
    old.panic = "Ctrl+Alt+P";
    old.statuses["abc"] = {{"s1", "Ctrl+Alt+1"}};
    ASSERT_TRUE(write_settings_file(app.app(), old));
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    const std::string old_settings = read_file(app.config_folder() / "hotkeys.json");

    // Fill what is left.
    {
        std::ofstream filler(app.config_folder() / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler; ++i) {
            filler.write(block.data(), static_cast<std::streamsize>(block.size()));
            filler.flush();
        }
    }

    const auto settings_write = write_settings_file(app.app(), big_settings());
    EXPECT_FALSE(settings_write);
    const auto community_write = write_community_file(app.app(), std::string(6000, 'c'));
    EXPECT_FALSE(community_write);
    EXPECT_FALSE(write_community_file(app.app(), "xyz"));

    EXPECT_EQ(read_file(app.config_folder() / "hotkeys.json"), old_settings);
    EXPECT_EQ(read_file(app.config_folder() / "community.json"), R"({"community":"abc"})");
    EXPECT_EQ(folder_names(app.config_folder()),
              (std::set<std::string>{"community.json", "filler", "hotkeys.json"}));

    // The save reports it in its own words, and the settings in force stay as read.
    app.start();
    EXPECT_EQ(app.hotkeys().settings.get(), old);
    const auto saved = run_to_end(app.runtime, save_settings(app.app(), big_settings()));
    EXPECT_EQ(saved["ok"], false);
    EXPECT_EQ(app.hotkeys().settings.get(), old);
    EXPECT_EQ(read_file(app.config_folder() / "hotkeys.json"), old_settings);

    // Room again: the next save goes through.
    std::filesystem::remove(app.config_folder() / "filler");
    ASSERT_TRUE(write_settings_file(app.app(), big_settings()));
    EXPECT_EQ(read_settings_file(app.app()), big_settings());
    ASSERT_TRUE(write_community_file(app.app(), "xyz"));
    EXPECT_EQ(read_community_file(app.app()), "xyz");
}

TEST(ConfigurationFolderFaults, AFolderInPlaceOfAFileReadsAsNothingAndRefusesTheWrite) {
    TestApp app(false);
    std::filesystem::create_directories(app.config_folder() / "hotkeys.json" / "inside");
    std::filesystem::create_directories(app.config_folder() / "community.json" / "inside");
    EXPECT_EQ(read_settings_file(app.app()), core::Settings{});
    EXPECT_EQ(read_community_file(app.app()), std::nullopt);
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    EXPECT_FALSE(write_settings_file(app.app(), settings));
    EXPECT_FALSE(write_community_file(app.app(), "abc"));
    // Nothing is left behind beside them.
    EXPECT_EQ(folder_names(app.config_folder()),
              (std::set<std::string>{"community.json", "hotkeys.json"}));
    EXPECT_TRUE(std::filesystem::exists(app.config_folder() / "hotkeys.json" / "inside"));
}

// Two community changes in quick succession write from two blocking threads at once, and
// the alert task may read meanwhile: a reader only ever sees one whole file or the other.
TEST(ConfigurationFolderFaults, WritesAtTheSameTimeNeverShowAReaderAPartialFile) {
    TestApp app(false);
    ASSERT_TRUE(write_community_file(app.app(), "first"));
    std::atomic<bool> done = false;
    std::atomic<int> partial = 0;
    std::thread reader([&] {
        while (!done) {
            const auto slug = read_community_file(app.app());
            if (!slug || (slug->size() != 5 && slug->size() != 4000)) {
                ++partial;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 100; ++i) {
                (void)write_community_file(app.app(), w % 2 == 0 ? std::string("short")
                                                                 : std::string(4000, 'l'));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    done = true;
    reader.join();
    EXPECT_EQ(partial.load(), 0);
    EXPECT_EQ(folder_names(app.config_folder()), std::set<std::string>{"community.json"});
}

// --- damaged contents

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(DamagedSettingsFiles, AHotkeysFileReadsAsWhatItSafelyHoldsRegistersThatAndSavesCleanly) {
    core::Settings panic_only;
    panic_only.panic = "Ctrl+Alt+P";
    const std::string good = core::settings_to_pretty_json(panic_only);
    core::Settings duplicated;
    duplicated.panic = "Ctrl+Alt+P";
    duplicated.focus = "Ctrl+Alt+P";
    duplicated.statuses["abc"] = {{"s1", "Ctrl+Alt+P"}, {"s2", "Ctrl+Alt+1"}, {"s3", "Ctrl+Alt+1"}};
    core::Settings many;
    for (int i = 0; i < 40000; ++i) {
        many.statuses["abc"].push_back({"s" + std::to_string(i), "Ctrl+Alt+F" + std::to_string(1 + i % 12)});
    }

    struct Case {
        std::string name;
        std::string content;
        core::Settings expected;
        std::vector<std::string> registered;  // accelerators, in registration order
    };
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
        {"huge number for a switch", R"({"panic":"Ctrl+Alt+P","panic_double_press":1e400})", {}, {}},
        {"number for a combo", R"({"panic":5})", {}, {}},
        {"array for the statuses", R"({"panic":"Ctrl+Alt+P","statuses":[]})", {}, {}},
        {"text for the alerts", R"({"panic":"Ctrl+Alt+P","alerts":"yes"})", {}, {}},
        {"null for a switch", R"({"alerts":{"enabled":null}})", {}, {}},
        // Skipped without recursion, however deep.
        {"deeply nested unknown value", R"({"panic":"Ctrl+Alt+P","x":)" + nested(200000) + "}",
         panic_only, {"Control+Alt+KeyP"}},
        {"deeply nested everything", nested(1000000), {}, {}},
        {"megabytes of white space after the record", good + std::string(4 << 20, ' '), panic_only,
         {"Control+Alt+KeyP"}},
        {"megabytes of an unknown text",
         R"({"panic":"Ctrl+Alt+P","notes":")" + std::string(4 << 20, 'n') + "\"}", panic_only,
         {"Control+Alt+KeyP"}},
        {"megabytes of garbage", std::string(4 << 20, '{'), {}, {}},
        {"forty thousand status keys", core::settings_to_pretty_json(many), many,
         {"Control+Alt+F1", "Control+Alt+F2", "Control+Alt+F3", "Control+Alt+F4",
          "Control+Alt+F5", "Control+Alt+F6", "Control+Alt+F7", "Control+Alt+F8",
          "Control+Alt+F9", "Control+Alt+F10", "Control+Alt+F11", "Control+Alt+F12"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TestApp app(false);
        write_file(app.config_folder() / "hotkeys.json", row.content);
        ASSERT_TRUE(write_community_file(app.app(), "abc"));
        app.start();
        EXPECT_EQ(app.hotkeys().settings.get(), row.expected);
        std::vector<platform::Shortcut> expected;
        for (const auto& accelerator : row.registered) {
            expected.push_back(shortcut(accelerator));
        }
        EXPECT_EQ(app.shortcuts->registered(), expected);
        // The file is left as it was until a save replaces it with a valid one.
        EXPECT_EQ(read_file(app.config_folder() / "hotkeys.json"), row.content);
        core::Settings next;
        next.focus = "Ctrl+Alt+F";
        const auto saved = run_to_end(app.runtime, save_settings(app.app(), next));
        EXPECT_EQ(saved["ok"], true) << saved.dump();
        EXPECT_EQ(read_file(app.config_folder() / "hotkeys.json"),
                  core::settings_to_pretty_json(next));
    }
}

TEST(DamagedSettingsFiles, ACommunityFileReadsAsNoneOrItsSlugAndActionsSayWhatIsMissing) {
    const std::string long_slug(3 << 20, 's');
    struct Case {
        std::string name;
        std::string content;
        std::optional<std::string> expected;
    };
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
        if (row.expected == "abc") {
            expected.push_back(shortcut("Control+Alt+Digit1"));
        }
        EXPECT_EQ(app.shortcuts->registered(), expected);
        if (!row.expected) {
            app.hotkeys().settings.with([](core::Settings& s) { s.panic_double_press = false; });
            EXPECT_TRUE(app.shortcuts->press(shortcut("Control+Alt+KeyP")));
            app.runtime.run_until_idle();
            ASSERT_FALSE(app.notifications->shown().empty());
            EXPECT_EQ(app.notifications->shown().back().body,
                      "Open a community in Quorvanta first.");
        }
        ASSERT_TRUE(write_community_file(app.app(), "xyz"));
        EXPECT_EQ(read_file(app.config_folder() / "community.json"), R"({"community":"xyz"})");
    }
}

}  // namespace
}  // namespace quorvanta::app
