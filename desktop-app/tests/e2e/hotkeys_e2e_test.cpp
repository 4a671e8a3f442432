// Global hotkeys of the real program, pressed on the X server: the community page
// registers the status keys, a status key and a double-pressed panic reach the service
// and end in a notification, another community's page swaps the status keys (also when
// history brings the first one back), a combination held by another client is reported,
// a press after the service ended the idle connection still reaches it.

#include <gtest/gtest.h>

#include "signed_in_e2e.hpp"

namespace quorvanta::test_support {
namespace {

using nlohmann::json;

constexpr const char* k_hotkeys = R"({
  "panic": "Ctrl+Alt+P",
  "panic_double_press": true,
  "focus": null,
  "statuses": {
    "lspd": [{"status_id": "st-108", "combo": "Ctrl+Alt+8"}],
    "bcso": [{"status_id": "st-bcso", "combo": "Ctrl+Alt+9"}]
  }
})";

class Hotkeys : public SignedIn {
  protected:
    // Presses `keys` until the service has had more than `actions` action requests: the
    // registration pass after entering a community runs on its own, so the first presses
    // may come before it took the key.
    bool press_until_sent(const std::string& keys, std::size_t actions = 0) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!press(keys)) {
                return false;
            }
            if (wait_until(
                    [&] { return requests_to("POST", "/api/desktop/action").size() > actions; },
                    1s)) {
                return true;
            }
        }
        return false;
    }

    // Follows a link from the first community's page to the second's and waits until the
    // program has taken it as the current community.
    void open_second_community() {
        e2e->standin().script("GET", "/c/bcso/dispatch", html_page("BCSO dispatch"));
        ASSERT_TRUE(program->execute(
            "setTimeout(() => { location.href = 'https://cad.quorvanta.app/c/bcso/dispatch'; }, "
            "0); return true;"));
        ASSERT_TRUE(wait_until(
            [&] { return read_config("community.json") == R"({"community":"bcso"})"; }, 10s))
            << read_config("community.json");
    }
};

TEST_F(Hotkeys, TheCommunityPageRegistersItsStatusKeysAndPressesReachTheService) {
    write_config("hotkeys.json", k_hotkeys);
    ASSERT_NO_FATAL_FAILURE(start_on_community_page());
    ASSERT_TRUE(
        wait_until([&] { return read_config("community.json") == R"({"community":"lspd"})"; }, 10s))
        << read_config("community.json");

    // The pass after entering the community runs on its own: press until it took the key.
    ASSERT_TRUE(press_until_sent("ctrl+alt+8"));
    const auto status = requests_to("POST", "/api/desktop/action").front();
    EXPECT_EQ(status.body, R"({"action":"status","community":"lspd","status_id":"st-108"})");
    EXPECT_EQ(status.header("Authorization"), std::string("Bearer ") + k_device_key);
    EXPECT_EQ(status.header("Content-Type"), "application/json");
    ASSERT_TRUE(wait_until([&] { return !notifications_titled("Status").empty(); }, 10s));
    EXPECT_EQ(notifications_titled("Status").front().value("body", ""), "Unit updated.");
    const std::size_t actions = requests_to("POST", "/api/desktop/action").size();

    // Another community's status key is not registered.
    ASSERT_TRUE(press("ctrl+alt+9"));

    // A panic needs a second press within 3 seconds.
    ASSERT_TRUE(press("ctrl+alt+p"));
    ASSERT_TRUE(wait_until([&] { return !notifications_titled("Panic").empty(); }, 10s));
    EXPECT_EQ(notifications_titled("Panic").front().value("body", ""),
              "Press again within 3 seconds to send your panic alert.");
    EXPECT_EQ(requests_to("POST", "/api/desktop/action").size(), actions);

    ASSERT_TRUE(press("ctrl+alt+p"));
    ASSERT_TRUE(wait_until(
        [&] { return requests_to("POST", "/api/desktop/action").size() == actions + 1; }, 10s));
    EXPECT_EQ(requests_to("POST", "/api/desktop/action").back().body,
              R"({"action":"panic","community":"lspd","status_id":null})");
    ASSERT_TRUE(wait_until([&] { return notifications_titled("Panic").size() == 2; }, 10s));
    EXPECT_EQ(notifications_titled("Panic").back().value("body", ""), "Unit updated.");
    EXPECT_EQ(requests_to("POST", "/api/desktop/action").size(), actions + 1);

    // Another community's page takes its status keys in place of the first one's.
    ASSERT_NO_FATAL_FAILURE(open_second_community());
    ASSERT_TRUE(press_until_sent("ctrl+alt+9", actions + 1));
    EXPECT_EQ(requests_to("POST", "/api/desktop/action").back().body,
              R"({"action":"status","community":"bcso","status_id":"st-bcso"})");
    const std::size_t after = requests_to("POST", "/api/desktop/action").size();
    ASSERT_TRUE(press("ctrl+alt+8"));
    ASSERT_TRUE(press("ctrl+alt+p"));
    ASSERT_TRUE(wait_until([&] { return notifications_titled("Panic").size() == 3; }, 10s));
    EXPECT_EQ(requests_to("POST", "/api/desktop/action").size(), after);
}

