// The Linux shell backend in a real window on the virtual desktop: pages served from
// memory under their policy, page-to-host calls and their admission, events to pages,
// the navigation, new-window and title handlers, the second instance and the window
// state across a restart.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/gtk/shell_gtk.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/platform/window_state.hpp>
#include <quorvanta/test_support/gtk/web_view.hpp>

namespace quorvanta::platform {
namespace {

using namespace std::chrono_literals;
using gtk::testing::iterate_until;
using gtk::testing::run_script;
using gtk::testing::Scenario;
using gtk::testing::script_becomes;
using gtk::testing::ScriptResult;

// Sent with the start page: scripts only from the page's own origin, so app.js may run and the
// inline script may not.
constexpr const char* k_policy = "default-src 'self'; script-src 'self'";

// Pages of the app scheme by path: the start page for "/index.html", "/" or an empty path, its
// script, the framed test page, and 404 for anything else.
PageResponse serve(std::string_view path) {
    if (path == "/index.html" || path.empty() || path == "/") {
        return {200,
                "text/html",
                {{"Content-Security-Policy", k_policy}},
                "<!doctype html><html><head><title>Start</title>"
                "<script>window.inlineRan = true;</script>"
                "<script src=\"/app.js\"></script></head><body>start</body></html>"};
    }
    if (path == "/app.js") {
        return {200, "text/javascript", {}, "window.appRan = true;"};
    }
    if (path == "/framed.html") {
        // No policy: the test frames a cross-origin document that calls the host.
        return {200,
                "text/html",
                {},
                "<!doctype html><html><body><script>"
                "window.addEventListener('message', (e) => { window.frameResult = e.data; });"
                "</script><iframe src=\"data:text/html,<script>"
                "window.quorvantaIpc.invoke('echo', {}).then("
                "(v) => parent.postMessage('ok', '*'), (e) => parent.postMessage('err:' + e, '*'));"
                "</script>\"></iframe></body></html>"};
    }
    return {404, "text/plain", {}, "missing"};
}

// Each test passes its own identifier. Grants admit echo, latin1 and event:listen for local
// origins with the label main; opener:open_url has no grant, which the calls test relies on.
ShellContext context_for(std::string identifier) {
    ShellContext context;
    context.identifier = std::move(identifier);
    context.product_name = "Quorvanta";
    context.pages = serve;
    for (const char* command : {"echo", "latin1", "event:listen"}) {
        context.grants.push_back(CommandGrant{command, OriginKind::Local, {}, {"main"}, {}});
    }
    // The configuration folder lies under the virtual desktop's folder when QUORVANTA_VD_DIR is
    // set, else under /tmp; the window-state tests delete it before their first run.
    const char* folder = std::getenv("QUORVANTA_VD_DIR");
    context.config_folder =
        std::filesystem::path(folder != nullptr ? folder : "/tmp") / "shell-test-config";
    context.arguments = {"platform_gtk_shell_tests"};
    return context;
}

// Runs an application whose setup opens the window `main` (from `window`), then runs the
// scenario from the event loop once the first page has loaded, then exits.
ShellResult<int> run_app(ShellContext context, AppBuilder builder, WebviewWindowBuilder window,
                         Scenario scenario) {
    // echo is answered with its arguments under "echo" and latin1 with a non-UTF-8 name; false
    // leaves any other command unhandled.
    builder.invoke_handler([](IncomingCommand& command) {
        if (command.command == "latin1") {
            // A text from outside that is not UTF-8.
            reply_to_command(command, nlohmann::json{{"name", "Caf\xE9"}});
            return true;
        }
        if (command.command != "echo") {
            return false;
        }
        reply_to_command(command, nlohmann::json{{"echo", command.args}});
        return true;
    });
    // A scenario that never ran would pass: the application must get as far as running it.
    auto ran = std::make_shared<bool>(false);
    builder.setup(
        [window = std::move(window), scenario, ran](AppHandle& app) mutable -> ShellResult<void> {
            ShellResult<Window> built = app.build_webview_window(std::move(window));
            if (!built) {
                return base::Unexpected(built.error());
            }
            // The scenario starts once this predicate holds, that is once the view has stopped
            // loading.
            gtk::testing::run_scenario_when_loaded(
                app, [](WebKitWebView* view) { return !webkit_web_view_is_loading(view); },
                [scenario, ran](AppHandle& handle, WebKitWebView* view) {
                    *ran = true;
                    scenario(handle, view);
                });
            return {};
        });
    ShellResult<int> status = std::move(builder).run(std::move(context));
    // Checked here rather than in a scenario, so a run that ends early still fails the test.
    EXPECT_TRUE(*ran) << "the application ended before the scenario ran";
    return status;
}

WebviewWindowBuilder main_window(std::string url = "index.html") {
    WebviewWindowBuilder window = webview_window_builder("main", std::move(url));
    window.config.width = 640;
    window.config.height = 480;
    return window;
}

TEST(GtkShell, ServesPagesFromMemoryUnderTheirPolicy) {
    auto status = run_app(
        context_for("app.quorvanta.shelltest.pages"), AppBuilder(), main_window(),
        [](AppHandle& app, WebKitWebView* view) {
            EXPECT_EQ(app.webview_url(Window{"main"}).value(),
                      "quorvanta-app://localhost/index.html");
            // The same-origin script ran; the inline one was refused by the policy.
            EXPECT_TRUE(script_becomes(view, "return window.appRan === true;", true));
            // Read once with run_script, since the page has finished loading and the inline script
            // would already have run had it been allowed.
            EXPECT_EQ(run_script(view, "return window.inlineRan === true;").value, false);
            EXPECT_EQ(run_script(view, "return document.title;").value, "Start");

            // Another host of the scheme gets the not-found answer.
            ASSERT_TRUE(
                app.navigate_webview(Window{"main"}, "quorvanta-app://elsewhere/index.html"));
            // The body is "Not found", not serve's "missing", so another host is answered without
            // consulting serve.
            EXPECT_TRUE(script_becomes(view, "return document.body.textContent;", "Not found"));
        });
    ASSERT_TRUE(status) << status.error().message;
}

TEST(GtkShell, PageCallsRoundTripAndRemoteOnesAreRefused) {
    auto status = run_app(
        context_for("app.quorvanta.shelltest.calls"), AppBuilder(), main_window(),
        [](AppHandle&, WebKitWebView* view) {
            // invoke resolves with the reply, here the arguments wrapped under "echo".
            const ScriptResult echoed =
                run_script(view, "return await window.quorvantaIpc.invoke('echo', {a: 1});");
            ASSERT_TRUE(echoed.ok) << echoed.error;
            EXPECT_EQ(echoed.value, (nlohmann::json{{"echo", {{"a", 1}}}}));
            // Invalid UTF-8 in a reply arrives as U+FFFD.
            const ScriptResult latin1 =
                run_script(view, "return await window.quorvantaIpc.invoke('latin1', {});");
            ASSERT_TRUE(latin1.ok) << latin1.error;
            EXPECT_EQ(latin1.value, (nlohmann::json{{"name", "Caf\uFFFD"}}));

            // Returns "admitted" if the call resolves, else the rejection text; %s takes the
            // command name, and the 256-byte buffer fits both uses.
            const char* refused_call =
                "try { await window.quorvantaIpc.invoke('%s', {}); return 'admitted'; }"
                " catch (e) { return String(e); }";
            char buffer[256];
            std::snprintf(buffer, sizeof buffer, refused_call, "opener:open_url");
            // opener:open_url has no grant in context_for, so even the local page is refused.
            EXPECT_EQ(run_script(view, buffer).value, "Command opener:open_url not allowed by ACL");

            // A cross-origin frame inside the program's own page.
            webkit_web_view_load_uri(view, "quorvanta-app://localhost/framed.html");
            EXPECT_TRUE(script_becomes(view, "return window.frameResult || null;",
                                       "err:Command echo not allowed by ACL"));

            // A remote page in the same window.
            webkit_web_view_load_html(view, "<!doctype html><title>remote</title>",
                                      "https://remote.example/");
            // Waits for the remote document to replace the local one before calling.
            EXPECT_TRUE(script_becomes(view, "return location.origin;", "https://remote.example"));
            std::snprintf(buffer, sizeof buffer, refused_call, "echo");
            // echo is granted to local origins only, so the remote page is refused.
            EXPECT_EQ(run_script(view, buffer).value, "Command echo not allowed by ACL");
        });
    ASSERT_TRUE(status) << status.error().message;
}

TEST(GtkShell, EventsReachTheListeningPage) {
    auto status = run_app(
        context_for("app.quorvanta.shelltest.events"), AppBuilder(), main_window(),
        [](AppHandle& app, WebKitWebView* view) {
            // Listens for "screen"; the page keeps the latest payload in window.got.
            const ScriptResult listened = run_script(view,
                                                     "await window.quorvantaIpc.listen('screen', "
                                                     "(p) => { window.got = p; }); return true;");
            ASSERT_TRUE(listened.ok) << listened.error;
            // emit succeeds for an event name the page does not listen to.
            ASSERT_TRUE(app.emit_to_webview("main", "other", {{"x", 1}}));
            ASSERT_TRUE(app.emit_to_webview("main", "screen",
                                            {{"screen", "sign_in"}, {"message", "é\"<"}}));
            EXPECT_TRUE(script_becomes(view, "return window.got || null;",
                                       {{"screen", "sign_in"}, {"message", "é\"<"}}));
            // Invalid UTF-8 in an event arrives as U+FFFD.
            ASSERT_TRUE(app.emit_to_webview("main", "screen",
                                            {{"screen", "error"}, {"message", "Caf\xE9"}}));
            EXPECT_TRUE(script_becomes(view, "return window.got || null;",
                                       {{"screen", "error"}, {"message", "Caf\uFFFD"}}));

            // From another thread the event is queued to the loop.
            std::thread([app] {
                (void)app.emit_to_webview("main", "screen", {{"screen", "loading"}});
            }).join();
            // The thread is joined first, so this wait shows delivery through the event loop after
            // the emitting thread has ended.
            EXPECT_TRUE(
                script_becomes(view, "return window.got || null;", {{"screen", "loading"}}));
        });
    ASSERT_TRUE(status) << status.error().message;
}

TEST(GtkShell, NavigationNewWindowAndTitleHandlers) {
    std::vector<std::string> navigations;
    std::vector<std::string> new_windows;
    std::vector<std::string> titles;
    WebviewWindowBuilder window = main_window();
    // Records every navigation and blocks any URL starting with blocked.example.
    window.on_navigation_request([&](std::string_view url) {
        navigations.emplace_back(url);
        return !url.starts_with("https://blocked.example");
    });
    // Records every new-window request and refuses each one.
    window.on_new_window_request([&](std::string_view url) {
        new_windows.emplace_back(url);
        return false;
    });
    // The title handler gets the window labelled main.
    window.on_title_changed([&](const Window& w, std::string_view title) {
        EXPECT_EQ(w.label, "main");
        titles.emplace_back(title);
    });
    auto status = run_app(
        context_for("app.quorvanta.shelltest.handlers"), AppBuilder(), std::move(window),
        [&](AppHandle& app, WebKitWebView* view) {
            // The first navigation reported is the start page itself.
            ASSERT_FALSE(navigations.empty());
            EXPECT_EQ(navigations.front(), "quorvanta-app://localhost/index.html");

            // The navigation is only requested here; the wait below finds it in the recorded list.
            run_script(view, "location.href = 'https://blocked.example/x'; return true;");
            EXPECT_TRUE(iterate_until([&] {
                return std::find(navigations.begin(), navigations.end(),
                                 "https://blocked.example/x") != navigations.end();
            }));
            // Spins the loop for 300 ms with a condition that never holds, giving a wrongly
            // admitted navigation time to change the URL before it is checked.
            iterate_until([] { return false; }, 300ms);
            EXPECT_EQ(app.webview_url(Window{"main"}).value(),
                      "quorvanta-app://localhost/index.html");

            run_script(view, "window.open('https://popup.example/'); return true;");
            EXPECT_TRUE(iterate_until([&] { return !new_windows.empty(); }));
            EXPECT_EQ(new_windows, std::vector<std::string>{"https://popup.example/"});
            // The refused popup leaves the main window as the only one.
            EXPECT_EQ(app.windows().size(), 1u);

            run_script(view, "document.title = 'Units on duty'; return true;");
            // Earlier titles such as "Start" may be recorded too, so only the last one is checked.
            EXPECT_TRUE(
                iterate_until([&] { return !titles.empty() && titles.back() == "Units on duty"; }));
        });
    ASSERT_TRUE(status) << status.error().message;
}

TEST(GtkShell, SecondInstanceForwardsItsArguments) {
    std::vector<std::string> forwarded;
    std::string forwarded_cwd;
    AppBuilder builder;
    builder.add_plugin(single_instance_plugin(
        [&](AppHandle&, const std::vector<std::string>& arguments, const std::string& cwd) {
            forwarded = arguments;
            forwarded_cwd = cwd;
        }));
    auto status = run_app(
        context_for("app.quorvanta.shelltest.single"), std::move(builder), main_window(),
        [&](AppHandle&, WebKitWebView*) {
            // A macro naming the helper program; it receives the identifier and a link as
            // arguments.
            const std::string helper = QUORVANTA_SECOND_INSTANCE;
            gchar* argv[] = {const_cast<gchar*>(helper.c_str()),
                             const_cast<gchar*>("app.quorvanta.shelltest.single"),
                             const_cast<gchar*>("quorvanta://auth?code=abc&state=xyz"), nullptr};
            GPid pid = 0;
            GError* error = nullptr;
            // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for the watch below to reap; the working
            // directory "/" is what the forwarded cwd must equal.
            ASSERT_TRUE(g_spawn_async("/", argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                      nullptr, &pid, &error))
                << (error != nullptr ? error->message : "");
            int exit_status = -1;
            bool exited = false;
            // The watch callback writes through pointers to these locals, so the scenario waits
            // for exited below before they go out of scope.
            struct Watch {
                int* status;
                bool* exited;
            } watch{&exit_status, &exited};
            g_child_watch_add(
                pid,
                [](GPid child, gint wait_status, gpointer data) {
                    auto* w = static_cast<Watch*>(data);
                    *w->status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
                    *w->exited = true;
                    // Releases the pid once its status is known.
                    g_spawn_close_pid(child);
                },
                &watch);
            // Up to 20 s, scaled by the run's time factor, for the helper to exit.
            ASSERT_TRUE(iterate_until([&] { return exited; }, 20s));
            EXPECT_EQ(exit_status, 0);
            // Two arguments arrive, the second the link given to the helper.
            ASSERT_EQ(forwarded.size(), 2u);
            EXPECT_EQ(forwarded[1], "quorvanta://auth?code=abc&state=xyz");
            EXPECT_EQ(forwarded_cwd, "/");
        });
    ASSERT_TRUE(status) << status.error().message;
}

TEST(GtkShell, AStartWhoseRunningInstanceEndsMeanwhileBecomesTheRunningInstance) {
    // A running instance that ends as a new start asks it for its actions: it holds the
    // name and drops its connection on the first call it gets.
    constexpr const char* k_identifier = "app.quorvanta.shelltest.ending";
    // A private connection to the session bus, not the shared one, so it can be closed on its own,
    // taking the name with it.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr) << error->message;
    GDBusConnection* ending = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_NE(ending, nullptr) << error->message;
    std::atomic<int> calls{0};
    // Counts each incoming method call, closes the connection and drops the message by
    // unreferencing it and returning nullptr; every other message passes unchanged.
    g_dbus_connection_add_filter(
        ending,
        [](GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
           gpointer data) -> GDBusMessage* {
            if (incoming &&
                g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                ++*static_cast<std::atomic<int>*>(data);
                g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
                g_object_unref(message);
                return nullptr;
            }
            return message;
        },
        &calls, nullptr);
    // Takes the test's name on the private connection before the helper starts, without waiting in
    // the queue; -1 uses the default timeout.
    GVariant* owned = g_dbus_connection_call_sync(
        ending, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", k_identifier, 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(owned, nullptr) << error->message;
    guint32 answer = 0;
    g_variant_get(owned, "(u)", &answer);
    g_variant_unref(owned);
    EXPECT_EQ(answer, 1u) << "the stand-in is not the name's owner";

    const std::string helper = QUORVANTA_SECOND_INSTANCE;
    gchar* argv[] = {const_cast<gchar*>(helper.c_str()), const_cast<gchar*>(k_identifier), nullptr};
    gchar* errors = nullptr;
    gint wait_status = -1;
    // Runs the helper to its end with its error output captured, so a failure can show what it
    // printed.
    const gboolean ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                      nullptr, &errors, &wait_status, &error);
    const std::string printed = errors != nullptr ? errors : "";
    g_free(errors);
    // Released only after the helper has ended, since the helper has to reach this connection
    // while it runs.
    g_object_unref(ending);
    ASSERT_TRUE(ran) << error->message;
    // Exactly one call reached the connection, which then closed.
    EXPECT_EQ(calls.load(), 1) << "the start never asked the running instance";
    // 3: the start became the running instance itself (its setup then fails on purpose).
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 3)
        << "wait status " << wait_status << ": " << printed;
}

// An application with the window-state service for size, position and maximized state.
AppBuilder with_window_state() {
    // The flags combine size, position and maximized state, the three things the tests below
    // restore.
    AppBuilder builder;
    builder.add_plugin(
        window_state_plugin({.flags = k_state_size | k_state_position | k_state_maximized}));
    return builder;
}

TEST(GtkShell, WindowStateComesBackAfterARestart) {
    ShellContext context = context_for("app.quorvanta.shelltest.state");
    // Starts without saved state, so the first run's geometry is what gets saved.
    std::filesystem::remove_all(*context.config_folder);

    auto first =
        run_app(context, with_window_state(), main_window(), [](AppHandle&, WebKitWebView* view) {
            GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
            // Move and resize are only requests, so the scenario waits until both are reported
            // before the application ends and saves.
            gtk_window_move(window, 120, 80);
            gtk_window_resize(window, 700, 520);
            EXPECT_TRUE(iterate_until([&] {
                int x = 0, y = 0, w = 0, h = 0;
                gtk_window_get_position(window, &x, &y);
                gtk_window_get_size(window, &w, &h);
                return x == 120 && y == 80 && w == 700 && h == 520;
            }));
        });
    ASSERT_TRUE(first) << first.error().message;
    // The first run's end left the state file in the configuration folder.
    ASSERT_TRUE(std::filesystem::exists(*context.config_folder / ".window-state.json"));

    // The second build asks for a centred 1000 by 700 window; the saved 120,80 and 700 by 520 must
    // win over it.
    WebviewWindowBuilder centred = main_window();
    centred.config.center = true;
    centred.config.width = 1000;
    centred.config.height = 700;
    auto second = run_app(
        context, with_window_state(), std::move(centred), [](AppHandle&, WebKitWebView* view) {
            GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
            int x = 0, y = 0, w = 0, h = 0;
            EXPECT_TRUE(iterate_until([&] {
                gtk_window_get_position(window, &x, &y);
                gtk_window_get_size(window, &w, &h);
                return x == 120 && y == 80 && w == 700 && h == 520;
            })) << x
                << "," << y << " " << w << "x" << h;
        });
    ASSERT_TRUE(second) << second.error().message;
}

// A window that was maximized is saved so and comes back maximized, although the next
// build does not ask for it.
TEST(GtkShell, AMaximizedWindowComesBackMaximized) {
    ShellContext context = context_for("app.quorvanta.shelltest.maximized");
    std::filesystem::remove_all(*context.config_folder);
    // Both runs use this scenario: it waits for the window to be maximized.
    const Scenario maximized = [](AppHandle&, WebKitWebView* view) {
        GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
        EXPECT_TRUE(iterate_until([&] { return gtk_window_is_maximized(window) == TRUE; }));
    };

    WebviewWindowBuilder asked = main_window();
    asked.config.maximized = true;
    auto first = run_app(context, with_window_state(), std::move(asked), maximized);
    ASSERT_TRUE(first) << first.error().message;
    // The second build leaves maximized unset, so maximizing can only come from the saved state.
    auto second = run_app(context, with_window_state(), main_window(), maximized);
    ASSERT_TRUE(second) << second.error().message;
}

TEST(GtkShell, MenuItemsAndTheirAcceleratorReachTheMenuHandler) {
    std::vector<std::string> clicked;
    AppBuilder builder;
    // Records each menu event's id in order.
    builder.on_menu_event([&](AppHandle&, const MenuEvent& event) { clicked.push_back(event.id); });
    WebviewWindowBuilder window = main_window();
    auto reload = menu_item("reload", "Reload", true, "Ctrl+R");
    auto about = menu_item("about", "About", true, std::nullopt);
    ASSERT_TRUE(reload && about);
    window.set_menu(make_menu({*reload, *about}).value());
    auto status = run_app(
        context_for("app.quorvanta.shelltest.menu"), std::move(builder), std::move(window),
        [&](AppHandle&, WebKitWebView* view) {
            GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
            // Control with r activates Reload; Alt with r does not, so the accelerator is bound to
            // its modifier.
            EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(toplevel), GDK_KEY_r, GDK_CONTROL_MASK));
            EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(toplevel), GDK_KEY_r, GDK_MOD1_MASK));
            // A click on the top-level item "About".
            GList* children =
                gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(toplevel))));
            // The menu bar is taken as the first child of the window's own child; its items are
            // Reload then About.
            GtkWidget* bar = GTK_WIDGET(children->data);
            g_list_free(children);
            GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
            ASSERT_EQ(g_list_length(items), 2u);
            EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(items, 1))),
                         "About");
            // Activating About directly adds "about" after the accelerator's "reload", the order
            // checked after the run.
            gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 1)));
            g_list_free(items);
        });
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(clicked, (std::vector<std::string>{"reload", "about"}));
}

