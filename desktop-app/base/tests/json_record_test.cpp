/*
 * Declares sample records, each described by a json_record_spec listing JSON key, member and
 * presence rule in order, plus a custom JsonValue for an enum, then tests the record reader and
 * writers on them. Table rows run through check_text_reads: a row with an empty expected string
 * must be refused, otherwise the record read from the text is written back compactly and compared.
 * Reading accepts either an object keyed by field name or an array whose positions follow the spec
 * order. Other tests cover refusal messages with their paths, skipping deeply nested unknown
 * values, reading from already parsed Json or SortedJson, and the pretty and key-sorted writers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/base/json.hpp>

// Records shaped like the program's own, declared the way its libraries declare them.
namespace records {

namespace base = quorvanta::base;
using base::JsonPresence;

// Neither field has a presence rule, so both keys are required and the array form needs exactly
// two elements; ["1"] is refused with "invalid length 1".
struct StatusKey {
    std::string status_id;
    std::string combo;
};
constexpr auto json_record_spec(base::JsonTag<StatusKey>) {
    return base::json_record<StatusKey>("StatusKey",
                                        base::json_field("status_id", &StatusKey::status_id),
                                        base::json_field("combo", &StatusKey::combo));
}

// All fields are defaulted, so a missing key keeps the member's initializer of true; in array form
// [false] sets only enabled.
struct AlertPrefs {
    bool enabled = true;
    bool panic = true;
    bool call = true;
};
constexpr auto json_record_spec(base::JsonTag<AlertPrefs>) {
    return base::json_record<AlertPrefs>(
        "AlertPrefs", base::json_field("enabled", &AlertPrefs::enabled, JsonPresence::defaulted),
        base::json_field("panic", &AlertPrefs::panic, JsonPresence::defaulted),
        base::json_field("call", &AlertPrefs::call, JsonPresence::defaulted));
}

// Spec order fixes both the array positions and the compact output order: panic,
// panic_double_press, statuses, alerts.
struct Settings {
    std::optional<std::string> panic;
    bool panic_double_press = true;
    std::map<std::string, std::vector<StatusKey>> statuses;
    AlertPrefs alerts;
};
constexpr auto json_record_spec(base::JsonTag<Settings>) {
    return base::json_record<Settings>(
        "Settings", base::json_field("panic", &Settings::panic, JsonPresence::defaulted),
        base::json_field("panic_double_press", &Settings::panic_double_press,
                         JsonPresence::defaulted),
        base::json_field("statuses", &Settings::statuses, JsonPresence::defaulted),
        base::json_field("alerts", &Settings::alerts, JsonPresence::defaulted));
}

struct CommunityFile {
    std::optional<std::string> community;
};
// key_defaulted lets the object form omit the key, leaving nullopt, but the array form must still
// carry the element: "[]" is refused while "[null]" is accepted.
constexpr auto json_record_spec(base::JsonTag<CommunityFile>) {
    return base::json_record<CommunityFile>(
        "CommunityFile",
        base::json_field("community", &CommunityFile::community, JsonPresence::key_defaulted));
}

// body is defaulted, so a missing key reads as "", yet an explicit null is still refused as the
// wrong type.
struct Alert {
    std::string id;
    std::string kind;
    std::string body;
};
constexpr auto json_record_spec(base::JsonTag<Alert>) {
    return base::json_record<Alert>(
        "Alert", base::json_field("id", &Alert::id), base::json_field("kind", &Alert::kind),
        base::json_field("body", &Alert::body, JsonPresence::defaulted));
}

// now has no presence rule, so {"alerts":[]} and "[]" are refused.
struct AlertsResponse {
    std::int64_t now = 0;
    std::vector<Alert> alerts;
};
constexpr auto json_record_spec(base::JsonTag<AlertsResponse>) {
    return base::json_record<AlertsResponse>(
        "AlertsResponse", base::json_field("now", &AlertsResponse::now),
        base::json_field("alerts", &AlertsResponse::alerts, JsonPresence::defaulted));
}

struct UnitInfo {
    std::string kind;
    std::optional<std::string> callsign;
};
// kind is required and callsign needs its element in array form, so ["fire"] is refused.
constexpr auto json_record_spec(base::JsonTag<UnitInfo>) {
    return base::json_record<UnitInfo>(
        "UnitInfo", base::json_field("kind", &UnitInfo::kind),
        base::json_field("callsign", &UnitInfo::callsign, JsonPresence::key_defaulted));
}

// Written with the statuses keys in byte order, whatever their order in the input.
struct CadInfo {
    std::optional<UnitInfo> unit;
    std::map<std::string, std::vector<std::string>> statuses;
};
constexpr auto json_record_spec(base::JsonTag<CadInfo>) {
    return base::json_record<CadInfo>(
        "CadInfo", base::json_field("unit", &CadInfo::unit, JsonPresence::key_defaulted),
        base::json_field("statuses", &CadInfo::statuses, JsonPresence::defaulted));
}

enum class Tone { low, high };

// tone is required; each element of extra goes through the custom Tone reader.
struct Dispatch {
    Tone tone = Tone::low;
    std::vector<Tone> extra;
};
constexpr auto json_record_spec(base::JsonTag<Dispatch>) {
    return base::json_record<Dispatch>(
        "Dispatch", base::json_field("tone", &Dispatch::tone),
        base::json_field("extra", &Dispatch::extra, JsonPresence::defaulted));
}

}  // namespace records

// A type of the program's own, read and written as text.
template <>
struct quorvanta::base::JsonValue<records::Tone> {
    // Only the strings "low" and "high" are accepted; any other value, of any JSON type, goes to
    // context.fail, whose message the reader reports with the failing path, as in "unknown tone at
    // /extra/0".
    template <JsonType J>
    static bool read(const J& json, records::Tone& out, JsonReadContext& context) {
        if (json == "low" || json == "high") {
            out = json == "low" ? records::Tone::low : records::Tone::high;
            return true;
        }
        return context.fail("unknown tone");
    }
    // Any value other than low is written as "high".
    static Json write(records::Tone tone) { return tone == records::Tone::low ? "low" : "high"; }
};

namespace quorvanta::base {
namespace {

using records::AlertsResponse;
using records::CadInfo;
using records::CommunityFile;
using records::Settings;

// Compact form of a default Settings: spec order, with the empty optional written as null.
constexpr std::string_view k_default_settings_compact =
    R"({"panic":null,"panic_double_press":true,"statuses":{},"alerts":{"enabled":true,"panic":true,"call":true}})";

// Each row is read as text; an accepted one is written back compactly.
struct Case {
    std::string_view input;
    std::string_view written;  // empty: refused
};

// ASSERT_TRUE returns from this helper, so the first unexpected refusal ends the rows for that
// type.
template <typename T>
void check_text_reads(std::span<const Case> cases) {
    for (const Case& row : cases) {
        SCOPED_TRACE(row.input);
        // Uses the reader's default depth limit, which refuses the 200 000-deep input in the depth
        // test below.
        const auto record = read_json_record_text<T>(row.input);
        if (row.written.empty()) {
            EXPECT_FALSE(record);
            continue;
        }
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(write_json_record_compact(*record), row.written);
    }
}

TEST(JsonRecordText, SettingsObjectAndArrayForms) {
    const Case cases[] = {
        {"{}", k_default_settings_compact},
        {"[]", k_default_settings_compact},
        {" {}\n\n", k_default_settings_compact},
        {R"({"alerts":{"call":false}})",
         R"({"panic":null,"panic_double_press":true,"statuses":{},"alerts":{"enabled":true,"panic":true,"call":false}})"},
        {R"({"panic":"Ctrl+P","unknown":{"x":[1,{"y":null}],"x":2},"unknown":7})",
         R"({"panic":"Ctrl+P","panic_double_press":true,"statuses":{},"alerts":{"enabled":true,"panic":true,"call":true}})"},
        {R"(["F1",false])",
         R"({"panic":"F1","panic_double_press":false,"statuses":{},"alerts":{"enabled":true,"panic":true,"call":true}})"},
        {R"([null,true,{},[false]])",
         R"({"panic":null,"panic_double_press":true,"statuses":{},"alerts":{"enabled":false,"panic":true,"call":true}})"},
        // Slugs come out in byte order; a repeated slug keeps its later list.
        {R"({"statuses":{"b":[],"B":[],"ab":[["1","F2"]],"a":[{"combo":"F3","status_id":"2"}],"b":[["3",""]]}})",
         R"({"panic":null,"panic_double_press":true,"statuses":{"B":[],"a":[{"status_id":"2","combo":"F3"}],"ab":[{"status_id":"1","combo":"F2"}],"b":[{"status_id":"3","combo":""}]},"alerts":{"enabled":true,"panic":true,"call":true}})"},
        // Every value of a repeated slug must be a status list, the replaced one too.
        {R"({"statuses":{"a":5,"a":[]}})", ""},
        {R"({"statuses":{"a":[["1"]],"a":[]}})", ""},
        {R"({"statuses":{"a":[{"status_id":"1","combo":"","combo":""}],"a":[]}})", ""},
        // Refused: wrong types, a repeated field key, short or long arrays.
        {R"({"panic_double_press":null})", ""},
        {R"({"panic_double_press":1})", ""},
        {R"({"panic":5})", ""},
        {R"({"statuses":null})", ""},
        {R"({"statuses":{"a":null}})", ""},
        {R"({"alerts":null})", ""},
        {R"({"panic":"F1","panic":"F1"})", ""},
        {R"({"panic":"F1","p\u0061nic":"F2"})", ""},
        {R"({"Panic":"F1"})", k_default_settings_compact},
        {R"({"panic":null,"x":1,"panic":null})", ""},
        {R"({"alerts":{"call":true,"call":true}})", ""},
        {R"({"statuses":{"a/b~":[{"status_id":"1","combo":"x","combo":"y"}]}})", ""},
        {R"({"statuses":{"a":[["1"]]}})", ""},
        {R"({"statuses":{"a":[["1","F1","x"]]}})", ""},
        {R"({"statuses":{"a":[{"status_id":"1"}]}})", ""},
        {R"([null,true,{},{},"extra"])", ""},
        {R"("Settings")", ""},
        {"null", ""},
        {"5", ""},
        // Refused as text.
        {"\xEF\xBB\xBF{}", ""},
        {"{} []", ""},
        {R"({"panic":null)", ""},
    };
    check_text_reads<Settings>(cases);
}

// Contrasts key_defaulted with defaulted: the key may be absent from an object, but an array must
// still hold its element.
TEST(JsonRecordText, OptionalKeyNeedsItsElementInArrayForm) {
    const Case cases[] = {
        {"{}", R"({"community":null})"},
        {R"({"community":null})", R"({"community":null})"},
        {R"({"community":" ","other":1})", R"({"community":" "})"},
        {R"(["abc"])", R"({"community":"abc"})"},
        {"[null]", R"({"community":null})"},
        {"[]", ""},
        {R"(["abc",null])", ""},
        {R"("abc")", ""},
        {R"({"community":1})", ""},
    };
    check_text_reads<CommunityFile>(cases);

    const Case cad[] = {
        {"{}", R"({"unit":null,"statuses":{}})"},
        {R"({"unit":{"kind":"police"}})",
         R"({"unit":{"kind":"police","callsign":null},"statuses":{}})"},
        {R"([null])", R"({"unit":null,"statuses":{}})"},
        {R"([{"kind":"fire","callsign":"E1"},{"z":[],"a":["x"]}])",
         R"({"unit":{"kind":"fire","callsign":"E1"},"statuses":{"a":["x"],"z":[]}})"},
        {"[]", ""},
        {R"({"unit":{"callsign":"E1"}})", ""},
        {R"({"unit":["fire"]})", ""},  // callsign's element is needed
        {R"({"statuses":null})", ""},
        {R"({"statuses":{"a":[1]}})", ""},
    };
    check_text_reads<CadInfo>(cad);
}

// Accepts exactly the signed 64-bit range; -0 is written back as 0. Any fraction or exponent is
// refused, even 1.0 and 1e2, as are strings, booleans and null.
TEST(JsonRecordText, SignedIntegersAreStrict) {
    const Case cases[] = {
        {R"({"now":17})", R"({"now":17,"alerts":[]})"},
        {R"({"now":-0})", R"({"now":0,"alerts":[]})"},
        {R"({"now":9223372036854775807})", R"({"now":9223372036854775807,"alerts":[]})"},
        {R"({"now":-9223372036854775808})", R"({"now":-9223372036854775808,"alerts":[]})"},
        {"[5]", R"({"now":5,"alerts":[]})"},
        {R"([5,[["1","tone"],["2","call","b"]]])",
         R"({"now":5,"alerts":[{"id":"1","kind":"tone","body":""},{"id":"2","kind":"call","body":"b"}]})"},
        {R"({"now":9223372036854775808})", ""},
        {R"({"now":-9223372036854775809})", ""},
        {R"({"now":18446744073709551616})", ""},
        {R"({"now":1.5})", ""},
        {R"({"now":1.0})", ""},
        {R"({"now":1e2})", ""},
        {R"({"now":"5"})", ""},
        {R"({"now":true})", ""},
        {R"({"now":null})", ""},
        {R"({"alerts":[]})", ""},
        {R"({"now":1,"now":1})", ""},
        {R"({"now":1,"alerts":null})", ""},
        {R"({"now":1,"alerts":[{"id":"1","kind":"panic","body":null}]})", ""},
        {R"([5,[["1"]]])", ""},
        {"[]", ""},
        {"[5,[],1]", ""},
    };
    check_text_reads<AlertsResponse>(cases);
}

// Messages read "invalid type: X, expected Y", with " at " and a JSON Pointer path when the
// failure is below the root. Map keys are escaped in the path, so "a/b" appears as a~1b.
TEST(JsonRecordText, RefusalNamesTheRecordAndWhere) {
    const auto type = read_json_record_text<Settings>("[1,true]");
    ASSERT_FALSE(type);
    EXPECT_EQ(type.error(), "invalid type: number, expected a string at /0");

    const auto outer = read_json_record_text<Settings>(R"("x")");
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error(), "invalid type: string, expected struct Settings");

    const auto missing =
        read_json_record_text<Settings>(R"({"statuses":{"a/b":[{"status_id":"1"}]}})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `combo` in struct StatusKey at /statuses/a~1b/0");

    const auto repeated = read_json_record_text<Settings>(R"({"panic":null,"panic":null})");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error(), "duplicate field `panic` in struct Settings");

    const auto length = read_json_record_text<records::StatusKey>(R"(["1"])");
    ASSERT_FALSE(length);
    EXPECT_EQ(length.error(), "invalid length 1, expected struct StatusKey with 2 elements");
}

TEST(JsonRecordText, SkipsUnknownValuesOfAnyDepth) {
    // Parsing, skipping and freeing never recurse, so an unbounded depth is safe
    // for records without raw JSON members.
    const std::size_t depth = 200'000;
    const std::string text =
        R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"panic":"F1"})";
    // SIZE_MAX lifts the depth limit, so the deep unknown value is skipped and the later panic key
    // still read.
    const auto settings = read_json_record_text<Settings>(text, SIZE_MAX);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->panic, "F1");
    EXPECT_FALSE(read_json_record_text<Settings>(text));
    // Both generic parsers also accept the deep text once the limit is lifted.
    EXPECT_TRUE(read_json_text(text, SIZE_MAX));
    EXPECT_TRUE(read_sorted_json_text(text, SIZE_MAX));
}

TEST(JsonRecordText, CustomValueTypesComposeWithRecords) {
    const Case cases[] = {
        {R"({"tone":"high"})", R"({"tone":"high","extra":[]})"},
        {R"(["low",["high","low"]])", R"({"tone":"low","extra":["high","low"]})"},
        {R"({"tone":"mid"})", ""},
        {R"({"tone":"low","extra":["low",1]})", ""},
    };
    check_text_reads<records::Dispatch>(cases);
    // The error names the first element of extra that fails.
    const auto error = read_json_record_text<records::Dispatch>(R"({"extra":["x"],"tone":"low"})");
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error(), "unknown tone at /extra/0");
}

// read_json_record takes a value already parsed into either Json or SortedJson; a nested record
// may use its array form there too.
TEST(JsonRecordValue, ReadsParsedValuesOfEitherKind) {
    const auto sorted = read_sorted_json_text(R"({"settings":{"panic":"F9","alerts":[false]}})");
    ASSERT_TRUE(sorted);
    // json_object_get returns a pointer, nullptr when the key is absent.
    const SortedJson* argument = json_object_get(*sorted, "settings");
    ASSERT_NE(argument, nullptr);
    const auto settings = read_json_record<Settings>(*argument);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->panic, "F9");
    EXPECT_FALSE(settings->alerts.enabled);

    EXPECT_FALSE(read_json_record<Settings>(SortedJson::parse(R"({"panic":[]})")));
    EXPECT_TRUE(read_json_record<CommunityFile>(Json::parse(R"(["x"])")));
}

TEST(JsonRecordWrite, PrettyFormNestsByTwoSpaces) {
    // Two spaces per level and ": " between key and value, while an empty map stays "{}"; there is
    // no trailing newline.
    EXPECT_EQ(write_json_record_pretty(Settings{}),
              "{\n"
              "  \"panic\": null,\n"
              "  \"panic_double_press\": true,\n"
              "  \"statuses\": {},\n"
              "  \"alerts\": {\n"
              "    \"enabled\": true,\n"
              "    \"panic\": true,\n"
              "    \"call\": true\n"
              "  }\n"
              "}");

    Settings settings;
    settings.panic = "Ctrl+\"\\\x01\xC3\xA9";
    settings.statuses["c"] = {{"1", "F1"}};
    // The map orders keys, so "b" is written before "c" despite being inserted later.
    settings.statuses["b"] = {};
    EXPECT_EQ(write_json_record_pretty(settings),
              "{\n"
              "  \"panic\": \"Ctrl+\\\"\\\\\\u0001\xC3\xA9\",\n"
              "  \"panic_double_press\": true,\n"
              "  \"statuses\": {\n"
              "    \"b\": [],\n"
              "    \"c\": [\n"
              "      {\n"
              "        \"status_id\": \"1\",\n"
              "        \"combo\": \"F1\"\n"
              "      }\n"
              "    ]\n"
              "  },\n"
              "  \"alerts\": {\n"
              "    \"enabled\": true,\n"
              "    \"panic\": true,\n"
              "    \"call\": true\n"
              "  }\n"
              "}");

    // What is written reads back to the same record.
    std::vector<records::StatusKey> many;
    // Twenty entries give a longer list to check the pretty form's nesting on the round trip.
    for (int i = 0; i < 20; ++i) {
        many.push_back({std::to_string(i), "F" + std::to_string(i)});
    }
    settings.statuses["a"] = many;
    const auto again = read_json_record_text<Settings>(write_json_record_pretty(settings));
    ASSERT_TRUE(again) << again.error();
    // The records define no ==, so equality is checked through their compact text.
    EXPECT_EQ(write_json_record_compact(*again), write_json_record_compact(settings));
    EXPECT_EQ(again->statuses.at("a").size(), 20u);
}

TEST(JsonRecordWrite, SortedFormOrdersKeysByByte) {
    // Compact writing follows the spec order (kind, callsign); sorted writing orders keys by byte,
    // putting "callsign" before "kind".
    records::UnitInfo unit{"fire", "E1"};
    EXPECT_EQ(write_json_record_compact(unit), R"({"kind":"fire","callsign":"E1"})");
    EXPECT_EQ(write_json_record_sorted(unit), R"({"callsign":"E1","kind":"fire"})");
}

}  // namespace
}  // namespace quorvanta::base
