// Message dialogs on the virtual desktop, answered through real key presses; the answer
// arrives on a thread that is neither the caller's nor the main loop's.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/test_support/gtk/dialogs.hpp>

#include "glib_ptr.hpp"

namespace quorvanta::platform::gtk {
namespace {

using testing::button_label;
using testing::find_dialog;
using testing::iterate_until;
using testing::press_key_in;

// Holds what a dialog's callback received and the thread the callback ran on.
struct Answer {
    bool accepted;
    std::thread::id thread;
};

class GtkDialogs : public ::testing::Test {
  protected:
    // Each test needs GTK on an X display; without one, SetUp fails.
    void SetUp() override {
        ASSERT_TRUE(testing::init_gtk_on_x11()) << "no X display";
        m_dialogs = create_message_dialogs();
    }

    // Shows the dialog from another thread, as the update tasks do.
    std::future<Answer> show_from_thread(MessageDialog dialog) {
        // The promise sits in a shared_ptr that both this function and the callback hold. It stays
        // alive until the callback runs, after the thread below has ended.
        auto answer = std::make_shared<std::promise<Answer>>();
        auto future = answer->get_future();
        // The thread is joined at once, so show_message_dialog has to return before anyone
        // answers. The answer comes later through the callback, while the test iterates the main
        // loop.
        std::thread([this, dialog = std::move(dialog), answer] {
            m_dialogs->show_message_dialog(dialog, [answer](bool accepted) {
                answer->set_value({accepted, std::this_thread::get_id()});
            });
        }).join();
        return future;
    }

    std::unique_ptr<MessageDialogs> m_dialogs;
};

TEST_F(GtkDialogs, ReturnPressesTheAcceptingButtonAndTheAnswerArrivesOnItsOwnThread) {
    auto dialog = message_dialog("Quorvanta 0.3.0 is available (you have 0.2.0).");
    dialog.title = "Update available";
    dialog.accept_label = "Install and restart";
    dialog.reject_label = "Later";
    auto answer = show_from_thread(dialog);

    GtkWindow* window = nullptr;
    // iterate_until runs the main loop until a dialog with this title appears, and keeps its
    // window for the checks below.
    ASSERT_TRUE(iterate_until([&] { return (window = find_dialog("Update available")); }));
    EXPECT_EQ(button_label(window, GTK_RESPONSE_ACCEPT), "Install and restart");
    EXPECT_EQ(button_label(window, GTK_RESPONSE_REJECT), "Later");
    ASSERT_NO_FATAL_FAILURE(press_key_in(window, "Return"));

    // wait_for with zero seconds only checks the future, so the main loop keeps running between
    // checks and can deliver the answer.
    ASSERT_TRUE(iterate_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const Answer result = answer.get();
    EXPECT_TRUE(result.accepted);
    // The callback ran on a thread other than the test's, and the test's thread is the one running
    // the main loop here.
    EXPECT_NE(result.thread, std::this_thread::get_id());
    // The dialog is gone once answered.
    EXPECT_TRUE(iterate_until([] { return find_dialog("Update available") == nullptr; }));
}

TEST_F(GtkDialogs, EscapeClosesTheDialogAsARefusal) {
    auto dialog = message_dialog("Quorvanta 0.2.0");
    dialog.title = "About Quorvanta";
    dialog.accept_label = "Check for updates";
    dialog.reject_label = "Close";
    auto answer = show_from_thread(dialog);
    GtkWindow* window = nullptr;
    ASSERT_TRUE(iterate_until([&] { return (window = find_dialog("About Quorvanta")); }));
    // Escape counts as a refusal, so the callback receives false.
    ASSERT_NO_FATAL_FAILURE(press_key_in(window, "Escape"));
    ASSERT_TRUE(iterate_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(answer.get().accepted);
}

TEST_F(GtkDialogs, ADialogWithoutLabelsHasTheStandardOkButton) {
    auto dialog = message_dialog("You have the latest version.");
    dialog.title = "Quorvanta";
    auto answer = show_from_thread(dialog);
    GtkWindow* window = nullptr;
    ASSERT_TRUE(iterate_until([&] { return (window = find_dialog("Quorvanta")); }));
    // Without labels the dialog has an OK button with some label and no REJECT button;
    // button_label gives an empty string for that missing button.
    EXPECT_FALSE(button_label(window, GTK_RESPONSE_OK).empty());
    EXPECT_EQ(button_label(window, GTK_RESPONSE_REJECT), "");
    // Return answers with the OK button, which counts as acceptance.
    ASSERT_NO_FATAL_FAILURE(press_key_in(window, "Return"));
    ASSERT_TRUE(iterate_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(answer.get().accepted);
}

TEST_F(GtkDialogs, ADialogSitsOnTheApplicationsActiveWindow) {
    // A registered GtkApplication, made the default and given a shown window, offers the dialog an
    // active window to sit on.
    const GObjectPtr<GtkApplication> application(
        gtk_application_new("app.quorvanta.test.dialogs", G_APPLICATION_NON_UNIQUE));
    ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
    g_application_set_default(G_APPLICATION(application.get()));
    GtkWidget* main_window = gtk_application_window_new(application.get());
    gtk_widget_show(main_window);

    auto dialog = message_dialog("Quorvanta could not check for updates. Try again later.");
    dialog.title = "Quorvanta";
    auto answer = show_from_thread(dialog);
    GtkWindow* window = nullptr;
    ASSERT_TRUE(iterate_until([&] { return (window = find_dialog("Quorvanta")); }));
    EXPECT_EQ(gtk_window_get_transient_for(window), GTK_WINDOW(main_window));
    ASSERT_NO_FATAL_FAILURE(press_key_in(window, "Return"));
    ASSERT_TRUE(iterate_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // The default application is cleared before its window is destroyed, so the tests after this
    // one find no application.
    g_application_set_default(nullptr);
    gtk_widget_destroy(main_window);
}

}  // namespace
}  // namespace quorvanta::platform::gtk
