// Start-up, configuration, screens, dispatcher and second instance on the in-memory
// backend.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/menu.hpp>
#include <quorvanta/app/nav.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/window_state.hpp>
#include <quorvanta/test_support/app/test_app.hpp>

namespace quorvanta::app {
namespace {

using testing::command_names;
using testing::k_home;
using testing::TestApp;
namespace message = platform::window_message;

TEST(AppContext, HoldsOneMainWindowAndTheNineGrantsInKeyOrder) {
    // The static config lists only the main window; the settings window has no entry there.
    const AppContext context = build_app_context(ui::built_in_assets());
    ASSERT_EQ(context.config.windows.size(), 1u);
    const auto* main = find_window_config(context.config, "main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->width, 1280);
    EXPECT_EQ(main->height, 800);
    EXPECT_EQ(main->min_width, 960);
    EXPECT_EQ(main->min_height, 600);
    EXPECT_TRUE(main->center);
    EXPECT_EQ(main->title, "Quorvanta");
    EXPECT_EQ(find_window_config(context.config, "settings"), nullptr);

    std::vector<std::string> keys;
    // The grants are walked in their stored order, which the check below shows is alphabetical by
    // command. Every grant is for local pages only and names no webviews.
    for (const auto& grant : context.grants) {
        keys.push_back(grant.command);
        EXPECT_EQ(grant.origin, platform::OriginKind::Local);
        // Only the settings page captures combinations.
        EXPECT_EQ(grant.windows, grant.command == "capture_hotkeys"
                                     ? std::vector<std::string>{"settings"}
                                     : (std::vector<std::string>{"main", "settings"}));
        EXPECT_TRUE(grant.webviews.empty());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"cancel_sign_in", "capture_hotkeys", "event:listen",
                                              "get_screen", "get_settings", "retry",
                                              "save_settings", "start_sign_in", "test_alert"}));
    ASSERT_EQ(context.permissions.size(), 16u);
    // Permission identifiers take the command name with underscores turned into hyphens, and an
    // allow- entry is followed by a deny- entry.
    EXPECT_EQ(context.permissions[0].identifier, "allow-cancel-sign-in");
    EXPECT_EQ(context.permissions[1].identifier, "deny-cancel-sign-in");
    EXPECT_EQ(context.package.description, "Quorvanta for Windows");
    EXPECT_EQ(context.package.package_name, "quorvanta-desktop");
    EXPECT_EQ(context.config.deep_link_schemes, std::vector<std::string>{"quorvanta"});

    // The window icon: PNG images, the 32-pixel one first.
    ASSERT_EQ(context.window_icon.size(), 2u);
    // More than 24 bytes are required, so the signature letters at offsets 1 to 3 and byte 19
    // below can be read.
    for (const auto& image : context.window_icon) {
        ASSERT_GT(image.size(), 24u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()) + 1, 3), "PNG");
    }
    EXPECT_EQ(context.window_icon[0][19], 32);  // IHDR width, low byte
}

TEST(Startup, OpensTheMainWindowOnTheBuiltInPageWithItsMenu) {
    TestApp t;
    // A default TestApp is already started, so only the main window has been built.
    EXPECT_EQ(t.shell().built_windows(), std::vector<std::string>{"main"});
    const auto menu = t.shell().window_menu("main");
    ASSERT_TRUE(menu);
    std::vector<std::string> ids;
    for (const auto& item : menu->items) {
        // Each item is flattened to id=text, plus /accelerator when it has one, so one vector
        // comparison checks the order, labels and shortcuts.
        ids.push_back(item.id + "=" + item.text +
                      (item.accelerator ? "/" + *item.accelerator : ""));
        EXPECT_TRUE(item.enabled);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"switch_community=Switch community",
                                             "reload=Reload/Ctrl+R", "settings=Hotkeys and alerts",
                                             "sign_out=Sign out", "about=About"}));
    // After start-up, the home URL is the built-in page the main window opened on.
    const auto home = t.state().home_url.get();
    ASSERT_TRUE(home);
    EXPECT_EQ(home->href(), k_home);
}

TEST(Startup, WithoutItsOwnAddressTheMainWindowStartsOnAPageTheShellServes) {
    TestApp t(false);
    // Even when the window's own address cannot be read, the home URL still comes out as the same
    // built-in page.
    t.shell().set_url_unreadable("main", true);
    t.start();
    const auto home = t.state().home_url.get();
    ASSERT_TRUE(home);
    EXPECT_EQ(home->href(), k_home);
}

