// The shell's application core, driven through the in-memory backend: setup order,
// managed state, page calls with admission, listeners and events, navigation and window
// commands, the second instance and its deep link.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/memory/shell_memory.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/window_state.hpp>

namespace quorvanta::platform {
namespace {

using memory::memory_shell;

// The origin a page on the program's own scheme reports. Calls from it pass admission for granted
// commands, while the remote origin used in the refusal table does not.
constexpr const char* k_local = "quorvanta-app://localhost";

// Builds the context every test starts from: one window labelled "main" and one grant per command
// for local origins. So "echo", "later", "event:listen" and "unhandled" pass admission, and any
// other command, such as "opener:open_url", is refused by the ACL. "unhandled" is granted but has
// no handler, which lets a test tell an ACL refusal from a missing command.
ShellContext test_context() {
    ShellContext context;
    context.identifier = "app.quorvanta.test";
    context.product_name = "Quorvanta";
    context.windows.push_back(WindowConfig{.label = "main", .url = "index.html", .title = "Q"});
    for (const char* command : {"echo", "later", "event:listen", "unhandled"}) {
        context.grants.push_back(CommandGrant{command, OriginKind::Local, {}, {"main"}, {}});
    }
    // Only the program path, so a plain start carries no deep link; the second-instance test
    // replaces these arguments.
    context.arguments = {"/usr/bin/quorvanta"};
    return context;
}

// Managed state is keyed by type, so this plain struct gives the managed-state test a type of its
// own.
struct Counter {
    int value = 0;
};

// Appends its name to the shared log when the app sets it up, so a test can read the order in
// which plugins ran.
class RecordingPlugin final : public Plugin {
  public:
    RecordingPlugin(std::string name, std::vector<std::string>& log)
        : m_name(std::move(name)), m_log(log) {}
    std::string_view name() const override { return m_name; }
    ShellResult<void> setup(AppHandle&) override {
        m_log.push_back(m_name);
        return {};
    }

  private:
    std::string m_name;
    // A reference to the test's log, which must outlive the plugin and every run of the app.
    std::vector<std::string>& m_log;
};

// An app with a command handler: "echo" replies with its args at once, "later" keeps the
// command and replies from another thread.
AppHandle make_app(AppBuilder builder = AppBuilder()) {
    // Returning true means the handler took the command. Returning false makes the page's reply
    // "command unhandled not found", as the admission test expects.
    builder.invoke_handler([](IncomingCommand& command) {
        if (command.command == "echo") {
            reply_to_command(
                command, nlohmann::json{{"args", command.args}, {"window", command.window_label}});
            return true;
        }
        if (command.command == "later") {
            // The command is moved into the thread so it survives the handler's return. The page's
            // reply stays pending until this thread answers, which is why the test waits on it.
            std::thread([kept = std::move(command)]() mutable {
                reply_to_command(kept, nlohmann::json("late"));
            }).detach();
            return true;
        }
        return false;
    });
    builder.setup([](AppHandle& app) -> ShellResult<void> {
        // Builds the main window from the context's config. A second build with the same label
        // fails, as the label test shows.
        auto window = window_builder_from_config(app, *app.window_config("main"));
        if (!window) {
            return base::Unexpected(window.error());
        }
        auto built = app.build_webview_window(std::move(*window));
        if (!built) {
            return base::Unexpected(built.error());
        }
        return {};
    });
    // build only turns the builder into an app; the window appears when run calls the setup
    // handler.
    auto app = std::move(builder).build(test_context());
    if (!app) {
        ADD_FAILURE() << "the app was not built";
        // A failed build leaves nothing to return, so the process stops here instead of
        // dereferencing an empty result.
        std::abort();
    }
    EXPECT_TRUE(app->run());
    // Returns a copy of the handle; copies share one core, so windows and state seen through it
    // are the app's own.
    return *app;
}

// Plugins are set up in the order they were added, and the builder's setup handler runs after all
// of them.
TEST(Shell, PluginsRunInOrderBeforeTheSetupHandler) {
    std::vector<std::string> log;
    AppBuilder builder;
    builder.add_plugin(std::make_unique<RecordingPlugin>("first", log))
        .add_plugin(std::make_unique<RecordingPlugin>("second", log))
        .setup([&](AppHandle&) -> ShellResult<void> {
            log.push_back("setup");
            return {};
        });
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->run());
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "setup"}));
}

