// The app menu of the real program, worked with real key presses: Ctrl+R reloads the
// service's page, "Switch community" opens the community list (or, on a built-in screen,
// a new session without a community, and without a key nothing), "Sign out" signs the
// computer out.

#include <gtest/gtest.h>

#include "signed_in_e2e.hpp"

namespace quorvanta::test_support {
namespace {

using nlohmann::json;

using Menu = SignedIn;

// F10 selects the first item of the menu bar; Right moves along it; Return activates.
std::vector<std::string> menu_keys(int item) {
    std::vector<std::string> keys{"F10"};
    for (int i = 0; i < item; ++i) {
        keys.emplace_back("Right");
    }
    keys.emplace_back("Return");
    return keys;
}
constexpr int k_switch_community = 0;
constexpr int k_sign_out = 3;

TEST_F(Menu, ReloadSwitchCommunityAndSignOut) {
    write_config("hotkeys.json",
                 R"({"statuses":{"lspd":[{"status_id":"st-108","combo":"Ctrl+Alt+8"}]}})");
    ASSERT_NO_FATAL_FAILURE(start_on_community_page());
    ASSERT_TRUE(wait_until(
        [&] { return read_config("community.json") == R"({"community":"lspd"})"; }, 10s));

    const std::size_t loads = requests_to("GET", "/c/lspd/dispatch").size();
    ASSERT_TRUE(press_in_main_window({"ctrl+r"}));
    EXPECT_TRUE(wait_until(
        [&] { return requests_to("GET", "/c/lspd/dispatch").size() == loads + 1; }, 10s));

    ASSERT_TRUE(press_in_main_window(menu_keys(k_switch_community)));
    EXPECT_TRUE(wait_until(
        [&] {
            auto url = program->current_url();
            return url && *url == "https://cad.quorvanta.app/desktop/communities";
        },
        10s));
    EXPECT_EQ(requests_to("GET", "/desktop/communities").size(), 1u);
    // The community changes only when a community page is entered.
    EXPECT_EQ(read_config("community.json"), R"({"community":"lspd"})");

    ASSERT_TRUE(press_in_main_window(menu_keys(k_sign_out)));
    ASSERT_TRUE(program->wait_for(showing("sign_in")));
    const auto deletions = requests_to("DELETE", "/api/desktop/device");
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0].header("Authorization"), std::string("Bearer ") + k_device_key);
    const auto message = program->execute(
        "const m = document.querySelector('[data-signin-message]');"
        "return m.hidden ? '' : m.textContent;");
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(*message, "");
    const auto key = app::read_device_key(*store);
    ASSERT_TRUE(key) << key.error();
    EXPECT_FALSE(key->has_value());
    EXPECT_EQ(read_config("community.json"), R"({"community":"lspd"})");

    // The status key still answers, without the key: nothing is sent.
    ASSERT_TRUE(press("ctrl+alt+8"));
    ASSERT_TRUE(wait_until([&] { return !notifications_titled("Status").empty(); }, 10s));
    EXPECT_EQ(notifications_titled("Status").front().value("body", ""),
              "Sign in to Quorvanta first. Nothing was sent.");
    EXPECT_TRUE(requests_to("POST", "/api/desktop/action").empty());
}

