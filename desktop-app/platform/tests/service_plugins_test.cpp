// The services as plugins: managed state after setup, the shortcut handler with the
// application handle, and no ownership cycle between the application and its services.

#include <gtest/gtest.h>

#include <quorvanta/platform/memory/dialogs_memory.hpp>
#include <quorvanta/platform/memory/global_shortcuts_memory.hpp>
#include <quorvanta/platform/memory/notifications_memory.hpp>
#include <quorvanta/platform/memory/opener_memory.hpp>
#include <quorvanta/platform/memory/shell_memory.hpp>
#include <quorvanta/platform/service_plugins.hpp>
#include <quorvanta/platform/shell_backend.hpp>

namespace quorvanta::platform {
namespace {

// Builds the least the application needs to start: an identifier, a product name and an argument
// list holding only the program path, so no deep link is present.
ShellContext test_context() {
    ShellContext context;
    context.identifier = "app.quorvanta.test";
    context.product_name = "Quorvanta";
    context.arguments = {"/usr/bin/quorvanta"};
    return context;
}

TEST(ServicePlugins, SetUpTheirStateAndHandShortcutEventsWithTheApplication) {
    auto opener = std::make_shared<memory::MemoryOpener>();
    auto dialogs = std::make_shared<memory::MemoryMessageDialogs>();
    auto notifications = std::make_shared<memory::MemoryNotifications>();
    auto shortcuts = std::make_shared<memory::MemoryGlobalShortcuts>();
    // events keeps each shortcut callback's id and state in arrival order; handed keeps a copy of
    // the handle the last callback got, compared with the application later.
    std::vector<std::pair<std::uint32_t, ShortcutState>> events;
    std::optional<AppHandle> handed;

    // Watches the core without owning it, so the check after the block can tell whether anything
    // else still holds it.
    std::weak_ptr<AppCore> weak_core;
    {
        AppBuilder builder;
        // The opener plugin's second argument is a list of page scripts, expected back unchanged
        // from page_scripts below.
        builder.add_plugin(opener_plugin(opener, {"/* link clicks */"}))
            .add_plugin(dialog_plugin(dialogs))
            .add_plugin(notification_plugin(notifications))
            .add_plugin(global_shortcut_plugin(
                shortcuts, [&](AppHandle& app, const Shortcut& shortcut, ShortcutState state) {
                    events.emplace_back(shortcut.id(), state);
                    handed = app;
                }));
        // build consumes the builder; the managed states are read only after run() has succeeded.
        auto app = std::move(builder).build(test_context());
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->run());
        weak_core = app->core().weak_from_this();

        EXPECT_EQ(app->managed_state<OpenerState>().opener, opener);
        EXPECT_EQ(app->managed_state<DialogState>().dialogs, dialogs);
        EXPECT_EQ(app->managed_state<NotificationState>().notifications, notifications);
        EXPECT_EQ(app->managed_state<GlobalShortcutState>().shortcuts, shortcuts);
        EXPECT_TRUE(app->core().has_plugin(k_global_shortcut_plugin));
        // No setup in this test asks for a window, so the memory shell has built none.
        EXPECT_TRUE(memory::memory_shell(*app).built_windows().empty());
        EXPECT_EQ(app->core().page_scripts(), std::vector<std::string>{"/* link clicks */"});

        const Shortcut panic = parse_shortcut("Control+Alt+KeyP").value();
        ASSERT_TRUE(shortcuts->register_shortcut(panic));
        ASSERT_TRUE(shortcuts->press(panic));
        ASSERT_TRUE(shortcuts->release(panic));
        // Press and release each reach the handler once, in that order, with the parsed shortcut's
        // id.
        EXPECT_EQ(events, (std::vector<std::pair<std::uint32_t, ShortcutState>>{
                              {panic.id(), ShortcutState::Pressed},
                              {panic.id(), ShortcutState::Released}}));
        ASSERT_TRUE(handed.has_value());
        EXPECT_TRUE(*handed == *app);
        // Drops the copied handle before the block ends, so only the services could still be
        // holding the core when the expiry check runs.
        handed.reset();
    }
    // The services did not keep the application alive; a late press reaches nobody.
    EXPECT_TRUE(weak_core.expired());
    events.clear();
    // The backend outlives the application and still accepts the press, but nothing is recorded,
    // so its handler no longer reaches the ended application.
    EXPECT_TRUE(shortcuts->press(parse_shortcut("Control+Alt+KeyP").value()));
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace quorvanta::platform
