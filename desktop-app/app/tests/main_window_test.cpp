// The main window on the in-memory backend: title, downloads, a page whose process ended,
// focus and notifications.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/test_support/app/test_app.hpp>

namespace quorvanta::app {
namespace {

using testing::command_names;
using testing::k_home;
using testing::TestApp;
namespace message = platform::window_message;

// Surrounding spaces are trimmed from the page title, which follows the app name after " - ". A
// title that is only an address leaves the app name alone.
TEST(MainWindow, TitleFollowsThePageTitle) {
    TestApp t;
    t.shell().page_title_changed("main", "  Dispatch board ");
    EXPECT_EQ(t.shell().window_title("main"), "Quorvanta - Dispatch board");
    t.shell().page_title_changed("main", "https://cad.quorvanta.app/");
    EXPECT_EQ(t.shell().window_title("main"), "Quorvanta");
}

TEST(MainWindow, OnlyTheServicesOwnPagesMaySaveADownload) {
    TestApp t;
    const std::string file = "https://cad.quorvanta.app/export/report.pdf";
    // The built-in page's downloads are refused, whatever they come from.
    EXPECT_EQ(t.shell().page_downloads("main", file, "report.pdf"), std::nullopt);
    // Once the page is on a community page of the service, a file from the service's host may be
    // saved. The suggested name loses its "../" parts, so only "report.pdf" remains.
    ASSERT_EQ(t.shell().page_navigates("main", "https://cad.quorvanta.app/c/lspd"), true);
    EXPECT_EQ(t.shell().page_downloads("main", file, "../../report.pdf"), "report.pdf");
    // A file from another host is still refused while the page is on the service.
    EXPECT_EQ(t.shell().page_downloads("main", "https://evil.test/report.pdf", "report.pdf"),
              std::nullopt);
    // Nothing else happens: no screen, browser or window command.
    EXPECT_TRUE(t.opener->opened().empty());
}

TEST(MainWindow, APageWhoseProcessEndedLoadsAgainOnceAMinute) {
    // Yields an empty string when no command was sent, so the comparison fails instead of reading
    // from an empty list.
    const auto last_command = [](TestApp& t) {
        const auto commands = t.shell().window_commands("main");
        return commands.empty() ? std::string()
                                : std::string(platform::window_message_name(commands.back()));
    };
    // std::get throws if the last command is not a Navigate, which is why each use follows an
    // assertion that it is one.
    const auto last_navigation = [](TestApp& t) {
        const auto commands = t.shell().window_commands("main");
        return std::get<message::Navigate>(commands.back()).url;
    };
    {
        SCOPED_TRACE("a service page");
        TestApp t;
        ASSERT_EQ(t.shell().page_navigates("main", "https://cad.quorvanta.app/c/lspd"), true);
        // The first end on a service page only reloads it.
        t.shell().page_process_ends("main");
        EXPECT_EQ(last_command(t), "reload");
        // A full minute after that reload, another end reloads again.
        t.runtime.advance(std::chrono::seconds(60));
        t.shell().page_process_ends("main");
        EXPECT_EQ(last_command(t), "reload");
        // Only 59 seconds after the last reload, the third end no longer reloads: the window goes
        // home and the error screen shows.
        t.runtime.advance(std::chrono::seconds(59));
        t.shell().page_process_ends("main");
        ASSERT_EQ(last_command(t), "navigate");
        EXPECT_EQ(last_navigation(t), k_home);
        EXPECT_EQ(t.state().screen.get(),
                  std::optional<Screen>(screen::Error{std::string(session_failed_message())}));
    }
    {
        SCOPED_TRACE("the built-in page");
        TestApp t;
        // On the built-in page no reload is tried: the first end goes straight to the home page.
        t.shell().page_process_ends("main");
        ASSERT_EQ(last_command(t), "navigate");
        EXPECT_EQ(last_navigation(t), k_home);
        const auto before = t.shell().window_commands("main").size();
        t.runtime.advance(std::chrono::seconds(10));
        t.shell().page_process_ends("main");
        // Counting commands, not only reading the last one, shows the second end sent exactly one
        // navigation and nothing else.
        ASSERT_EQ(t.shell().window_commands("main").size(), before + 1);
        EXPECT_EQ(last_navigation(t), k_home);
        EXPECT_EQ(t.state().screen.get(),
                  std::optional<Screen>(screen::Error{std::string(session_failed_message())}));
        // The error screen's own page ended too: nothing is loaded again.
        t.shell().page_process_ends("main");
        EXPECT_EQ(t.shell().window_commands("main").size(), before + 1);
    }
}

TEST(MainWindow, FocusUnminimizesShowsAndFocusesInThatOrder) {
    TestApp t;
    focus_main_window(t.app());
    auto names = command_names(t.shell().window_commands("main"));
    // Guards the erase below, which would start before begin() with fewer than three names.
    ASSERT_GE(names.size(), 3u);
    // Keeps only the last three commands, so any sent before the focus call do not affect the
    // comparison.
    names.erase(names.begin(), names.end() - 3);
    EXPECT_EQ(names, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST(MainWindow, NotifyCutsTitleAndBodyByCharacters) {
    TestApp t;
    // The 79 ASCII letters plus the one multi-byte character make 80 characters but 83 bytes, and
    // four more letters follow.
    const std::string title = std::string(79, 'a') + "\xF0\x9F\x9A\x93" + "tail";  // U+1F693
    const std::string body(500, 'b');
    notify(t.app(), title, body);
    t.runtime.run_until_idle();
    ASSERT_TRUE(t.notifications->wait_for_shown(1, std::chrono::seconds(5)));
    const auto shown = t.notifications->shown();
    // The whole multi-byte character is kept and "tail" is dropped, so the cut falls after 80
    // characters rather than at a byte count that would split it. The 500-byte body is cut to 200.
    EXPECT_EQ(shown[0].title, std::string(79, 'a') + "\xF0\x9F\x9A\x93");
    EXPECT_EQ(shown[0].body, std::string(200, 'b'));
}

TEST(MainWindow, NotifyOnTheEventLoopShowsOnABlockingThread) {
    TestApp t;
    ASSERT_TRUE(t.app().on_main_thread());
    const auto jobs = t.runtime.blocking_jobs_run();
    notify(t.app(), "loop", "shown on a blocking thread");
    // Nothing is shown during the call itself: showing waits until the runtime runs its queued
    // work.
    EXPECT_TRUE(t.notifications->shown().empty());
    t.runtime.run_until_idle();
    // Exactly one blocking job ran, the one that showed the notification.
    EXPECT_EQ(t.runtime.blocking_jobs_run(), jobs + 1);
    ASSERT_EQ(t.notifications->shown().size(), 1u);
}

}  // namespace
}  // namespace quorvanta::app