// The web session of the service goes with the device key: after "Sign out" the main web
// view's next request to the service carries none of its cookies.
TEST_F(Menu, SignOutClearsTheServiceCookiesOfTheMainWebView) {
    StandinReply page = html_page(k_community_title);
    page.headers.emplace_back("Set-Cookie", "qv_session=e2e-cookie; Path=/; Secure; HttpOnly");
    e2e->standin().script("GET", "/c/lspd/dispatch", page);
    start_on_community_page();

    // The web view keeps the cookie: a reload sends it.
    const std::size_t loads = requests_to("GET", "/c/lspd/dispatch").size();
    ASSERT_TRUE(press_in_main_window({"ctrl+r"}));
    ASSERT_TRUE(wait_until(
        [&] { return requests_to("GET", "/c/lspd/dispatch").size() == loads + 1; }, 10s));
    EXPECT_EQ(requests_to("GET", "/c/lspd/dispatch").back().header("Cookie"),
              "qv_session=e2e-cookie");

    ASSERT_TRUE(press_in_main_window(menu_keys(k_sign_out)));
    ASSERT_TRUE(program->wait_for(showing("sign_in")));
    e2e->standin().script("GET", "/c/lspd/dispatch", html_page(k_community_title));
    // The data is cleared in the background: the same page again, until it goes without.
    std::optional<std::string> cookie;
    const bool cleared = wait_until(
        [&] {
            auto loaded = program->command("POST", "/url", json{{"url", k_community_page}});
            const auto sent = requests_to("GET", "/c/lspd/dispatch");
            if (!loaded || sent.size() <= loads + 1) {
                return false;
            }
            cookie = sent.back().header("Cookie");
            return !cookie.has_value();
        },
        10s);
    EXPECT_TRUE(cleared) << "still sent: " << cookie.value_or("(no page load)");
}

TEST_F(Menu, SwitchCommunityOnTheErrorScreenStartsASessionWithoutACommunity) {
    write_config("community.json", R"({"community":"lspd"})");
    e2e->standin().script_sequence(
        "POST", "/api/desktop/session",
        {StandinReply::json(500, R"({"error":"server"})"),
         StandinReply::json(
             200, json{{"url", "https://cad.quorvanta.app/desktop/communities"}}.dump())});
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(program->wait_for(showing("error")));
    ASSERT_TRUE(program->program_pid());
    ASSERT_TRUE(wait_for_window_titled("Quorvanta"))
        << ::testing::PrintToString(e2e->window_titles(*program->program_pid()));
    ASSERT_TRUE(press_in_main_window(menu_keys(k_switch_community)));

    ASSERT_TRUE(
        wait_until([&] { return requests_to("POST", "/api/desktop/session").size() == 2; }, 15s));
    EXPECT_EQ(read_config("community.json"), R"({"community":null})");
    const json body =
        json::parse(requests_to("POST", "/api/desktop/session")[1].body, nullptr, false);
    ASSERT_TRUE(body.is_object());
    EXPECT_TRUE(body.contains("community") && body["community"].is_null()) << body.dump();
    EXPECT_EQ(json::parse(requests_to("POST", "/api/desktop/session")[0].body, nullptr, false)
                  .value("community", ""),
              "lspd");
}

TEST_F(Menu, SwitchCommunityOnTheSignInScreenWithoutAKeyDoesNothing) {
    ASSERT_TRUE(app::delete_device_key(*store));
    write_config("community.json", R"({"community":"lspd"})");
    write_config("hotkeys.json",
                 R"({"statuses":{"lspd":[{"status_id":"st-108","combo":"Ctrl+Alt+8"}]}})");
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(program->wait_for(showing("sign_in")));
    ASSERT_TRUE(program->program_pid());
    ASSERT_TRUE(wait_for_window_titled("Quorvanta"));
    ASSERT_TRUE(press_in_main_window(menu_keys(k_switch_community)));
    // A status key pressed after it reads the key store after it and says so: by then the
    // menu's own read has found no key and its choice is made.
    bool answered = false;
    for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
        ASSERT_TRUE(press("ctrl+alt+8"));
        answered = wait_until([&] { return !notifications_titled("Status").empty(); }, 1s);
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(notifications_titled("Status").front().value("body", ""),
              "Sign in to Quorvanta first. Nothing was sent.");
    EXPECT_TRUE(requests_to("POST", "/api/desktop/session").empty());
    EXPECT_EQ(read_config("community.json"), R"({"community":"lspd"})");
    auto still = program->execute(showing("sign_in"));
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(*still, true);
}

}  // namespace
}  // namespace quorvanta::test_support
