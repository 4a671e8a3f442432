/*
 * Tests AlertTracker, which keeps a cursor and a bounded memory of alert ids per community and
 * decides which alerts in each answer are shown. Panic alerts are shown again once an answer came
 * without them, and preferences drop alerts but never stop their ids being remembered. The parser
 * tests fix which JSON answers are read and show that any bad piece refuses the whole answer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <quorvanta/core/alerts.hpp>

namespace quorvanta::core {
namespace {

// Fields go in the order id, kind, title, body; title and body come from the id only so that
// alerts stay distinct.
Alert alert(std::string id, std::string kind) {
    return {id, kind, "Title " + id, "Body " + id};
}

// Keeps the order of the shown alerts so the comparisons also check order.
std::vector<std::string> ids(const std::vector<Alert>& alerts) {
    std::vector<std::string> out;
    for (const Alert& a : alerts) {
        out.push_back(a.id);
    }
    return out;
}

using Ids = std::vector<std::string>;

// begin gives the stored cursor only after an accept in the same community; switching community
// drops the cursor and every remembered id.
TEST(AlertTracker, BeginKeepsTheCursorPerCommunityAndForgetsOnChange) {
    AlertTracker tracker;
    EXPECT_EQ(tracker.begin("a"), std::nullopt);
    EXPECT_EQ(tracker.begin("a"), std::nullopt);
    (void)tracker.accept({17, {alert("t1", "tone")}}, {});
    EXPECT_EQ(tracker.begin("a"), 17);

    EXPECT_EQ(tracker.begin("b"), std::nullopt);
    EXPECT_EQ(tracker.community(), "b");
    EXPECT_TRUE(tracker.recent_ids().empty());
    EXPECT_TRUE(tracker.seen_ids().empty());
    // Returning to "a" does not bring back its old state.
    EXPECT_EQ(tracker.begin("a"), std::nullopt);
    // t1 was forgotten with the change of community.
    EXPECT_EQ(ids(tracker.accept({18, {alert("t1", "tone")}}, {})), Ids{"t1"});
}

// The cursor is stored as given, with no check that it grows.
TEST(AlertTracker, AcceptTakesTheCursorEvenWhenItGoesBack) {
    AlertTracker tracker;
    (void)tracker.begin("a");
    (void)tracker.accept({50, {}}, {});
    (void)tracker.accept({-3, {}}, {});
    EXPECT_EQ(tracker.begin("a"), -3);
}

// Trace: P and T are new; repeated, both are old; P missing once, then back, so only P shows;
// after the empty answer P shows twice in one answer; call C shows only once in its answer.
TEST(AlertTracker, PanicIsNewAgainAfterAnAnswerWithoutItOthersOnlyOnce) {
    AlertTracker tracker;
    (void)tracker.begin("a");
    struct Step {
        std::vector<Alert> answer;
        Ids shown;
    };
    const Step steps[] = {
        {{alert("P", "panic"), alert("T", "tone")}, {"P", "T"}},
        {{alert("P", "panic"), alert("T", "tone")}, {}},
        {{alert("T", "tone")}, {}},
        {{alert("P", "panic"), alert("T", "tone")}, {"P"}},
        {{}, {}},
        {{alert("P", "panic"), alert("P", "panic")}, {"P", "P"}},
        {{alert("C", "call"), alert("C", "call"), alert("S", "signal100")}, {"C", "S"}},
    };
    // n is also each answer's cursor, and it numbers the trace.
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(++n);
        EXPECT_EQ(ids(tracker.accept({n, step.answer}, {})), step.shown);
    }
}

// Alerts the preferences drop are still remembered, so they do not show later.
TEST(AlertTracker, RecordsAlertsThatThePreferencesDrop) {
    AlertTracker tracker;
    (void)tracker.begin("a");
    AlertPrefs no_tone;
    no_tone.tone = false;
    // With tone off only the call shows, but T is remembered.
    EXPECT_EQ(ids(tracker.accept({1, {alert("T", "tone"), alert("C", "call")}}, no_tone)),
              Ids{"C"});
    // T is old now and only T2 shows.
    EXPECT_EQ(ids(tracker.accept({2, {alert("T", "tone"), alert("T2", "tone")}}, {})), Ids{"T2"});

    // A dropped panic still counts as present for the next answer.
    AlertPrefs no_panic;
    no_panic.panic = false;
    EXPECT_TRUE(tracker.accept({3, {alert("P", "panic")}}, no_panic).empty());
    EXPECT_TRUE(tracker.accept({4, {alert("P", "panic")}}, {}).empty());

    // With alerts disabled nothing shows, yet S is remembered and not shown in the next answer.
    AlertPrefs disabled;
    disabled.enabled = false;
    EXPECT_TRUE(
        tracker.accept({5, {alert("S", "signal100"), alert("Q", "panic")}}, disabled).empty());
    EXPECT_TRUE(tracker.accept({6, {alert("S", "signal100")}}, {}).empty());
}

// Kinds match exactly, so "Panic" and "" are unknown; they are never shown but still fill the
// memory, and they never count as active panics.
TEST(AlertTracker, NeverShowsOtherKindsButRemembersThem) {
    AlertTracker tracker;
    (void)tracker.begin("a");
    EXPECT_TRUE(
        tracker.accept({1, {alert("X", "fire"), alert("Y", "Panic"), alert("Z", "")}}, {}).empty());
    EXPECT_EQ(tracker.seen_ids().size(), 3u);
    EXPECT_TRUE(tracker.seen_ids().contains("Y"));
    EXPECT_TRUE(tracker.active_panic_ids().empty());
}

TEST(AlertTracker, ForgetsTheOldestIdBeyondFiveHundred) {
    AlertTracker tracker;
    (void)tracker.begin("a");
    // Accepts 501 distinct ids, one more than the memory holds.
    for (int i = 0; i <= 500; ++i) {
        ASSERT_EQ(tracker.accept({i, {alert("id" + std::to_string(i), "call")}}, {}).size(), 1u);
    }
    ASSERT_EQ(tracker.recent_ids().size(), 500u);
    EXPECT_EQ(tracker.seen_ids().size(), 500u);
    // The oldest id, id0, was pushed out, so id1 is now first.
    EXPECT_EQ(tracker.recent_ids().front(), "id1");
    EXPECT_FALSE(tracker.seen_ids().contains("id0"));
    // The forgotten id0 shows again, while the remembered id2 does not.
    EXPECT_EQ(ids(tracker.accept({501, {alert("id0", "call"), alert("id2", "call")}}, {})),
              Ids{"id0"});
    // id0 came back in, pushing out id1.
    EXPECT_FALSE(tracker.seen_ids().contains("id1"));
    EXPECT_EQ(tracker.recent_ids().size(), 500u);
}

// An answer is an object with "now" and optional "alerts", or an array of now and optional alerts;
// each alert is an object or an array of three or four strings. now must be a plain integer in
// int64 range, so "-0" is read as 0 while 1.0, 1e3 and values one past either bound are refused.
// Duplicate members, null where a value is needed, extra array elements and any text after the
// value refuse the whole answer.
TEST(AlertsResponseJson, ReadsObjectAndArrayFormsAndRefusesWholly) {
    struct Case {
        std::string text;
        std::optional<AlertsResponse> expected;  // none: refused
    };
    const Case cases[] = {
        {R"({"now":17})", AlertsResponse{17, {}}},
        {R"({"alerts":[],"now":-9223372036854775808})", AlertsResponse{INT64_MIN, {}}},
        {R"({"now":9223372036854775807})", AlertsResponse{INT64_MAX, {}}},
        {R"({"now":-0})", AlertsResponse{0, {}}},
        {R"({"now":3,"extra":{"a":[1,{"b":null}]},"more":[[]]})", AlertsResponse{3, {}}},
        {"[5]", AlertsResponse{5, {}}},
        {R"([5,[["a","tone","T"],{"title":"C","kind":"call","id":"b","body":"x"}]])",
         AlertsResponse{5, {{"a", "tone", "T", ""}, {"b", "call", "C", "x"}}}},
        {R"({"now":1,"alerts":[{"id":"a","kind":"panic","title":"P","x":1}]})",
         AlertsResponse{1, {{"a", "panic", "P", ""}}}},
        {" \n{\"now\":1}\r\n", AlertsResponse{1, {}}},

        {"{}", std::nullopt},
        {"[]", std::nullopt},
        {"[1,[],3]", std::nullopt},
        {R"({"now":1,"now":1})", std::nullopt},
        {R"({"now":1.5})", std::nullopt},
        {R"({"now":1.0})", std::nullopt},
        {R"({"now":1e3})", std::nullopt},
        {R"({"now":"17"})", std::nullopt},
        {R"({"now":null})", std::nullopt},
        {R"({"now":9223372036854775808})", std::nullopt},
        {R"({"now":-9223372036854775809})", std::nullopt},
        {R"({"now":18446744073709551616})", std::nullopt},
        {R"({"now":1,"alerts":null})", std::nullopt},
        {R"({"now":1,"alerts":[{"id":"a","kind":"tone"}]})", std::nullopt},
        {R"({"now":1,"alerts":[{"id":"a","kind":"tone","title":"T","body":null}]})", std::nullopt},
        {R"({"now":1,"alerts":[{"id":1,"kind":"tone","title":"T"}]})", std::nullopt},
        {R"({"now":1,"alerts":[["a","tone"]]})", std::nullopt},
        {R"({"now":1,"alerts":[["a","tone","T","B","x"]]})", std::nullopt},
        {R"({"now":1,"alerts":[["a","tone","T"],"b"]})", std::nullopt},
        {R"({"now":1,"alerts":[{"id":"a","id":"a","kind":"tone","title":"T"}]})", std::nullopt},
        {"17", std::nullopt},
        {R"({"now":1} {"now":2})", std::nullopt},
        {R"({"now":1)", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        const auto result = parse_alerts_response(row.text);
        if (row.expected) {
            // The refusal reason is printed when a row that should be read is refused.
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, *row.expected);
        } else {
            EXPECT_FALSE(result.has_value());
        }
    }
}

// The match is exact and case-sensitive; a longer name such as "signal1000" is not urgent.
TEST(IsUrgentKind, OnlyPanicAndSignal100) {
    EXPECT_TRUE(is_urgent_kind("panic"));
    EXPECT_TRUE(is_urgent_kind("signal100"));
    for (std::string_view kind : {"tone", "call", "", "PANIC", "Panic", "signal1000"}) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(is_urgent_kind(kind));
    }
}

}  // namespace
}  // namespace quorvanta::core
