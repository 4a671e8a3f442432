// The program's replies and events as its own main page reads them in the real web view
// (WebKitGTK) on the virtual desktop: each object's members in the order of its record.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <quorvanta/app/config.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/platform/gtk/shell_gtk.hpp>
#include <quorvanta/test_support/app/service_standin.hpp>
#include <quorvanta/ui/assets.hpp>

namespace quorvanta::app {
namespace {

using namespace std::chrono_literals;
using test_support::StandinReply;
using testing::service_standin;

constexpr const char* k_home = "quorvanta-app://localhost/index.html";

// Iterates the main loop until `done` holds or the time is up.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(5ms);
        }
    }
    return true;
}

// Runs an async function body in the page and gives its value as JSON, or the text
// "error: …".
nlohmann::json run_script(WebKitWebView* view, const std::string& body) {
    struct State {
        bool done = false;
        nlohmann::json value;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                out->value = std::string("error: ") + (error != nullptr ? error->message : "");
                if (error != nullptr) {
                    g_error_free(error);
                }
            } else {
                if (!jsc_value_is_undefined(value)) {
                    char* json = jsc_value_to_json(value, 0);
                    out->value = nlohmann::json::parse(json != nullptr ? json : "null");
                    g_free(json);
                }
                g_object_unref(value);
            }
            out->done = true;
        },
        &state);
    if (!wait_until([&] { return state.done; })) {
        return "error: the script did not finish";
    }
    return state.value;
}

class RecordingOpener final : public platform::Opener {
  protected:
    base::Result<void, platform::OpenerError> open_url_impl(const std::string&) override {
        return {};
    }
};

using Scenario = std::function<void(platform::AppHandle& app, WebKitWebView* view)>;

// The program on the Linux backend with its configuration folder filled from `files`, then
// the scenario on the event loop once the start page has loaded.
void run_program(const std::vector<std::pair<std::string, std::string>>& files,
                 const std::shared_ptr<platform::CredentialStore>& store, Scenario scenario) {
    const char* folder = std::getenv("QUORVANTA_VD_DIR");
    ASSERT_NE(folder, nullptr) << "run inside virtual-desktop.sh";
    const auto config = std::filesystem::path(folder) / "page-order-config";
    std::filesystem::create_directories(config);
    for (const auto& [name, text] : files) {
        std::ofstream(config / name, std::ios::binary | std::ios::trunc) << text;
    }

    PlatformServices services;
    services.credentials = store;
    services.notifications =
        platform::gtk::create_notifications(std::string(core::k_app_identifier));
    services.shortcuts = platform::gtk::create_global_shortcuts();
    services.opener = std::make_shared<RecordingOpener>();
    services.dialogs = platform::gtk::create_message_dialogs();
    services.system = platform::gtk::create_system_facts();
    platform::AppBuilder builder = make_app_builder(services);
    AppContext context = build_app_context(ui::built_in_assets());
    platform::ShellContext shell = make_shell_context(context);
    shell.config_folder = config;
    builder.manage<AppContext>(std::move(context));
    builder.setup([scenario](platform::AppHandle& app) -> platform::ShellResult<void> {
        if (auto set_up = setup_app(app); !set_up) {
            return set_up;
        }
        auto* job = new std::function<void()>([app, scenario] {
            WebKitWebView* view = platform::gtk::webview_of(app, "main");
            EXPECT_NE(view, nullptr);
            if (view != nullptr) {
                EXPECT_TRUE(wait_until([&] {
                    const char* uri = webkit_web_view_get_uri(view);
                    return uri != nullptr && std::string(uri) == k_home &&
                           !webkit_web_view_is_loading(view);
                }));
                scenario(const_cast<platform::AppHandle&>(app), view);
            }
            app.exit_app(0);
        });
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return {};
    });
    auto status = std::move(builder).run(std::move(shell));
    ASSERT_TRUE(status) << status.error().message;
}