TEST(Startup, AFailedMainWindowStopsTheSetup) {
    TestApp t(false);
    // Every window build fails with this message, and run returns it as its error.
    t.shell().fail_window_builds("no display");
    auto status = t.app().run();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "no display");
    EXPECT_TRUE(t.shell().built_windows().empty());
    // Nothing after the window ran: no launch, no registration pass, no alert task.
    t.runtime.run_until_idle();
    EXPECT_FALSE(t.state().screen.get().has_value());
    EXPECT_FALSE(t.state().launching.load());
    EXPECT_EQ(t.runtime.blocking_jobs_run(), 0u);
    EXPECT_TRUE(t.notifications->shown().empty());
}

// Size, position and the maximized state come back; visibility, decorations and full
// screen do not.
TEST(Startup, TheWindowStateKeepsSizePositionAndMaximized) {
    TestApp t;
    // The flags are compared as one value, so any extra restored property such as visibility would
    // fail the test.
    const auto& store = t.app().managed_state<platform::WindowStateStore>();
    EXPECT_EQ(store.flags(),
              static_cast<std::uint32_t>(platform::k_state_size | platform::k_state_position |
                                         platform::k_state_maximized));
}

// The first registration pass sees the saved hotkeys even when a pool thread takes it
// before the setup goes on.
TEST(Startup, TheFirstRegistrationPassRegistersTheSavedHotkeys) {
    TestApp t(false);
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    ASSERT_TRUE(write_settings_file(t.app(), settings));
    // Blocking jobs run as soon as they are submitted, as a pool thread might, so the pass runs
    // before the rest of the setup. The flag is reset afterwards.
    t.runtime.set_blocking_at_once(true);
    t.start();
    t.runtime.set_blocking_at_once(false);
    EXPECT_EQ(t.shortcuts->registered(),
              std::vector{platform::parse_shortcut("Control+Alt+KeyP").value()});
}

TEST(Dispatcher, AnswersTheImmediateCommandsAndLeavesUnknownNamesUnhandled) {
    TestApp t;
    // Before anything sets a screen, get_screen answers the sign-in screen with a null message.
    auto screen = t.call("get_screen");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->dump(), R"({"screen":"sign_in","message":null})");

    set_screen(t.app(), screen::Error{"Something went wrong."});
    screen = t.call("get_screen");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->dump(), R"({"screen":"error","message":"Something went wrong."})");

    auto alert = t.call("test_alert");
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->is_null());

    // Names are exact: another letter case is no command of the program.
    for (const char* name : {"Get_Screen", "get_screen ", "open"}) {
        SCOPED_TRACE(name);
        // The command is built directly and handed to dispatch_command, which returns false for
        // names it does not handle instead of replying with an error.
        platform::IncomingCommand command{t.app(), name,   nlohmann::json::object(),
                                          "main",  "main", {}};
        EXPECT_FALSE(dispatch_command(command));
    }
}

TEST(Dispatcher, SaveSettingsWithoutSettingsIsAnArgumentError) {
    TestApp t;
    // A missing settings argument fails with an error that names the argument, and a member of the
    // wrong type fails too.
    auto reply = t.call("save_settings", nlohmann::json::object());
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().find("settings"), std::string::npos);

    auto bad = t.call("save_settings", {{"settings", {{"panic_double_press", "yes"}}}});
    ASSERT_FALSE(bad);
}

TEST(Dispatcher, ARemotePageIsRefusedBeforeAnyCommandRuns) {
    TestApp t;
    // Every grant is for local pages only, so a call from a remote origin is refused by the ACL
    // before get_screen runs.
    auto reply = t.shell().call_from_page("main", "https://cad.quorvanta.app", "get_screen");
    t.runtime.run_until_idle();
    // The reply is a handle: wait() blocks until it is settled, and result() then holds an error
    // value rather than JSON.
    ASSERT_TRUE(reply->wait());
    ASSERT_TRUE(reply->result());
    ASSERT_FALSE(*reply->result());
    EXPECT_EQ(reply->result()->error(), "Command get_screen not allowed by ACL");
}

TEST(Screens, SetScreenOnTheBuiltInPageOnlySendsTheEvent) {
    TestApp t;
    // On the built-in page, set_screen stores the screen and emits a "screen" event; none of the
    // window commands is a navigation.
    set_screen(t.app(), screen::SignIn{});
    EXPECT_EQ(t.state().screen.get(), std::optional<Screen>(screen::SignIn{}));
    const auto events = t.shell().emitted_events("main");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "screen");
    EXPECT_EQ(events.back().text, R"({"screen":"sign_in","message":null})");
    for (const auto& m : t.shell().window_commands("main")) {
        EXPECT_FALSE(std::holds_alternative<message::Navigate>(m));
    }
}

