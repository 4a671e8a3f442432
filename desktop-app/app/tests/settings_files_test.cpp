/*
 * Tests reading and writing the two files in the app's config folder: community.json, which holds
 * a community slug, and hotkeys.json, which holds the hotkey settings. Each test builds a TestApp,
 * changes files under its config folder directly with write_file or removes them, then calls the
 * read_ and write_ functions. It compares their results or the raw file text. Bad input is
 * expected to read as nullopt or default Settings, and a failed write is expected to return false.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>

#include "hotkeys_fixture.hpp"

namespace quorvanta::app {
namespace {

using test_support::read_text_file;
using testing::TestApp;
using testing::write_file;

// --- settings files

TEST(SettingsFiles, CommunityFileReadsAsASlugOnlyWhenItHoldsOne) {
    TestApp app(false);
    const auto file = app.config_folder() / "community.json";
    struct Case {
        const char* content;
        std::optional<std::string> expected;
    };
    // From the rows, the slug comes from the "community" member of an object, and a one-element
    // array holding it also reads. A single space counts as a slug. Null, an empty string, a bare
    // string, an empty object or array, non-JSON text and an empty file all read as nullopt.
    const Case cases[] = {
        {R"({"community":"abc"})", "abc"},
        {R"({"community":" "})", " "},
        {R"({"community":"abc","extra":1})", "abc"},
        {R"(["abc"])", "abc"},
        {R"({"community":null})", std::nullopt},
        {R"({"community":""})", std::nullopt},
        {"{}", std::nullopt},
        {"[]", std::nullopt},
        {R"("abc")", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.content);
        write_file(file, row.content);
        EXPECT_EQ(read_community_file(app.app()), row.expected);
    }
    // The file is deleted after the loop so the last check covers a missing file, which reads as
    // nullopt too.
    std::filesystem::remove(file);
    EXPECT_EQ(read_community_file(app.app()), std::nullopt);
}

TEST(SettingsFiles, WritesCreateTheFolderAndReplaceTheWholeFile) {
    TestApp app(false);
    // Removing the whole folder first shows that the writes below must create it; a missing
    // settings file reads as default Settings.
    std::filesystem::remove_all(app.config_folder());
    EXPECT_EQ(read_settings_file(app.app()), core::Settings{});

    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    EXPECT_EQ(read_text_file(app.config_folder() / "community.json"), R"({"community":"abc"})");
    // Writing nullopt does not delete the file; it stores an explicit null, as the exact text
    // shows.
    ASSERT_TRUE(write_community_file(app.app(), std::nullopt));
    EXPECT_EQ(read_text_file(app.config_folder() / "community.json"), R"({"community":null})");

    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    settings.statuses["abc"] = {{"s1", "Ctrl+Alt+1"}};
    settings.alerts.tone = false;
    ASSERT_TRUE(write_settings_file(app.app(), settings));
    // The settings file holds exactly the pretty JSON form, and reading it back gives equal
    // Settings.
    EXPECT_EQ(read_text_file(app.config_folder() / "hotkeys.json"),
              core::settings_to_pretty_json(settings));
    EXPECT_EQ(read_settings_file(app.app()), settings);
}

TEST(SettingsFiles, ADamagedSettingsFileReadsAsTheDefaultsAndStaysOnDisk) {
    TestApp app(false);
    const auto file = app.config_folder() / "hotkeys.json";
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    const std::string good = core::settings_to_pretty_json(settings);
    // The damaged contents are: an empty file, the first half of a valid file, a valid file
    // preceded by a UTF-8 byte order mark, and a status entry holding only its id.
    for (const std::string& content :
         {std::string(), good.substr(0, good.size() / 2), "\xEF\xBB\xBF" + good,
          std::string(R"({"panic":"Ctrl+Alt+P","statuses":{"abc":[{"status_id":"s1"}]}})")}) {
        SCOPED_TRACE(content);
        write_file(file, content);
        EXPECT_EQ(read_settings_file(app.app()), core::Settings{});
        // The text is read after the failed read to prove the damaged file is left on disk as it
        // was.
        EXPECT_EQ(read_text_file(file), content);
    }
}

TEST(SettingsFiles, WritesReportAFolderThatCannotBeMade) {
    TestApp app(false);
    // A plain file where the folder should be.
    std::filesystem::remove_all(app.config_folder());
    // A regular file with the folder's name makes creating the folder fail. Both writes return
    // false, and the community read then gives nullopt. The file is removed afterwards so the next
    // test starts clean.
    write_file(app.config_folder(), "x");
    EXPECT_FALSE(write_settings_file(app.app(), core::Settings{}));
    EXPECT_FALSE(write_community_file(app.app(), "abc"));
    EXPECT_EQ(read_community_file(app.app()), std::nullopt);
    std::filesystem::remove(app.config_folder());
}

}  // namespace
}  // namespace quorvanta::app