TEST(GtkShell, WindowCommandsFromAnotherThreadRunOnTheLoop) {
    auto status = run_app(
        context_for("app.quorvanta.shelltest.commands"), AppBuilder(), main_window(),
        [](AppHandle& app, WebKitWebView* view) {
            GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
            // The handle is copied into the thread; posting there returns true for a known window,
            // false for an unknown label, and webview_url can be read from that thread.
            std::thread([app] {
                const Window main{"main"};
                EXPECT_TRUE(app.post_window_message(main, window_message::SetTitle{"From a task"}));
                EXPECT_TRUE(app.post_window_message(
                    main, window_message::RequestAttention{
                              window_message::AttentionKind::Informational}));
                EXPECT_FALSE(app.post_window_message(Window{"nowhere"}, window_message::Show{}));
                EXPECT_EQ(app.webview_url(main).value(), "quorvanta-app://localhost/index.html");
            }).join();
            // Title and urgency hint show up only once the loop has run the posted messages.
            EXPECT_TRUE(iterate_until([&] {
                return std::string_view(gtk_window_get_title(window)) == "From a task" &&
                       gtk_window_get_urgency_hint(window);
            }));

            // Browsing data goes with its command.
            webkit_web_view_load_html(view, "<title>r</title>", "https://remote.example/");
            EXPECT_TRUE(script_becomes(view, "return location.origin;", "https://remote.example"));
            run_script(view, "localStorage.setItem('k', 'v'); return true;");
            ASSERT_TRUE(app.clear_browsing_data(Window{"main"}));
            // Half a second of loop time for the clearing to finish before the page is loaded
            // again.
            iterate_until([] { return false; }, 500ms);
            webkit_web_view_load_html(view, "<title>again</title>", "https://remote.example/");
            EXPECT_TRUE(script_becomes(view, "return document.title;", "again"));
            // The item stored before clearing is gone, so getItem gives null.
            EXPECT_TRUE(script_becomes(view, "return localStorage.getItem('k');", nullptr));
        });
    ASSERT_TRUE(status) << status.error().message;
}

