// The app menu and its actions on the in-memory backend.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <quorvanta/app/menu.hpp>
#include <quorvanta/test_support/app/test_app.hpp>

namespace quorvanta::app {
namespace {

using testing::command_names;
using testing::TestApp;
namespace message = platform::window_message;

TEST(Menu, ReloadAndSwitchCommunityActOnTheMainWebView) {
    TestApp t;
    // Menu clicks are handled through the runtime, hence run_until_idle before the window's
    // commands are read.
    t.shell().click_menu_item("reload");
    t.runtime.run_until_idle();
    EXPECT_EQ(command_names(t.shell().window_commands("main")).back(), "reload");

    // Entering a community page first stores its slug, so the check below can see that switching
    // keeps it.
    ASSERT_EQ(t.shell().page_navigates("main", "https://cad.quorvanta.app/c/alpha"), true);
    t.shell().click_menu_item("switch_community");
    t.runtime.run_until_idle();
    const auto commands = t.shell().window_commands("main");
    ASSERT_FALSE(commands.empty());
    ASSERT_TRUE(std::holds_alternative<message::Navigate>(commands.back()));
    EXPECT_EQ(std::get<message::Navigate>(commands.back()).url,
              "https://cad.quorvanta.app/desktop/communities");
    // The stored community is still "alpha" after switching; only the page moved.
    EXPECT_EQ(t.state().community.get(), std::optional<std::string>("alpha"));

    // No expectation follows: the step only requires that handling an unknown item returns
    // normally.
    t.shell().click_menu_item("no_such_item");
    t.runtime.run_until_idle();
}

}  // namespace
}  // namespace quorvanta::app