// Building still succeeds. The setup handler's error comes back as run's error with its message
// unchanged.
TEST(Shell, FailingSetupFailsTheRun) {
    AppBuilder builder;
    builder.setup([](AppHandle&) -> ShellResult<void> {
        return base::Unexpected(ShellError{"no main window"});
    });
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app);
    auto run = app->run();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, "no main window");
}

TEST(Shell, ManagedStateIsOnePerTypeAndSharedByCopies) {
    AppBuilder builder;
    builder.manage<Counter>(Counter{5});
    auto app = std::move(builder).build(test_context());
    ASSERT_TRUE(app);
    // The clone is a second handle to the same core, so a change through it shows through the
    // original: 5 plus 1 reads as 6 through both.
    AppHandle copy = clone_app_handle(*app);
    copy.managed_state<Counter>().value += 1;
    EXPECT_EQ(app->managed_state<Counter>().value, 6);
    // A second registration keeps the first value.
    EXPECT_EQ(app->manage<Counter>(Counter{100}).value, 6);
    // try_managed_state answers null for a type never registered, while managed_state ends the
    // process with a message containing "never registered".
    EXPECT_EQ(app->try_managed_state<std::string>(), nullptr);
    EXPECT_DEATH(app->managed_state<std::string>(), "never registered");
}

TEST(Shell, PageCallsPassAdmissionThenTheHandler) {
    AppHandle app = make_app();
    auto& shell = memory_shell(app);

    // The reply's value is JSON holding the call's args and the label of the calling window.
    auto echoed = shell.call_from_page("main", k_local, "echo", {{"a", 1}});
    ASSERT_TRUE(echoed->result());
    EXPECT_EQ(echoed->result()->value(),
              (nlohmann::json{{"args", {{"a", 1}}}, {"window", "main"}}));

    struct Refusal {
        const char* command;
        const char* origin;
        const char* text;
    };
    // Each row fails at a different stage. A remote origin fails the ACL even for a granted
    // command. An ungranted command fails it from the local origin. A granted command with no
    // handler passes admission and then finds no handler.
    const Refusal refusals[] = {
        {"echo", "https://cad.quorvanta.app", "Command echo not allowed by ACL"},
        {"opener:open_url", k_local, "Command opener:open_url not allowed by ACL"},
        {"unhandled", k_local, "command unhandled not found"},
    };
    for (const Refusal& row : refusals) {
        SCOPED_TRACE(row.command);
        auto reply = shell.call_from_page("main", row.origin, row.command);
        ASSERT_TRUE(reply->result());
        ASSERT_FALSE(*reply->result());
        EXPECT_EQ(reply->result()->error(), row.text);
    }

    // "later" is answered from another thread, so the result may still be empty here; wait blocks
    // until the reply arrives.
    auto late = shell.call_from_page("main", k_local, "later");
    ASSERT_TRUE(late->wait());
    EXPECT_EQ(late->result()->value(), nlohmann::json("late"));
}

TEST(Shell, AFrameOfTheProgramsOriginInsideARemotePageIsRefused) {
    AppHandle app = make_app();
    auto& shell = memory_shell(app);
    // After the page moves to a remote URL, a call that claims the local origin is still refused.
    // Once the page is back on the program's scheme, the same call passes. So admission depends on
    // the page's current URL, not only on the origin the call reports.
    ASSERT_TRUE(shell.page_navigates("main", "https://cad.quorvanta.app/c/x").value());
    auto framed = shell.call_from_page("main", k_local, "echo");
    ASSERT_TRUE(framed->result());
    ASSERT_FALSE(*framed->result());
    EXPECT_EQ(framed->result()->error(), "Command echo not allowed by ACL");

    ASSERT_TRUE(shell.page_navigates("main", "quorvanta-app://localhost/index.html").value());
    auto own = shell.call_from_page("main", k_local, "echo");
    ASSERT_TRUE(own->result());
    EXPECT_TRUE(*own->result());
}