TEST(GtkShell, SetFocusTakesTheFocusBackFromAWindowFocusedAfterTheLastInput) {
    auto status = run_app(
        context_for("app.quorvanta.shelltest.focus"), AppBuilder(), main_window(),
        [](AppHandle& app, WebKitWebView* view) {
            GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
            // The window must hold the focus first, else the focus test proves nothing.
            ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(window) == TRUE; }));
            // Input to the program, then another window takes the focus (a game, say).
            ASSERT_EQ(std::system("xdotool key shift"), 0);
            // A short pause so the input is taken in before another window appears.
            iterate_until([] { return false; }, 200ms);
            GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(other), "Another window");
            gtk_widget_show_all(other);
            iterate_until([] { return false; }, 300ms);
            // Focus moves to the other window through xdotool by its exact title, and the main
            // window must then lose it.
            ASSERT_EQ(std::system("xdotool search --name '^Another window$' windowfocus"), 0);
            ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(window) == FALSE; }));

            // SetFocus must win the focus back within 3 s, scaled, although the other window was
            // focused after the last input.
            ASSERT_TRUE(app.post_window_message(Window{"main"}, window_message::SetFocus{}));
            EXPECT_TRUE(iterate_until([&] { return gtk_window_is_active(window) == TRUE; }, 3s));
            gtk_widget_destroy(other);
        });
    ASSERT_TRUE(status) << status.error().message;
}

}  // namespace
}  // namespace quorvanta::platform
