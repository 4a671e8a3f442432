/*
 * Tests the alert polling task against a scripted service on /api/desktop/alerts. AlertPolling
 * prepares a TestApp with community "abc" and device key "key-1", starts it with the main window
 * unfocused, and lets each test move the fake clock and inspect the request queries and attention
 * requests. The tests cover the wait after each kind of outcome, how `since` follows the answer's
 * "now", the per-kind switches, when no request is made, the rule of three shown plus a summary
 * with its urgency, and alerts met while the window is in front.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/signin.hpp>

#include "hotkeys_fixture.hpp"

namespace quorvanta::app {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using test_support::StandinReply;
using testing::no_answer;
using testing::RequestLog;
using testing::service_standin;
using testing::shown;
using testing::TestApp;

constexpr const char* k_alerts_path = "/api/desktop/alerts";

// --- alert polling

std::string alert_json(const std::string& id, const std::string& kind) {
    return R"({"id":")" + id + R"(","kind":")" + kind + R"(","title":"T)" + id + R"(","body":"B)" +
           id + R"("})";
}

// Example: now 2 with alerts x and y gives {"now":2,"alerts":[x,y]}.
std::string alerts_answer(std::int64_t now, const std::vector<std::string>& alerts) {
    std::string list;
    for (const auto& alert : alerts) {
        list += (list.empty() ? "" : ",") + alert;
    }
    return R"({"now":)" + std::to_string(now) + R"(,"alerts":[)" + list + "]}";
}

// Drives the polling task: each step moves the clock and reports the alert requests made.
class AlertPolling {
  public:
    // The reply script, community file and key are in place before run, and the log is created
    // first, so the first poll is recorded.
    explicit AlertPolling(std::vector<StandinReply> replies) : m_app(false) {
        service_standin().script_sequence("GET", k_alerts_path, std::move(replies));
        EXPECT_TRUE(write_community_file(m_app.app(), "abc"));
        EXPECT_TRUE(store_device_key(m_app.app(), "key-1"));
        m_log.emplace();
        // Started as TestApp::start does, with the main window sent behind before the
        // first cycle runs.
        EXPECT_TRUE(m_app.app().run());
        m_app.shell().set_focused("main", false);
        m_app.runtime.run_until_idle();
    }

    TestApp& app() { return m_app; }
    std::vector<std::string> queries() const {
        std::vector<std::string> queries;
        for (const auto& request : m_log->requests(k_alerts_path)) {
            queries.push_back(request.query);
        }
        return queries;
    }
    // The next request comes exactly `wait` after the previous one.
    void expect_next_request_after(platform::Duration wait) {
        const std::size_t count = queries().size();
        m_app.runtime.advance(wait - nanoseconds(1));
        EXPECT_EQ(queries().size(), count) << "a request came early";
        m_app.runtime.advance(nanoseconds(1));
        m_app.runtime.run_until_idle();
        EXPECT_EQ(queries().size(), count + 1) << "no request after the wait";
    }
    // Keeps only the RequestAttention commands sent to the main window, in order.
    std::vector<platform::WindowMessage> attention_requests() {
        std::vector<platform::WindowMessage> found;
        for (const auto& command : m_app.shell().window_commands("main")) {
            if (std::holds_alternative<platform::window_message::RequestAttention>(command)) {
                found.push_back(command);
            }
        }
        return found;
    }

  private:
    TestApp m_app;
    std::optional<RequestLog> m_log;
};

platform::WindowMessage attention(platform::window_message::AttentionKind kind) {
    return platform::window_message::RequestAttention{kind};
}

// Waits come out as 5, 60, 30, 30, 60 and 5 s. The failed answers (revoked, 500, non-JSON, banned)
// keep since=100 from the first answer; the negative now -7 is taken as is and used in the seventh
// query.
TEST(AlertPolling, EachOutcomeChoosesItsWaitAndFailuresKeepSince) {
    AlertPolling polling({
        StandinReply::json(200, alerts_answer(100, {})),
        StandinReply::json(401, R"({"error":"revoked"})"),
        StandinReply::json(500, "{}"),
        StandinReply::json(200, "not json"),
        StandinReply::json(403, R"({"error":"banned"})"),
        StandinReply::json(200, alerts_answer(-7, {})),
        StandinReply::json(200, alerts_answer(300, {})),
    });
    polling.app().runtime.run_until_idle();
    polling.expect_next_request_after(seconds(5));   // after an answer
    polling.expect_next_request_after(seconds(60));  // after revoked
    polling.expect_next_request_after(seconds(30));  // after 500
    polling.expect_next_request_after(seconds(30));  // after a body that is not JSON
    polling.expect_next_request_after(seconds(60));  // after banned
    polling.expect_next_request_after(seconds(5));
    const auto queries = polling.queries();
    ASSERT_EQ(queries.size(), 7U);
    EXPECT_EQ(queries[0], "community=abc");
    for (std::size_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(queries[i], "community=abc&since=100") << i;
    }
    EXPECT_EQ(queries[6], "community=abc&since=-7");
    EXPECT_TRUE(shown(polling.app()).empty());
}

// A 401 without "revoked" also waits 60 s, no answer waits 30 s, and neither changes since from
// 100.
TEST(AlertPolling, APlain401WaitsAMinuteAndNoConnectionHalfAMinute) {
    AlertPolling polling({
        StandinReply::json(200, alerts_answer(100, {})),
        StandinReply::json(401, "{}"),
        no_answer(),
        StandinReply::json(200, alerts_answer(200, {})),
    });
    polling.app().runtime.run_until_idle();
    polling.expect_next_request_after(seconds(5));
    polling.expect_next_request_after(seconds(60));  // after a 401 without "revoked"
    polling.expect_next_request_after(seconds(30));  // after no answer at all
    const auto queries = polling.queries();
    ASSERT_EQ(queries.size(), 4U);
    EXPECT_EQ(queries[3], "community=abc&since=100");
}

// Each kind's switch drops that kind alone.
TEST(AlertPolling, EachKindsSwitchStopsOnlyThatKind) {
    using Note = std::pair<std::string, std::string>;
    // off points at the AlertPrefs flag to turn off; shown lists the notes expected once that kind
    // is dropped.
    struct Case {
        const char* kind;
        bool core::AlertPrefs::*off;
        std::vector<Note> shown;
    };
    const Case cases[] = {
        {"panic", &core::AlertPrefs::panic, {{"Tb", "Bb"}, {"Tc", "Bc"}, {"Td", "Bd"}}},
        {"signal100", &core::AlertPrefs::signal100, {{"Ta", "Ba"}, {"Tc", "Bc"}, {"Td", "Bd"}}},
        {"tone", &core::AlertPrefs::tone, {{"Ta", "Ba"}, {"Tb", "Bb"}, {"Td", "Bd"}}},
        {"call", &core::AlertPrefs::call, {{"Ta", "Ba"}, {"Tb", "Bb"}, {"Tc", "Bc"}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.kind);
        AlertPolling polling({
            StandinReply::json(200, alerts_answer(1, {})),
            StandinReply::json(
                200, alerts_answer(2, {alert_json("a", "panic"), alert_json("b", "signal100"),
                                       alert_json("c", "tone"), alert_json("d", "call")})),
        });
        TestApp& app = polling.app();
        app.runtime.run_until_idle();
        core::Settings settings;
        // One flag off on default settings; the first answer holds no alerts, so only the second
        // answer's alerts are filtered.
        settings.alerts.*row.off = false;
        app.hotkeys().settings.set(settings);
        polling.expect_next_request_after(seconds(5));
        EXPECT_EQ(shown(app), row.shown);
    }
}

TEST(AlertPolling, NoRequestWhileAlertsAreOffOrNothingCanBeAsked) {
    AlertPolling polling({StandinReply::json(200, alerts_answer(100, {}))});
    TestApp& app = polling.app();
    app.runtime.run_until_idle();

    core::Settings off;
    off.alerts.enabled = false;
    app.hotkeys().settings.set(off);
    // With alerts disabled a full minute passes without a request.
    app.runtime.advance(seconds(60));
    EXPECT_EQ(polling.queries().size(), 1U);

    // Alerts on again, but no community: still nothing.
    app.hotkeys().settings.set(core::Settings{});
    ASSERT_TRUE(write_community_file(app.app(), std::nullopt));
    app.runtime.advance(seconds(60));
    EXPECT_EQ(polling.queries().size(), 1U);

    // Checks come every 15 s; the first request for another community goes without `since`.
    ASSERT_TRUE(write_community_file(app.app(), "xyz"));
    // The new community's request must come within 15 s.
    ASSERT_TRUE(app.runtime.run_until([&] { return polling.queries().size() == 2; }, seconds(15)));
    EXPECT_EQ(polling.queries()[1], "community=xyz");

    // Without a key the cycle stops before the request.
    ASSERT_TRUE(delete_device_key(app.app()));
    app.runtime.advance(seconds(60));
    EXPECT_EQ(polling.queries().size(), 2U);
}

// Each answer shows at most three alerts and sums the rest in one note; the first 3 give 3 notes,
// the next 4 give 3 + "1 more", the next 5 give 3 + "2 more": 3 + 4 + 4 = 11. The attention kind
// follows every alert in the answer, so the summed-up signal100 "g" still makes it Critical.
TEST(AlertPolling, ThreeAreShownAndTheRestSummedUpWithTheirUrgency) {
    AlertPolling polling({
        StandinReply::json(200, alerts_answer(1, {alert_json("a", "call"), alert_json("b", "tone"),
                                                  alert_json("c", "call")})),
        StandinReply::json(
            200, alerts_answer(2, {alert_json("d", "call"), alert_json("e", "tone"),
                                   alert_json("f", "call"), alert_json("g", "signal100")})),
        StandinReply::json(200, alerts_answer(3, {alert_json("h", "call"), alert_json("i", "call"),
                                                  alert_json("j", "call"), alert_json("k", "call"),
                                                  alert_json("l", "tone")})),
        StandinReply::json(200, alerts_answer(4, {})),
    });
    using platform::window_message::AttentionKind;
    using Note = std::pair<std::string, std::string>;
    TestApp& app = polling.app();
    app.runtime.run_until_idle();
    EXPECT_EQ(shown(app), (std::vector<Note>{{"Ta", "Ba"}, {"Tb", "Bb"}, {"Tc", "Bc"}}));
    EXPECT_EQ(polling.attention_requests(), (std::vector{attention(AttentionKind::Informational)}));

    polling.expect_next_request_after(seconds(5));
    const auto notes = shown(app);
    ASSERT_GE(notes.size(), 3U);
    EXPECT_EQ(std::vector<Note>(notes.begin() + 3, notes.end()),
              (std::vector<Note>{{"Td", "Bd"},
                                 {"Te", "Be"},
                                 {"Tf", "Bf"},
                                 {"Quorvanta", "1 more alert in Quorvanta."}}));
    ASSERT_FALSE(polling.attention_requests().empty());
    EXPECT_EQ(polling.attention_requests().back(), attention(AttentionKind::Critical));

    polling.expect_next_request_after(seconds(5));
    ASSERT_EQ(shown(app).size(), 11U);
    EXPECT_EQ(shown(app).back(), (Note{"Quorvanta", "2 more alerts in Quorvanta."}));
    ASSERT_FALSE(polling.attention_requests().empty());
    EXPECT_EQ(polling.attention_requests().back(), attention(AttentionKind::Informational));

    // An empty answer shows nothing and asks for no attention.
    polling.expect_next_request_after(seconds(5));
    EXPECT_EQ(shown(app).size(), 11U);
    // Three answers had alerts, so three attention requests; the empty fourth adds none.
    EXPECT_EQ(polling.attention_requests().size(), 3U);
}

// Alerts a and p arrive while the window is focused and stay unshown when sent again after focus
// is lost; later, minimized while focused counts as not in front, so only the new alert b is
// shown.
TEST(AlertPolling, AlertsMetWhileTheWindowIsInFrontAreNeverShown) {
    const std::string first = alerts_answer(1, {alert_json("a", "call"), alert_json("p", "panic")});
    AlertPolling polling({
        StandinReply::json(200, alerts_answer(0, {})),
        StandinReply::json(200, first),
        StandinReply::json(200, first),
        StandinReply::json(200,
                           alerts_answer(2, {alert_json("a", "call"), alert_json("b", "tone")})),
    });
    TestApp& app = polling.app();
    app.runtime.run_until_idle();
    app.shell().set_focused("main", true);
    polling.expect_next_request_after(seconds(5));
    EXPECT_TRUE(shown(app).empty());
    EXPECT_TRUE(polling.attention_requests().empty());

    app.shell().set_focused("main", false);
    polling.expect_next_request_after(seconds(5));  // the same alerts again
    EXPECT_TRUE(shown(app).empty());

    // Minimized while it keeps the focus counts as not in front.
    app.shell().set_focused("main", true);
    app.shell().set_minimized("main", true);
    polling.expect_next_request_after(seconds(5));
    EXPECT_EQ(shown(app), (std::vector<std::pair<std::string, std::string>>{{"Tb", "Bb"}}));
}

// show_alerts is called directly, with no polling; with no main window the alert is still shown
// and main_window_in_front is false.
TEST(AlertPolling, WithoutAMainWindowAlertsAreShownWithoutAttention) {
    TestApp app;
    app.shell().close_window("main");
    std::vector<core::Alert> alerts{{"x", "panic", "Panic", "Unit 12 pressed panic."}};
    show_alerts(app.app(), alerts);
    app.runtime.run_until_idle();
    EXPECT_FALSE(main_window_in_front(app.app()));
    EXPECT_EQ(
        shown(app),
        (std::vector<std::pair<std::string, std::string>>{{"Panic", "Unit 12 pressed panic."}}));
}

}  // namespace
}  // namespace quorvanta::app