// Every emit is recorded, but it is marked listened only while the page has a listener for that
// name. The first event comes before listening, and the third comes after navigation dropped the
// listener. Emitting to an unknown label returns false.
TEST(Shell, EventsReachOnlyListeningPagesUntilTheyNavigate) {
    AppHandle app = make_app();
    auto& shell = memory_shell(app);

    ASSERT_TRUE(app.emit_to_webview("main", "screen", {{"screen", "loading"}}));
    // A non-string event name is refused, so this call registers no listener.
    auto bad = shell.call_from_page("main", k_local, "event:listen", {{"event", 3}});
    ASSERT_FALSE(*bad->result());
    auto listened = shell.call_from_page("main", k_local, "event:listen", {{"event", "screen"}});
    ASSERT_TRUE(*listened->result());
    ASSERT_TRUE(app.emit_to_webview("main", "screen", {{"screen", "offline"}}));
    ASSERT_TRUE(shell.page_navigates("main", "https://cad.quorvanta.app/c/x").value());
    ASSERT_TRUE(app.emit_to_webview("main", "screen", {{"screen", "error"}}));

    const auto events = shell.emitted_events("main");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_FALSE(events[0].listened);
    EXPECT_TRUE(events[1].listened);
    EXPECT_EQ(events[1].payload, (nlohmann::json{{"screen", "offline"}}));
    EXPECT_FALSE(events[2].listened);
    EXPECT_FALSE(app.emit_to_webview("nowhere", "screen", nullptr));
}

// The lone 0xE9 byte is not valid UTF-8. The emit still succeeds, with U+FFFD in that byte's place
// in the payload.
TEST(Shell, AnEventWithInvalidUtf8GoesOutWithReplacementCharacters) {
    AppHandle app = make_app();
    ASSERT_TRUE(app.emit_to_webview("main", "screen", {{"message", "Caf\xE9"}}));
    const auto events = memory_shell(app).emitted_events("main");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, (nlohmann::json{{"message", "Caf\uFFFD"}}));
}

