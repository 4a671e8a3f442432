// The program's replies and events as its own main page reads them in the real web view
// (WebKitGTK) on the virtual desktop: each object's members in the order of its record.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <vector>

#include <quorvanta/app/config.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/test_support/app/program_gtk.hpp>
#include <quorvanta/test_support/app/service_standin.hpp>

namespace quorvanta::app {
namespace {

using namespace std::chrono_literals;
using platform::gtk::testing::iterate_until;
using test_support::StandinReply;
using testing::service_standin;

// The page's calls wait for the stand-in: a longer bound than a script's usual one.
nlohmann::json run_script(WebKitWebView* view, const std::string& body) {
    // The value the script returns comes back as JSON.
    return platform::gtk::testing::script_value(view, body, 30s);
}

TEST(PageOrder, RepliesAndEventsReachThePageWithTheirMembersInOrder) {
    // The shared client reaches the stand-in: installed before the program's first request.
    service_standin().script(
        "GET", "/api/desktop/cad",
        StandinReply::json(
            200, R"({"community":{"slug":"lspd","name":"Los Santos PD"},"unit":null,)"
                 R"("statuses":{"police":[{"id":"st-108","code":"10-8","label":"In service"}],)"
                 R"("fire":[{"id":"st-f1","code":"F1","label":"Available"}]}})"));
    // This store is handed to the program below, so keys stored or deleted here are the ones it
    // sees.
    std::shared_ptr<platform::CredentialStore> store = platform::gtk::create_credential_store();
    ASSERT_TRUE(delete_device_key(*store));  // the launch shows sign_in and asks nothing

    // Kept as text in this member order, because the settings view below must return it character
    // for character.
    const std::string settings =
        R"({"panic":null,"panic_double_press":true,"focus":null,)"
        R"("statuses":{"lspd":[{"status_id":"st-108","combo":""}]},)"
        R"("alerts":{"enabled":true,"panic":true,"signal100":true,"tone":true,"call":true}})";
    // The program starts with a stored community and these settings as files. The callback
    // receives its handle and its web view.
    testing::run_program(
        {"page-order-config",
         {{"community.json", R"({"community":"lspd"})"}, {"hotkeys.json", settings}},
         store,
         nullptr},
        [&](platform::AppHandle& app, WebKitWebView* view) {
            // Each screen payload is kept as JSON.stringify text, which preserves the order of
            // members as the page received them, so comparing text checks that order.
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
            // Each variant carries its members in a fixed order, and a message that is absent is
            // sent as null.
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
            // Polls the page for up to 30 seconds until at least as many texts arrived as screens
            // were set. On failure it prints what did arrive.
            EXPECT_TRUE(iterate_until(
                [&] {
                    texts = run_script(view, "return window.__texts;");
                    return texts.is_array() && texts.size() >= expected.size();
                },
                30s))
                << texts;
            // Exact equality also means no screen event beyond these seven reached the listener.
            EXPECT_EQ(texts, expected);

            // Replies of the screen commands.
            const auto screens = run_script(view, R"js(
                const ipc = window.quorvantaIpc;
                return [JSON.stringify(await ipc.invoke('get_screen', {})),
                        JSON.stringify(await ipc.invoke('cancel_sign_in', {})),
                        Object.keys(await ipc.invoke('start_sign_in', {})),
                        Object.keys(await ipc.invoke('retry', {}))[0]];)js");
            // get_screen returns the last screen set above, and cancel_sign_in returns sign_in
            // with a null message. start_sign_in replies with screen, then url, and retry's reply
            // begins with screen.
            EXPECT_EQ(screens,
                      nlohmann::json::array({R"({"screen":"error","message":"Try again."})",
                                             R"({"screen":"sign_in","message":null})",
                                             nlohmann::json::array({"screen", "url"}), "screen"}));

            // The settings view, the compact settings inside it, and the save results.
            ASSERT_TRUE(store_device_key(*store, "order-key"));
            // With a key stored, the view reports signed_in as true.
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
            // Saving the unchanged settings succeeds with no errors. For the changed panic key,
            // only the order of the reply's members is checked, not its values.
            EXPECT_EQ(saved, nlohmann::json::array({R"({"ok":true,"errors":[]})",
                                                    nlohmann::json::array({"ok", "errors"})}));
        });
    // Removes the key the test stored.
    EXPECT_TRUE(delete_device_key(*store));
}

}  // namespace
}  // namespace quorvanta::app
