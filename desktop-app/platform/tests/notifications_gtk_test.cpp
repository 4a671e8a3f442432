// Notifications reach the virtual desktop's notification server over D-Bus; without a
// server, showing one fails.

#include <quorvanta/platform/gtk/services_gtk.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "services_gtk_test_support.hpp"

namespace quorvanta::platform::gtk {
namespace {

std::vector<nlohmann::json> recorded(const char* log_path) {
    std::vector<nlohmann::json> lines;
    std::ifstream log(log_path);
    for (std::string line; std::getline(log, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

TEST(LibnotifyNotifications, ReachTheServerUnderTheApplicationIdentifier) {
    const char* log_path = std::getenv("QUORVANTA_NOTIFY_LOG");
    if (log_path == nullptr) {
        GTEST_SKIP() << "no notification recorder (QUORVANTA_NOTIFY_LOG is not set)";
    }
    const auto notifications = create_notifications("app.quorvanta.desktop");
    auto notification = notifications->notification_builder();
    notification.title = "Panic";
    notification.body = "Unit 12 <b>needs</b> help & more";
    ASSERT_TRUE(notifications->show_notification_builder(notification));
    notification.title = "Status";
    notification.body = "10-8 \xE2\x80\x94 in service";
    ASSERT_TRUE(notifications->show_notification_builder(notification));

    const auto lines = recorded(log_path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["app_name"], "app.quorvanta.desktop");
    EXPECT_EQ(lines[0]["summary"], "Panic");
    // The recorder does not render markup, so the body arrives as written.
    EXPECT_EQ(lines[0]["body"], "Unit 12 <b>needs</b> help & more");
    EXPECT_NE(lines[0]["hints"]["desktop-entry"].get<std::string>().find("app.quorvanta.desktop"),
              std::string::npos);
    EXPECT_EQ(lines[1]["summary"], "Status");
    EXPECT_EQ(lines[1]["body"], "10-8 \xE2\x80\x94 in service");
}

TEST(LibnotifyNotifications, FailWhenNoServerAnswers) {
    if (testing::bus_name_has_owner("org.freedesktop.Notifications")) {
        GTEST_SKIP() << "a notification server runs (run with virtual-desktop.sh "
                        "--no-notifications)";
    }
    const auto notifications = create_notifications("app.quorvanta.desktop");
    auto notification = notifications->notification_builder();
    notification.title = "Panic";
    const auto shown = notifications->show_notification_builder(notification);
    ASSERT_FALSE(shown);
    EXPECT_FALSE(shown.error().message.empty());
}

}  // namespace
}  // namespace quorvanta::platform::gtk