TEST(Shell, NavigationHandlerDecidesAndWindowCommandsAreRecorded) {
    AppBuilder builder;
    builder.setup([](AppHandle& app) -> ShellResult<void> {
        auto window = webview_window_builder("main", "index.html");
        // Only URLs on the program's scheme are allowed. A refused navigation leaves webview_url
        // where it was.
        window.on_navigation_request(
            [](std::string_view url) { return url.starts_with("quorvanta-app:"); });
        window.on_new_window_request([](std::string_view) { return false; });
        // The lambda captures a copy of the handle, which keeps the core referenced until
        // shut_down at the end of the test.
        window.on_title_changed([app](const Window& w, std::string_view title) {
            (void)app.post_window_message(w, window_message::SetTitle{"Q - " + std::string(title)});
        });
        return app.build_webview_window(std::move(window)) ? ShellResult<void>{}
                                                           : base::Unexpected(ShellError{"x"});
    });
    auto built = std::move(builder).build(test_context());
    ASSERT_TRUE(built && built->run());
    AppHandle app = *built;
    auto& shell = memory_shell(app);
    const Window main = *app.find_window_by_label("main");

    // The relative "index.html" resolves against the program's origin.
    EXPECT_EQ(app.webview_url(main).value(), "quorvanta-app://localhost/index.html");
    EXPECT_EQ(shell.page_navigates("main", "https://elsewhere.example/"), false);
    EXPECT_EQ(app.webview_url(main).value(), "quorvanta-app://localhost/index.html");
    EXPECT_EQ(shell.page_requests_new_window("main", "https://x.example/"), false);
    // An unknown label gives nullopt rather than false, so "no such window" stays distinct from
    // "refused".
    EXPECT_EQ(shell.page_navigates("nowhere", "x:"), std::nullopt);

    // The title change runs the handler above, which posts SetTitle. That is why the command list
    // starts with it.
    shell.page_title_changed("main", "Units");
    // Minimizing from the shell side changes state but records no command. The Unminimize posted
    // next clears it, so is_window_minimized reads false.
    shell.set_minimized("main", true);
    ASSERT_TRUE(app.post_window_message(main, window_message::Unminimize{}));
    ASSERT_TRUE(app.post_window_message(
        main, window_message::RequestAttention{window_message::AttentionKind::Critical}));
    ASSERT_TRUE(app.navigate_webview(main, "quorvanta-app://localhost/settings.html"));
    EXPECT_EQ(app.is_window_minimized(main).value(), false);
    EXPECT_EQ(app.webview_url(main).value(), "quorvanta-app://localhost/settings.html");
    EXPECT_EQ(shell.window_title("main"), "Q - Units");
    // Commands are recorded in posting order, and navigate_webview's Navigate is among them.
    EXPECT_EQ(shell.window_commands("main"),
              (std::vector<WindowMessage>{
                  window_message::SetTitle{"Q - Units"}, window_message::Unminimize{},
                  window_message::RequestAttention{window_message::AttentionKind::Critical},
                  window_message::Navigate{"quorvanta-app://localhost/settings.html"}}));

    shell.close_window("main");
    EXPECT_FALSE(app.find_window_by_label("main"));
    // The Window value outlives its window. Once the window is closed, lookup by label fails and
    // posting through the old value is refused.
    EXPECT_FALSE(app.post_window_message(main, window_message::Show{}));
    // The title handler holds a copy of the handle: let the application go.
    shell.shut_down();
}

// With "main" already built, both building from its config and building a new window under that
// label fail. A label absent from the context has no config.
TEST(Shell, WindowLabelsAreUnique) {
    AppHandle app = make_app();
    EXPECT_FALSE(window_builder_from_config(app, *app.window_config("main")));
    EXPECT_FALSE(app.build_webview_window(webview_window_builder("main", "index.html")));
    EXPECT_EQ(app.window_config("settings"), nullptr);
}

// second_starts records every second start's arguments; links records each deep-link event
// payload.
TEST(Shell, SecondInstanceDeliversOneLinkAsTheDeepLinkEvent) {
    std::vector<std::vector<std::string>> second_starts;
    std::vector<nlohmann::json> links;
    AppBuilder builder;
    builder.add_plugin(single_instance_plugin(
        [&](AppHandle& app, const std::vector<std::string>& arguments, const std::string&) {
            second_starts.push_back(arguments);
            if (auto* state = app.try_managed_state<DeepLinkState>()) {
                state->handle_cli_deep_links(app, arguments);
            }
        }));
    // Only links on the scheme given here count, so the https argument below is not delivered.
    builder.add_plugin(deep_link_plugin({"quorvanta"}));
    builder.setup([&](AppHandle& app) -> ShellResult<void> {
        app.listen_event(std::string(k_deep_link_event),
                         [&](const Event& event) { links.push_back(event.payload); });
        return {};
    });
    ShellContext context = test_context();
    // The first instance's own link is in its arguments. The test expects it as the current link
    // but never as an event.
    context.arguments = {"/usr/bin/quorvanta", "quorvanta://auth?code=first"};
    auto app = std::move(builder).build(context);
    ASSERT_TRUE(app && app->run());
    auto& shell = memory_shell(*app);

    // The first instance's own link is recorded, never delivered.
    EXPECT_TRUE(links.empty());
    EXPECT_EQ(app->managed_state<DeepLinkState>().get_current(),
              (std::vector<std::string>{"quorvanta://auth?code=first"}));

    // All three starts reach the callback, but only the first carries a link on the registered
    // scheme. So exactly one event arrives, its payload a one-element array. The second start has
    // no link, and the third has an https URL.
    shell.start_second_instance({"/usr/bin/quorvanta", "quorvanta://auth?code=1&state=s"}, "/");
    shell.start_second_instance({"/usr/bin/quorvanta"}, "/tmp");
    shell.start_second_instance({"/usr/bin/quorvanta", "https://x.example/"}, "/");
    EXPECT_EQ(second_starts.size(), 3u);
    EXPECT_EQ(
        links,
        (std::vector<nlohmann::json>{nlohmann::json::array({"quorvanta://auth?code=1&state=s"})}));
}