TEST(PageOrder, RepliesAndEventsReachThePageWithTheirMembersInOrder) {
    // The shared client reaches the stand-in: installed before the program's first request.
    service_standin().script(
        "GET", "/api/desktop/cad",
        StandinReply::json(
            200, R"({"community":{"slug":"lspd","name":"Los Santos PD"},"unit":null,)"
                 R"("statuses":{"police":[{"id":"st-108","code":"10-8","label":"In service"}],)"
                 R"("fire":[{"id":"st-f1","code":"F1","label":"Available"}]}})"));
    std::shared_ptr<platform::CredentialStore> store = platform::gtk::create_credential_store();
    ASSERT_TRUE(delete_device_key(*store));  // the launch shows sign_in and asks nothing

    const std::string settings =
        R"({"panic":null,"panic_double_press":true,"focus":null,)"
        R"("statuses":{"lspd":[{"status_id":"st-108","combo":""}]},)"
        R"("alerts":{"enabled":true,"panic":true,"signal100":true,"tone":true,"call":true}})";
    run_program(
        {{"community.json", R"({"community":"lspd"})"}, {"hotkeys.json", settings}}, store,
        [&](platform::AppHandle& app, WebKitWebView* view) {
            ASSERT_EQ(run_script(view, R"js(
                window.__texts = [];
                await window.quorvantaIpc.listen('screen',
                    (p) => window.__texts.push(JSON.stringify(p)));
                return true;)js"),
                      true);

            // Events: every variant of the screen.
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
            nlohmann::json expected = nlohmann::json::array();
            for (const auto& row : cases) {
                set_screen(app, row.screen);
                expected.push_back(row.text);
            }
            nlohmann::json texts;
            EXPECT_TRUE(wait_until([&] {
                texts = run_script(view, "return window.__texts;");
                return texts.is_array() && texts.size() >= expected.size();
            })) << texts;
            EXPECT_EQ(texts, expected);

            // Replies of the screen commands.
            const auto screens = run_script(view, R"js(
                const ipc = window.quorvantaIpc;
                return [JSON.stringify(await ipc.invoke('get_screen', {})),
                        JSON.stringify(await ipc.invoke('cancel_sign_in', {})),
                        Object.keys(await ipc.invoke('start_sign_in', {})),
                        Object.keys(await ipc.invoke('retry', {}))[0]];)js");
            EXPECT_EQ(screens,
                      nlohmann::json::array({R"({"screen":"error","message":"Try again."})",
                                             R"({"screen":"sign_in","message":null})",
                                             nlohmann::json::array({"screen", "url"}), "screen"}));

            // The settings view, the compact settings inside it, and the save results.
            ASSERT_TRUE(store_device_key(*store, "order-key"));
            const auto view_text = run_script(
                view,
                "return JSON.stringify(await window.quorvantaIpc.invoke('get_settings', {}));");
            EXPECT_EQ(view_text,
                      R"({"settings":)" + settings +
                          R"(,"community":"lspd","community_name":"Los Santos PD",)"
                          R"("signed_in":true,"reachable":true,"unit":null,)"
                          R"x("statuses":[{"id":"st-f1","text":"F1 Available (Fire / EMS)"},)x"
                          R"x({"id":"st-108","text":"10-8 In service (Police)"}]})x");
            const auto saved = run_script(view, R"js(
                const ipc = window.quorvantaIpc;
                const view = await ipc.invoke('get_settings', {});
                const ok = await ipc.invoke('save_settings', {settings: view.settings});
                const refused = await ipc.invoke('save_settings',
                    {settings: {...view.settings, panic: 'Shift+A'}});
                return [JSON.stringify(ok), Object.keys(refused)];)js");
            EXPECT_EQ(saved, nlohmann::json::array({R"({"ok":true,"errors":[]})",
                                                    nlohmann::json::array({"ok", "errors"})}));
        });
    EXPECT_TRUE(delete_device_key(*store));
}

}  // namespace
}  // namespace quorvanta::app
