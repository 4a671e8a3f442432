/*
 * Tests the JSON forms of the settings record and of the community file. Writing is pinned byte
 * for byte in a compact form and a two-space pretty form. Reading accepts either an object keyed
 * by field name or an array taken by position. It skips unknown keys, and refuses the whole text
 * over one bad field, a repeated known key, a wrong top-level type or stray text. The round-trip
 * test ties the two sides together: each written form reads back to an equal record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quorvanta/core/settings.hpp>

namespace quorvanta::core {
namespace {

// The default record in field order: both combos null, double press on, no status lists, and every
// alert switch on.
constexpr std::string_view k_default_compact =
    R"({"panic":null,"panic_double_press":true,"focus":null,"statuses":{},)"
    R"("alerts":{"enabled":true,"panic":true,"signal100":true,"tone":true,"call":true}})";

// The pretty form indents by two spaces per level and keeps an empty object as "{}" on the key's
// own line.
constexpr std::string_view k_default_pretty = R"({
  "panic": null,
  "panic_double_press": true,
  "focus": null,
  "statuses": {},
  "alerts": {
    "enabled": true,
    "panic": true,
    "signal100": true,
    "tone": true,
    "call": true
  }
})";

TEST(SettingsJson, WritesTheDefaultRecordByteForByte) {
    EXPECT_EQ(settings_to_compact_json(Settings{}), k_default_compact);
    EXPECT_EQ(settings_to_pretty_json(Settings{}), k_default_pretty);
}

// Slugs in statuses map to lists of status keys. Each key is written as an object with status_id
// before combo, one level deeper than its list, and an empty list stays "[]".
TEST(SettingsJson, PrettyFormIndentsStatusListsByLevel) {
    Settings settings;
    settings.panic = "Ctrl+Alt+P";
    settings.statuses["abc"] = {{"s1", "Alt+1"}};
    settings.statuses["b"] = {};
    const std::string expected = R"({
  "panic": "Ctrl+Alt+P",
  "panic_double_press": true,
  "focus": null,
  "statuses": {
    "abc": [
      {
        "status_id": "s1",
        "combo": "Alt+1"
      }
    ],
    "b": []
  },
  "alerts": {
    "enabled": true,
    "panic": true,
    "signal100": true,
    "tone": true,
    "call": true
  }
})";
    EXPECT_EQ(settings_to_pretty_json(settings), expected);
}

TEST(SettingsJson, WritesTextsWithOnlyTheNeededEscapes) {
    Settings settings;
    settings.focus = "q\"b\\s\n\x01 \u00e9\U0001F6A8/";
    const std::string compact = settings_to_compact_json(settings);
    EXPECT_NE(compact.find(R"("focus":"q\"b\\s\n\u0001 )"
                           "\u00e9\U0001F6A8/\""),
              std::string::npos)
        << compact;
}

// One read case; the name labels the row in SCOPED_TRACE.
struct ReadCase {
    std::string name;
    std::string text;
    std::optional<Settings> expected;  // none: refused
};

// Starts from the default record and applies the lambda, so each expected value differs from the
// defaults only where the row says.
Settings defaults_with(auto change) {
    Settings settings;
    change(settings);
    return settings;
}

// Reading rules shown row by row. Positional arrays fill fields in written order and stop at five;
// six refuse. The alerts array also stops at five. null is taken only for panic and focus. A
// status key is a two-element array or an object holding both fields. A known key repeated refuses
// the record, while an unknown repeated key is skipped. Outside white space may be space, tab, CR
// or LF, but not form feed or a byte-order mark.
TEST(SettingsJson, ReadsObjectAndArrayFormsAndRefusesWholly) {
    const ReadCase cases[] = {
        {"empty object", "{}", Settings{}},
        {"empty array", "[]", Settings{}},
        {"white space around", " \t\r\n{}\n ", Settings{}},
        {"one alert switch", R"({"alerts":{"call":false}})",
         defaults_with([](Settings& s) { s.alerts.call = false; })},
        {"null panic, focus text", R"({"panic":null,"focus":"Ctrl+Alt+F"})",
         defaults_with([](Settings& s) { s.focus = "Ctrl+Alt+F"; })},
        {"any word is a combo", R"({"panic":"not a hotkey"})",
         defaults_with([](Settings& s) { s.panic = "not a hotkey"; })},
        {"unknown keys of any kind",
         R"({"x":{"y":[1,{"z":null}]},"panic_double_press":false,"w":1})",
         defaults_with([](Settings& s) { s.panic_double_press = false; })},
        {"unknown key twice", R"({"x":1,"x":2})", Settings{}},
        {"slug twice keeps the later list",
         R"({"statuses":{"a":[["s1","Alt+1"]],"a":[{"combo":"Alt+2","status_id":"s2"}]}})",
         defaults_with([](Settings& s) {
             // Within statuses a repeated slug replaces the earlier list instead of refusing; each
             // list may use either status-key form.
             s.statuses["a"] = {{"s2", "Alt+2"}};
         })},
        {"array of three", R"(["Alt+P",false,null])", defaults_with([](Settings& s) {
             // Three values fill panic, panic_double_press and focus; the last is null, so focus
             // keeps its default.
             s.panic = "Alt+P";
             s.panic_double_press = false;
         })},
        {"array of five", R"([null,true,"Alt+F",{"c":[["1","Alt+1"]]},[false,true,true,true]])",
         defaults_with([](Settings& s) {
             // The fourth position is statuses and the fifth is alerts. The alerts array fills
             // enabled first, so its leading false turns enabled off and leaves the other switches
             // on.
             s.focus = "Alt+F";
             s.statuses["c"] = {{"1", "Alt+1"}};
             s.alerts.enabled = false;
         })},

        {"array of six", R"([null,true,null,{},{},1])", std::nullopt},
        {"alert prefs of six", R"({"alerts":[true,true,true,true,true,true]})", std::nullopt},
        {"panic twice", R"({"panic":"Alt+1","panic":"Alt+1"})", std::nullopt},
        {"nested field twice", R"({"alerts":{"tone":true,"tone":true}})", std::nullopt},
        {"status key field twice",
         R"({"statuses":{"a":[{"status_id":"1","combo":"","combo":""}]}})", std::nullopt},
        {"double press null", R"({"panic_double_press":null})", std::nullopt},
        {"double press as number", R"({"panic_double_press":1})", std::nullopt},
        {"panic as number", R"({"panic":5})", std::nullopt},
        {"statuses null", R"({"statuses":null})", std::nullopt},
        {"statuses array", R"({"statuses":[]})", std::nullopt},
        {"status list null", R"({"statuses":{"a":null}})", std::nullopt},
        {"status key of one string", R"({"statuses":{"a":[["1"]]}})", std::nullopt},
        {"status key without combo", R"({"statuses":{"a":[{"status_id":"1"}]}})", std::nullopt},
        {"status key of three", R"({"statuses":{"a":[["1","Alt+1","x"]]}})", std::nullopt},
        {"status id null", R"({"statuses":{"a":[[null,"Alt+1"]]}})", std::nullopt},
        {"a string", R"("settings")", std::nullopt},
        {"null", "null", std::nullopt},
        {"a number", "3", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"second value", "{} {}", std::nullopt},
        {"trailing text", "{}x", std::nullopt},
        {"truncated", R"({"panic":"Alt)", std::nullopt},
        {"empty text", "", std::nullopt},
        {"form feed around", "\f{}", std::nullopt},
    };
    for (const ReadCase& row : cases) {
        SCOPED_TRACE(row.name);
        const auto result = parse_settings_json(row.text);
        if (row.expected) {
            // On an unexpected refusal the message shows the parser's reason.
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, *row.expected);
        } else {
            EXPECT_FALSE(result.has_value());
        }
    }
}

// The refusal reason names the record type that failed, here "struct StatusKey", whose combo is
// missing.
TEST(SettingsJson, NamesTheRefusedRecordInItsReason) {
    const auto result = parse_settings_json(R"({"statuses":{"a":[{"status_id":"1"}]}})");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("struct StatusKey"), std::string::npos) << result.error();
}

// Reads a record with three slugs, one of them holding 20 status keys in array form, plus an
// unknown "extra" key.
TEST(SettingsJson, RoundTripsAndDropsUnknownKeysInByteOrder) {
    std::string text = R"({"statuses":{"ab":[],"a":[],"B":[)";
    for (int i = 0; i < 20; ++i) {
        // The first pair gets no leading comma, giving ["s0","Alt+Q"],["s1","Alt+Q"] and so on.
        text += (i ? "," : "") + std::string(R"(["s)") + std::to_string(i) + R"(","Alt+Q"])";
    }
    text += R"(]},"extra":[1,2]})";
    const auto read = parse_settings_json(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->statuses.at("B").size(), 20u);

    const std::string written = settings_to_compact_json(*read);
    EXPECT_EQ(written.find("extra"), std::string::npos);
    const auto b = written.find(R"("B":)");
    const auto a = written.find(R"("a":)");
    const auto ab = written.find(R"("ab":)");
    // Slugs are written in byte order: 'B' (0x42) sorts before 'a' (0x61), and "a" before "ab"
    // because it is a prefix.
    EXPECT_LT(b, a);
    EXPECT_LT(a, ab);

    // Both the compact and the pretty output must read back to the same record.
    for (const std::string& form : {written, settings_to_pretty_json(*read)}) {
        const auto again = parse_settings_json(form);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(*again, *read);
    }
}

// settings_from_json takes an already parsed value, of either base::Json or base::SortedJson,
// under the same rules. "alerts":[false] sets only enabled, focus true is refused, a null value is
// refused, and an empty array gives the defaults.
TEST(SettingsJson, ReadsAParsedValueByTheSameRules) {
    const base::Json value = base::Json::parse(R"({"panic":"Alt+P","alerts":[false]})");
    const auto read = settings_from_json(value);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->panic, "Alt+P");
    EXPECT_FALSE(read->alerts.enabled);
    EXPECT_TRUE(read->alerts.call);

    EXPECT_FALSE(settings_from_json(base::SortedJson::parse(R"({"focus":true})")).has_value());
    EXPECT_FALSE(settings_from_json(base::SortedJson(nullptr)).has_value());
    EXPECT_TRUE(settings_from_json(base::SortedJson::array()).has_value());
}

// The community file is written compactly, with null for no community. Reading keeps empty and
// blank strings as given and takes a one-element array. It refuses an empty or two-element array,
// a bare string, a number, a repeated key and text that is not JSON.
TEST(CommunityFileJson, WritesCompactAndReadsItsForms) {
    EXPECT_EQ(community_file_to_json({"abc"}), R"({"community":"abc"})");
    EXPECT_EQ(community_file_to_json({}), R"({"community":null})");

    struct Case {
        std::string text;
        std::optional<CommunityFile> expected;
    };
    const Case cases[] = {
        {R"({"community":"abc"})", CommunityFile{"abc"}},
        {R"({"community":"abc","x":{}})", CommunityFile{"abc"}},
        {R"({"community":null})", CommunityFile{}},
        {R"({"community":""})", CommunityFile{""}},
        {R"({"community":" "})", CommunityFile{" "}},
        {"{}", CommunityFile{}},
        {R"(["abc"])", CommunityFile{"abc"}},
        {"[]", std::nullopt},
        {R"(["a","b"])", std::nullopt},
        {R"("abc")", std::nullopt},
        {R"({"community":1})", std::nullopt},
        {R"({"community":"a","community":"a"})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        const auto result = parse_community_file_json(row.text);
        // Checked with ASSERT before dereferencing, so a wrong success or failure stops the row
        // instead of reading an empty result.
        ASSERT_EQ(result.has_value(), row.expected.has_value());
        if (row.expected) {
            EXPECT_EQ(*result, *row.expected);
        }
    }
}

}  // namespace
}  // namespace quorvanta::core