TEST(Shell, ConfigFolderFollowsXdgAndTheIdentifier) {
    ShellContext context = test_context();
    auto app = AppBuilder().build(context);
    ASSERT_TRUE(app);
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Later setenv calls may invalidate the pointer getenv returned, so the old values are copied
    // into strings before anything changes. The environment is process-wide, and it is put back at
    // the end.
    const std::string restore = saved != nullptr ? saved : "";
    const char* saved_home = std::getenv("HOME");
    const std::string restore_home = saved_home != nullptr ? saved_home : "";
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    // An absolute XDG_CONFIG_HOME is used as the base, with the identifier appended.
    EXPECT_EQ(app->user_config_folder().value(), "/tmp/cfg/app.quorvanta.test");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as XDG says
    setenv("HOME", "/home/u", 1);
    // With the relative value ignored, the folder falls back to HOME plus ".config", then the
    // identifier.
    EXPECT_EQ(app->user_config_folder().value(), "/home/u/.config/app.quorvanta.test");
    setenv("HOME", restore_home.c_str(), 1);
    if (saved != nullptr) {
        setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(Shell, WindowStateServiceRegistersItsStore) {
    ShellContext context = test_context();
    context.config_folder = std::filesystem::temp_directory_path() / "quorvanta-shell-ws-test";
    AppBuilder builder;
    // The plugin puts a WindowStateStore into managed state that keeps the given flags. Its file
    // sits in the context's config folder.
    builder.add_plugin(window_state_plugin({.flags = 7}));
    auto app = std::move(builder).build(context);
    ASSERT_TRUE(app && app->run());
    auto& store = app->managed_state<WindowStateStore>();
    EXPECT_EQ(store.flags(), 7u);
    EXPECT_EQ(store.file(), *context.config_folder / ".window-state.json");
}

// Handlers and managed state that hold handle copies all refer back to the core. The test expects
// the core to be freed once shut_down has run and the last outside handle leaves scope.
TEST(Shell, ShutDownLetsTheApplicationGoDespiteHandlesInItsHandlers) {
    std::weak_ptr<AppCore> watched;
    {
        AppBuilder builder;
        builder.setup([](AppHandle& app) -> ShellResult<void> {
            // Handlers that own copies of the handle, as the program's do.
            auto window = webview_window_builder("main", "index.html");
            window.on_navigation_request(
                [app](std::string_view) { return app.windows().size() < 9; });
            app.listen_event("x", [app](const Event&) { (void)app.windows(); });
            // The core manages a handle to itself here, one more reference that the test expects
            // shut_down to release.
            app.manage<AppHandle>(app);
            return app.build_webview_window(std::move(window)) ? ShellResult<void>{}
                                                               : base::Unexpected(ShellError{"x"});
        });
        auto app = std::move(builder).build(test_context());
        ASSERT_TRUE(app && app->run());
        watched = app->core().shared_from_this();
        memory_shell(*app).shut_down();
        // After shut_down the window is gone, but the shell can still read the context's window
        // config.
        EXPECT_FALSE(app->find_window_by_label("main"));
        EXPECT_EQ(memory_shell(*app).window_config("main")->label, "main");
    }
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace quorvanta::platform
