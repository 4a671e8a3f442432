/*
 * Tests read_api_record for each API record type. A record is read from an object by member name
 * or from an array by position, and nested records may use either form. Unknown members are
 * skipped at any depth, while duplicate members, wrong types, missing required fields and any text
 * after the value refuse the whole record.
 */
#include <gtest/gtest.h>

#include <string>

#include <quorvanta/core/api_records.hpp>

namespace quorvanta::core {
namespace {

// One row: the text to read and the record it must give, or none when the text must be refused.
template <typename Record>
struct Case {
    std::string text;
    std::optional<Record> expected;  // none: unreadable
};

// Runs each row in order; an ASSERT failure returns from this helper, so the rows after a wrongly
// refused row are not run.
template <typename Record>
void check(const std::vector<Case<Record>>& cases) {
    for (const Case<Record>& row : cases) {
        SCOPED_TRACE(row.text);
        const auto result = read_api_record<Record>(row.text);
        if (row.expected) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, *row.expected);
        } else {
            EXPECT_FALSE(result.has_value());
        }
    }
}

TEST(ReadApiRecord, TokenResponse) {
    check<TokenResponse>({
        {R"({"device_key":"k1"})", TokenResponse{"k1"}},
        {R"({"a":1,"device_key":"k1","b":[{"c":null}],"d":true,"e":"x","f":2.5})",
         TokenResponse{"k1"}},
        {R"(["k1"])", TokenResponse{"k1"}},
        {"{\"device_key\":\"k1\"}\n\n", TokenResponse{"k1"}},
        {R"({"device_key":"\u00e9\ud83d\udea8"})", TokenResponse{"\u00e9\U0001F6A8"}},
        {R"({"device_key":"k1","device_key":"k1"})", std::nullopt},
        {R"({"device_key":null})", std::nullopt},
        {R"({"device_key":5})", std::nullopt},
        {R"({"Device_key":"k1"})", std::nullopt},
        {"{}", std::nullopt},
        {"[]", std::nullopt},
        {R"(["k1","k2"])", std::nullopt},
        {R"({"device_key":"k1"} {})", std::nullopt},
        {R"({"device_key":"k1")", std::nullopt},
        {"\"k1\"", std::nullopt},
        {"{\"device_key\":\"\xff\"}", std::nullopt},
    });
}

TEST(ReadApiRecord, SessionAndActionResponses) {
    // An empty url is read as given, but a null url is refused, so url is required.
    check<SessionResponse>({
        {R"(["https://cad.quorvanta.app/c/abc"])",
         SessionResponse{"https://cad.quorvanta.app/c/abc"}},
        {R"({"url":""})", SessionResponse{""}},
        {R"({"url":null})", std::nullopt},
    });
    // message is optional and null means absent in both forms, but the array form still needs its
    // one element, so "[]" is refused.
    check<ActionResponse>({
        {"{}", ActionResponse{}},
        {R"({"message":null})", ActionResponse{}},
        {R"({"message":"Status set."})", ActionResponse{"Status set."}},
        {"[null]", ActionResponse{}},
        {R"(["Sent."])", ActionResponse{"Sent."}},
        {"[]", std::nullopt},
        {R"({"message":false})", std::nullopt},
    });
}

// Every CadInfo member is optional and null means absent; unit needs kind, and community needs
// both fields. Duplicate keys inside the statuses map keep the last list, while a duplicate member
// of a record refuses it. The array form takes two or three elements, so "[null]" and four
// elements are refused.
TEST(ReadApiRecord, CadInfo) {
    // Reference value for the two full forms; its status kinds sit in key order whatever the order
    // in the text.
    const CadInfo full{CommunityInfo{"abc", "ABC RP"},
                       UnitInfo{"police", "1-A-12"},
                       {{"fire", {{"f1", "10-8", "Available"}}},
                        {"police", {{"p1", "10-8", "Available"}, {"p2", "10-6", "Busy"}}}}};
    check<CadInfo>({
        {"{}", CadInfo{}},
        {R"({"community":null,"unit":null,"statuses":{}})", CadInfo{}},
        {R"({"community":{"slug":"abc","name":"ABC RP"},"unit":{"kind":"police","callsign":"1-A-12"},
            "statuses":{"police":[{"id":"p1","code":"10-8","label":"Available"},["p2","10-6","Busy"]],
                        "fire":[{"label":"Available","code":"10-8","id":"f1"}]}})",
         full},
        {R"([["abc","ABC RP"],["police","1-A-12"],{"fire":[["f1","10-8","Available"]],
            "police":[["p1","10-8","Available"],["p2","10-6","Busy"]]}])",
         full},
        {R"([null,null])", CadInfo{}},
        {R"({"unit":{"kind":"fire"}})", CadInfo{std::nullopt, UnitInfo{"fire", std::nullopt}, {}}},
        {R"({"unit":{"kind":"fire","callsign":null}})",
         CadInfo{std::nullopt, UnitInfo{"fire", std::nullopt}, {}}},
        {R"({"unit":["fire",null]})", CadInfo{std::nullopt, UnitInfo{"fire", std::nullopt}, {}}},
        {R"({"statuses":{"a":[["1","x","One"]],"a":[["2","y","Two"]]}})",
         CadInfo{std::nullopt, std::nullopt, {{"a", {{"2", "y", "Two"}}}}}},

        {R"({"statuses":null})", std::nullopt},
        {R"({"statuses":{"police":null}})", std::nullopt},
        {R"({"statuses":{"police":[null]}})", std::nullopt},
        {R"({"unit":{"callsign":"x"}})", std::nullopt},
        {R"({"unit":["fire"]})", std::nullopt},
        {R"({"community":{"slug":"abc"}})", std::nullopt},
        {R"({"community":"abc"})", std::nullopt},
        {R"({"statuses":{"police":[{"id":1,"code":"10-8","label":"Available"}]}})", std::nullopt},
        {R"({"unit":null,"unit":null})", std::nullopt},
        {R"({"unit":{"kind":"a","kind":"a"}})", std::nullopt},
        {R"([null])", std::nullopt},
        {R"([null,null,{},1])", std::nullopt},
    });
}

TEST(ReadApiRecord, WalksStatusKindsInByteOrder) {
    // Keys are ordered by byte value, so "Fire" with capital F (0x46) comes before "ems" and
    // "police".
    const auto cad = read_api_record<CadInfo>(R"({"statuses":{"police":[],"Fire":[],"ems":[]}})");
    ASSERT_TRUE(cad.has_value()) << cad.error();
    std::vector<std::string> kinds;
    for (const auto& [kind, options] : cad->statuses) {
        kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"Fire", "ems", "police"}));
}

TEST(ReadApiRecord, SkipsUnknownMembersNestedToAnyDepth) {
    // Deep values before and after the record's member, so the object grows around them.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const auto token = read_api_record<TokenResponse>(
        R"({"x":)" + deep + R"(,"device_key":"k","y":)" + deep + R"(,"z":1})");
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(token->device_key, "k");
    // Nesting that is never closed still refuses the record, even though device_key came first.
    EXPECT_FALSE(
        read_api_record<TokenResponse>(R"({"device_key":"k","x":)" + std::string(200000, '['))
            .has_value());
}

}  // namespace
}  // namespace quorvanta::core
