// Alert polling of the real program: alerts that arrive while the main window is in
// front are dropped for good; those that arrive while another window has the focus
// become notifications and set the main window's urgency hint.

#include <gtest/gtest.h>

#include "signed_in_e2e.hpp"

namespace quorvanta::test_support {
namespace {

using nlohmann::json;

using Alerts = SignedIn;

json alert(const std::string& id, const std::string& kind, const std::string& title) {
    return {{"id", id}, {"kind", kind}, {"title", title}, {"body", title + " body"}};
}

StandinReply alerts_reply(std::int64_t now, const json& alerts) {
    return StandinReply::json(200, json{{"now", now}, {"alerts", alerts}}.dump());
}

TEST_F(Alerts, ShowsOnlyWhatArrivesWhileAnotherWindowHasTheFocus) {
    write_config("community.json", R"({"community":"lspd"})");
    ASSERT_NO_FATAL_FAILURE(start_on_community_page());
    const auto main = main_window();
    ASSERT_TRUE(main);
    ASSERT_TRUE(focus_x_window(*main));

    // In front: met and dropped.
    e2e->standin().script(
        "GET", "/api/desktop/alerts",
        alerts_reply(200, json::array({alert("c-1", "call", "Call while in front")})));
    const std::size_t polls = requests_to("GET", "/api/desktop/alerts").size();
    ASSERT_TRUE(wait_until(
        [&] { return requests_to("GET", "/api/desktop/alerts").size() >= polls + 1; }, 15s));

    // Behind another program's window: shown, and the window asks for attention.
    const auto other_log = e2e->output() / "x-client.log";
    auto other = start_x_client({"window"}, other_log);
    ASSERT_TRUE(other) << other.error();
    // "ready 0x<id>"
    const std::string other_window =
        std::to_string(std::stoul(read_text_file(other_log).substr(6), nullptr, 16));
    ASSERT_TRUE(wait_until([&] { return focused_x_window() == other_window; }, 5s))
        << focused_x_window().value_or("none");
    EXPECT_FALSE(window_urgent(*main));
    e2e->standin().script(
        "GET", "/api/desktop/alerts",
        alerts_reply(300, json::array({alert("c-1", "call", "Call while in front"),
                                       alert("t-1", "tone", "Tone for 1-ADAM-12")})));
    ASSERT_TRUE(
        wait_until([&] { return !notifications_titled("Tone for 1-ADAM-12").empty(); }, 15s));
    EXPECT_EQ(notifications_titled("Tone for 1-ADAM-12").front().value("body", ""),
              "Tone for 1-ADAM-12 body");
    EXPECT_TRUE(notifications_titled("Call while in front").empty());
    EXPECT_TRUE(wait_until([&] { return window_urgent(*main); }, 5s));
    // It asks for attention and never takes the focus itself.
    EXPECT_EQ(focused_x_window(), other_window);

    // The first request of the community went without `since`; later ones carry `now`.
    const auto requests = requests_to("GET", "/api/desktop/alerts");
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].query, "community=lspd");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + k_device_key);
    EXPECT_EQ(requests[1].query, "community=lspd&since=100");
    EXPECT_EQ(requests.back().query, "community=lspd&since=200");

    // Activating the window clears the hint.
    other->stop();
    ASSERT_TRUE(focus_x_window(*main));
    EXPECT_TRUE(wait_until([&] { return !window_urgent(*main); }, 5s));
}

}  // namespace
}  // namespace quorvanta::test_support
