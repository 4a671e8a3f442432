// The About dialog of the program on the virtual desktop: opened from the menu item and
// answered through real key presses.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <quorvanta/app/config.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/updates.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/platform/memory/credentials_memory.hpp>
#include <quorvanta/platform/memory/global_shortcuts_memory.hpp>
#include <quorvanta/platform/memory/manual_runtime.hpp>
#include <quorvanta/platform/memory/notifications_memory.hpp>
#include <quorvanta/platform/memory/opener_memory.hpp>
#include <quorvanta/platform/memory/shell_memory.hpp>
#include <quorvanta/platform/memory/system_facts_memory.hpp>
#include <quorvanta/test_support/gtk/dialogs.hpp>
#include <quorvanta/ui/assets.hpp>

namespace quorvanta::app {
namespace {

using platform::gtk::testing::button_label;
using platform::gtk::testing::dialog_text;
using platform::gtk::testing::find_dialog;
using platform::gtk::testing::iterate_until;
using platform::gtk::testing::press_key_in;

// Builds the real application with in-memory services, except for GTK message dialogs, and runs it
// on a ManualRuntime. It then opens About from the menu and answers both dialogs with the Return
// key. A test build has no release key, so asking for updates shows that updates are not set up.
// The test ends once both dialogs have closed and no update check is running.
TEST(UpdatesGtk, AboutItemOpensTheDialogAndCheckForUpdatesAnswersThroughTheKeyboard) {
    // The dialogs need a running X display; without one the test fails here.
    ASSERT_TRUE(platform::gtk::testing::init_gtk_on_x11()) << "no X display";
    platform::memory::ManualRuntime runtime;
    // Makes runtime the shared runtime while scoped exists, so app work runs only inside
    // run_until_idle.
    platform::ScopedSharedRuntime scoped(runtime);
    // A private config folder, created here and removed at the end.
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / "quorvanta-updates-gtk-test";
    std::filesystem::create_directories(config);

    PlatformServices services;
    services.credentials = std::make_shared<platform::memory::MemoryCredentialStore>();
    services.notifications = std::make_shared<platform::memory::MemoryNotifications>();
    services.shortcuts = std::make_shared<platform::memory::MemoryGlobalShortcuts>();
    services.opener = std::make_shared<platform::memory::MemoryOpener>();
    services.dialogs = platform::gtk::create_message_dialogs();
    services.system = std::make_shared<platform::memory::MemorySystemFacts>();
    platform::AppBuilder builder = make_app_builder(services);
    // The context goes to the builder as managed state, where app_context(app) reads it later.
    AppContext context = build_app_context(ui::built_in_assets());
    platform::ShellContext shell = make_shell_context(context);
    shell.config_folder = config;
    builder.manage<AppContext>(std::move(context));
    auto built = std::move(builder).build(std::move(shell));
    ASSERT_TRUE(built) << built.error().message;
    platform::AppHandle app = *built;
    ASSERT_TRUE(app.run());
    runtime.run_until_idle();
    ASSERT_FALSE(updates_configured(app_context(app).config)) << "a test build has no release key";

    forward_menu_event(app, platform::MenuEvent{"about"});
    GtkWindow* about = nullptr;
    // iterate_until pumps GTK until the predicate holds; the assignment inside keeps the dialog it
    // found.
    ASSERT_TRUE(iterate_until([&] { return (about = find_dialog("About Quorvanta")); }));
    EXPECT_EQ(dialog_text(about), "Quorvanta 0.2.0");
    EXPECT_EQ(button_label(about, GTK_RESPONSE_ACCEPT), "Check for updates");
    EXPECT_EQ(button_label(about, GTK_RESPONSE_REJECT), "Close");
    // Return chooses Check for updates, as the next dialog shows.
    ASSERT_NO_FATAL_FAILURE(press_key_in(about, "Return"));

    GtkWindow* message = nullptr;
    ASSERT_TRUE(iterate_until([&] { return (message = find_dialog("Quorvanta")); }));
    EXPECT_EQ(dialog_text(message), "Updates are not set up in this build.");
    ASSERT_NO_FATAL_FAILURE(press_key_in(message, "Return"));
    // Both dialogs must be gone after the second Return.
    EXPECT_TRUE(iterate_until([] {
        return find_dialog("Quorvanta") == nullptr && find_dialog("About Quorvanta") == nullptr;
    }));
    EXPECT_FALSE(update_check_running().running());

    runtime.run_until_idle();
    // Handlers and managed state hold copies of the handle: let the application go.
    platform::memory::memory_shell(app).shut_down();
    // The error_code overload keeps a failed cleanup from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
}

}  // namespace
}  // namespace quorvanta::app