// Going back in history to the first community's page makes it the current community
// again: its status key is registered and a press reaches the service for it.
TEST_F(Hotkeys, GoingBackToACommunitysPageTakesItsStatusKeysAgain) {
    write_config("hotkeys.json", k_hotkeys);
    ASSERT_NO_FATAL_FAILURE(start_on_community_page());
    ASSERT_TRUE(wait_until(
        [&] { return read_config("community.json") == R"({"community":"lspd"})"; }, 10s));
    ASSERT_NO_FATAL_FAILURE(open_second_community());

    ASSERT_TRUE(program->execute("setTimeout(() => history.back(), 0); return true;"));
    ASSERT_TRUE(wait_for_url(k_community_page));
    ASSERT_TRUE(
        wait_until([&] { return read_config("community.json") == R"({"community":"lspd"})"; }, 10s))
        << read_config("community.json");
    ASSERT_TRUE(press_until_sent("ctrl+alt+8"));
    EXPECT_EQ(requests_to("POST", "/api/desktop/action").back().body,
              R"({"action":"status","community":"lspd","status_id":"st-108"})");
}

// The service ends a kept-alive connection after a quiet spell (close_notify and FIN, as
// servers do after their keep-alive time): the next press goes out on a new connection,
// once, and shows the service's answer.
TEST_F(Hotkeys, APressAfterTheServiceEndedTheIdleConnectionIsSentOnceAndAnswered) {
    write_config("community.json", R"({"community":"lspd"})");
    // Without alert polls the session request's connection is the client's only one.
    write_config("hotkeys.json", R"({"panic":null,"panic_double_press":false,"focus":null,
        "statuses":{"lspd":[{"status_id":"st-108","combo":"Ctrl+Alt+8"}]},
        "alerts":{"enabled":false}})");
    e2e->standin().close_idle_connections(IdleClose::CloseNotify, 200ms);
    ASSERT_NO_FATAL_FAILURE(start_on_community_page());
    const auto session = requests_to("POST", "/api/desktop/session");
    ASSERT_EQ(session.size(), 1u);
    ASSERT_TRUE(e2e->standin().wait_for_idle_close(session[0].connection, 10s));

    // The pass after entering the community runs on its own: press until it took the key.
    ASSERT_TRUE(press_until_sent("ctrl+alt+8"));
    ASSERT_TRUE(wait_until([&] { return !notifications_titled("Status").empty(); }, 10s));
    const auto actions = requests_to("POST", "/api/desktop/action");
    EXPECT_NE(actions.front().connection, session[0].connection);
    // Every press that was handled sent one request and showed its answer.
    EXPECT_TRUE(wait_until(
        [&] {
            return notifications_titled("Status").size() ==
                   requests_to("POST", "/api/desktop/action").size();
        },
        10s));
    for (const auto& shown : notifications_titled("Status")) {
        EXPECT_EQ(shown.value("body", ""), "Unit updated.");
    }
}

TEST_F(Hotkeys, ACombinationHeldByAnotherProgramIsReported) {
    auto holder = start_x_client({"grab", "ctrl+alt+g"}, e2e->output() / "x-client.log");
    ASSERT_TRUE(holder) << holder.error();
    write_config("community.json", R"({"community":"lspd"})");
    write_config("hotkeys.json", R"({"panic":"Ctrl+Alt+G","panic_double_press":false,
        "focus":"Ctrl+Alt+F","statuses":{"lspd":[{"status_id":"st-108","combo":"Ctrl+Alt+8"}]}})");
    ASSERT_NO_FATAL_FAILURE(start_on_community_page());

    ASSERT_TRUE(wait_until([&] { return !notifications_titled("Hotkeys").empty(); }, 15s));
    for (const auto& call : notifications_titled("Hotkeys")) {
        EXPECT_EQ(call.value("body", ""),
                  "Ctrl+Alt+G is used by another program, so it does nothing. Change it in "
                  "Hotkeys and alerts.");
    }
    // The other combinations of the pass still work.
    EXPECT_TRUE(press_until_sent("ctrl+alt+8"));
    // The held one stays the other client's: pressing it sends nothing. A status press
    // after it is handled after it, so once that one's request has arrived, a request of
    // the held combination would have as well.
    const std::size_t before = requests_to("POST", "/api/desktop/action").size();
    ASSERT_TRUE(press("ctrl+alt+g"));
    ASSERT_TRUE(press("ctrl+alt+8"));
    ASSERT_TRUE(wait_until(
        [&] { return requests_to("POST", "/api/desktop/action").size() > before; }, 10s));
    for (const auto& request : requests_to("POST", "/api/desktop/action")) {
        EXPECT_EQ(json::parse(request.body, nullptr, false).value("action", ""), "status");
    }
}

}  // namespace
}  // namespace quorvanta::test_support