// The text the page receives: `screen` first, then the variant's own member.
TEST(Screens, EachScreenReachesThePageWithItsMembersInOrder) {
    struct Case {
        Screen screen;
        std::string text;
    };
    const Case cases[] = {
        {screen::SignIn{}, R"({"screen":"sign_in","message":null})"},
        {screen::SignIn{"Signed out."}, R"({"screen":"sign_in","message":"Signed out."})"},
        {screen::Waiting{"https://cad.quorvanta.app/desktop/authorize?state=s"},
         R"({"screen":"waiting","url":"https://cad.quorvanta.app/desktop/authorize?state=s"})"},
        {screen::SigningIn{}, R"({"screen":"signing_in"})"},
        {screen::Loading{}, R"({"screen":"loading"})"},
        {screen::Offline{}, R"({"screen":"offline"})"},
        {screen::Error{"Try again."}, R"({"screen":"error","message":"Try again."})"},
    };
    TestApp t;
    // One app serves all rows, since each set_screen replaces the last. get_screen must return the
    // same text that was emitted.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        set_screen(t.app(), row.screen);
        const auto events = t.shell().emitted_events("main");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().text, row.text);
        const auto reply = t.call("get_screen");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->dump(), row.text);
    }
}

TEST(Screens, SetScreenBringsTheMainWebViewBackFromAnotherPage) {
    struct Case {
        const char* name;
        bool unreadable;
    };
    for (const Case row : {Case{"service page", false}, Case{"unreadable address", true}}) {
        SCOPED_TRACE(row.name);
        TestApp t;
        // page_navigates returning true means the main window has moved to the service site. With
        // its address either read as that site or unreadable, set_screen must navigate back to the
        // home page.
        ASSERT_EQ(t.shell().page_navigates("main", "https://cad.quorvanta.app/"), true);
        t.shell().set_url_unreadable("main", row.unreadable);
        set_screen(t.app(), screen::Offline{});
        const auto commands = t.shell().window_commands("main");
        ASSERT_FALSE(commands.empty());
        ASSERT_TRUE(std::holds_alternative<message::Navigate>(commands.back()));
        EXPECT_EQ(std::get<message::Navigate>(commands.back()).url, k_home);
    }
}

TEST(Screens, SetScreenWithoutAHomePageLeavesTheWebViewWhereItIs) {
    TestApp t;
    ASSERT_EQ(t.shell().page_navigates("main", "https://cad.quorvanta.app/"), true);
    // Without a home URL, the state and the event still change, but no navigation follows.
    t.state().home_url.set(std::nullopt);
    const auto before = t.shell().window_commands("main").size();
    set_screen(t.app(), screen::Offline{});
    EXPECT_EQ(t.state().screen.get(), std::optional<Screen>(screen::Offline{}));
    EXPECT_EQ(t.shell().emitted_events("main").back().text, R"({"screen":"offline"})");
    const auto commands = t.shell().window_commands("main");
    // Only commands issued after the count was taken are checked, because start-up's navigation
    // comes before it.
    for (auto i = before; i < commands.size(); ++i) {
        EXPECT_FALSE(std::holds_alternative<message::Navigate>(commands[i]));
    }
}

TEST(Screens, RetryForgetsThePendingSignIn) {
    TestApp t;
    // A pending challenge is stored first, so retry has one to clear.
    t.state().pending_sign_in.set(core::SignInChallenge{"v", "c", "s"});
    auto reply = t.call("retry");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(t.state().pending_sign_in.get().has_value());
}

TEST(SecondInstance, HandsOverExactlyOneLinkAndAlwaysFocuses) {
    struct Case {
        std::vector<std::string> arguments;
        bool delivered;
    };
    // A link is handed over only when there is exactly one argument after the program name and it
    // uses the program's own scheme, in any letter case. A foreign address or two links deliver
    // nothing.
    const Case cases[] = {
        {{"quorvanta"}, false},
        {{"quorvanta", "quorvanta://auth?code=c&state=s"}, true},
        {{"quorvanta", "QUORVANTA://auth?code=c&state=s"}, true},
        {{"quorvanta", "https://cad.quorvanta.app/"}, false},
        {{"quorvanta", "quorvanta://auth?code=a&state=b", "quorvanta://auth?code=c&state=d"},
         false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.arguments.size());
        TestApp t;
        std::vector<nlohmann::json> links;
        t.app().listen_event(std::string(platform::k_deep_link_event),
                             [&](const platform::Event& event) { links.push_back(event.payload); });
        // The second instance arrives with the row's arguments and a working directory. Any link
        // it delivers reaches the deep link listener registered above.
        t.shell().start_second_instance(row.arguments, "/tmp");
        t.runtime.run_until_idle();
        EXPECT_EQ(links.size(), row.delivered ? 1u : 0u);
        auto names = command_names(t.shell().window_commands("main"));
        // In every row, including those with no link, the last window command is set_focus.
        ASSERT_GE(names.size(), 3u);
        EXPECT_EQ(names.back(), "set_focus");
    }
}

}  // namespace
}  // namespace quorvanta::app
