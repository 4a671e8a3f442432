// The program's own main window in the real web view (WebKitGTK) on the virtual desktop,
// with its compiled-in policy, pages and permissions: what a page of the service and the
// built-in pages can and cannot reach.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <quorvanta/app/config.hpp>
#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/state.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/platform/gtk/shell_gtk.hpp>
#include <quorvanta/platform/http.hpp>
#include <quorvanta/test_support/app/program_gtk.hpp>
#include <quorvanta/ui/assets.hpp>

namespace quorvanta::app {
namespace {

using namespace std::chrono_literals;
using platform::gtk::testing::current_uri;
using platform::gtk::testing::iterate_until;
using platform::gtk::testing::script_value;
using testing::k_home_page;
using testing::RecordingOpener;

const std::string k_service(core::k_service_origin);
constexpr const char* k_home = k_home_page;

// The addresses of the navigation requests that the views' policy was asked about, in
// order: an emission hook sees each before the program's own handler decides it.
class PolicyRequests {
  public:
    PolicyRequests()
        : m_signal(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
          m_hook(g_signal_add_emission_hook(m_signal, 0, &PolicyRequests::seen, this, nullptr)) {}
    ~PolicyRequests() { g_signal_remove_emission_hook(m_signal, m_hook); }
    PolicyRequests(const PolicyRequests&) = delete;
    PolicyRequests& operator=(const PolicyRequests&) = delete;

    std::size_t size() const { return m_uris.size(); }

    // Whether a request after the first `from` was for an address starting with `prefix`.
    bool asked_since(std::size_t from, const std::string& prefix) const {
        return std::any_of(m_uris.begin() + static_cast<std::ptrdiff_t>(from), m_uris.end(),
                           [&](const std::string& uri) { return uri.starts_with(prefix); });
    }

  private:
    static gboolean seen(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        if (count >= 3 && static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2])) ==
                              WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
            WebKitURIRequest* request = webkit_navigation_action_get_request(
                webkit_navigation_policy_decision_get_navigation_action(decision));
            const char* uri = webkit_uri_request_get_uri(request);
            static_cast<PolicyRequests*>(data)->m_uris.emplace_back(uri != nullptr ? uri : "");
        }
        return TRUE;  // stays connected
    }

    guint m_signal;
    gulong m_hook;
    std::vector<std::string> m_uris;
};

bool load(WebKitWebView* view, const std::string& url) {
    webkit_web_view_load_uri(view, url.c_str());
    return iterate_until(
        [&] { return current_uri(view) == url && !webkit_web_view_is_loading(view); });
}

// A page of the service, as the session would show it (no network needed).
bool load_service_page(WebKitWebView* view, const std::string& html,
                       const std::string& path = "/c/county/dispatch") {
    const std::string url = k_service + path;
    webkit_web_view_load_html(view, html.c_str(), url.c_str());
    return iterate_until(
        [&] { return current_uri(view) == url && !webkit_web_view_is_loading(view); });
}

// Sends the page of `view` to `target` (a script expression). The script ends after the
// engine started that navigation: a timer set after it fires after it.
void navigate_by_script(WebKitWebView* view, const std::string& target) {
    (void)script_value(view,
                       "location.href = " + target +
                           "; await new Promise((done) => setTimeout(done, 0)); return true;");
}

// Waits until the policy was asked about an address starting with `prefix` since request
// `from`, then until the page has had the decision: a script's round trip comes after it,
// and a load let through has started by then (and is waited for to end).
bool wait_for_decision(WebKitWebView* view, const PolicyRequests& requests, std::size_t from,
                       const std::string& prefix) {
    if (!iterate_until([&] { return requests.asked_since(from, prefix); })) {
        return false;
    }
    (void)script_value(view, "return true;");
    return iterate_until([&] { return !webkit_web_view_is_loading(view); });
}

// The entries of `opened` after the first `from`, sorted.
std::vector<std::string> added_since(std::vector<std::string> opened, std::size_t from) {
    std::vector<std::string> added(opened.begin() + static_cast<std::ptrdiff_t>(from),
                                   opened.end());
    std::sort(added.begin(), added.end());
    return added;
}

// The program's commands and commands of the shell and its services.
const std::vector<std::string> k_commands = {
    "start_sign_in",      "cancel_sign_in",  "retry",          "get_screen",
    "get_settings",       "save_settings",   "test_alert",     "capture_hotkeys",
    "event:listen",       "opener:open_url", "event:unlisten", "dialog:message",
    "notification:notify"};

// Each of k_commands, called from the page in `view`, is refused.
void expect_every_command_refused(WebKitWebView* view) {
    for (const auto& command : k_commands) {
        SCOPED_TRACE(command);
        EXPECT_EQ(script_value(view, "try { await window.quorvantaIpc.invoke('" + command +
                                         "', {}); return 'admitted'; }"
                                         " catch (e) { return String(e); }"),
                  "Command " + command + " not allowed by ACL");
    }
}

// Every answer of the program's page origin that a web view would render as a document
// carries the policy, whatever path was asked for.
TEST(WebViewSecurity, EveryPageAnswerCarriesThePolicy) {
    const AppContext context = build_app_context(ui::built_in_assets());
    const platform::ShellContext shell = make_shell_context(context);
    ASSERT_TRUE(shell.pages);
    std::vector<std::string> paths = {"",
                                      "/",
                                      "/missing",
                                      "/index",
                                      "/settings",
                                      "/../etc/passwd",
                                      "/%2e%2e/x",
                                      "//index.html",
                                      "/index.html?x=1"};
    for (const auto& file : context.assets.files()) {
        paths.emplace_back(file.key);
    }
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const platform::PageResponse answer = shell.pages(path);
        std::string policy;
        for (const auto& [name, value] : answer.headers) {
            if (name == "Content-Security-Policy") {
                policy = value;
            }
        }
        if (answer.content_type.find("html") == std::string::npos) {
            EXPECT_NE(answer.content_type, "") << "an answer without a type may be sniffed";
            continue;
        }
        for (const char* directive :
             {"default-src 'self'", "object-src 'none'", "base-uri 'none'", "form-action 'none'",
              "connect-src ipc: http://ipc.localhost"}) {
            EXPECT_NE(policy.find(directive), std::string::npos) << policy;
        }
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
        EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << policy;
    }
}

TEST(WebViewSecurity, BuiltInPagesLoadNothingFromElsewhere) {
    auto opener = std::make_shared<RecordingOpener>();
    testing::run_program({"webview-security-config", {}, nullptr, opener}, [&](platform::AppHandle&,
                                                                               WebKitWebView*
                                                                                   view) {
        for (const std::string page : {"index.html", "settings.html"}) {
            SCOPED_TRACE(page);
            ASSERT_TRUE(load(view, "quorvanta-app://localhost/" + page));
            // Whatever lands in a built-in page's document (an injected element, a stored
            // text rendered as markup) cannot pull in or send to anything outside.
            const auto blocked = script_value(view,
                                              R"js(
                const seen = new Set();
                document.addEventListener('securitypolicyviolation',
                    (e) => seen.add(e.violatedDirective.replace(/-(elem|attr)$/, '')));
                const remote = document.createElement('script');
                remote.src = ')js" + k_service + R"js(/evil.js';
                document.head.append(remote);
                const inline = document.createElement('script');
                inline.textContent = 'window.inlineRan = true;';
                document.head.append(inline);
                const image = document.createElement('img');
                image.src = 'https://images.example/x.png';
                document.body.append(image);
                const frame = document.createElement('iframe');
                frame.src = 'https://frames.example/';
                document.body.append(frame);
                const object = document.createElement('object');
                object.data = 'https://objects.example/x.swf';
                document.body.append(object);
                let fetched = 'sent';
                try { await fetch(')js" + k_service +
                                                  R"js(/api/desktop/session', {method: 'POST'}); }
                catch (_) { fetched = 'refused'; }
                await new Promise((done) => setTimeout(done, 500));
                return { seen: [...seen].sort(), inline: window.inlineRan === true, fetched };
            )js");
            ASSERT_TRUE(blocked.is_object()) << blocked;
            EXPECT_EQ(blocked["inline"], false);
            EXPECT_EQ(blocked["fetched"], "refused");
            for (const char* directive : {"script-src", "img-src", "connect-src", "object-src"}) {
                EXPECT_NE(std::find(blocked["seen"].begin(), blocked["seen"].end(), directive),
                          blocked["seen"].end())
                    << directive << " in " << blocked;
            }
            // The frame falls under default-src (or frame-src / child-src).
            EXPECT_TRUE(std::any_of(blocked["seen"].begin(), blocked["seen"].end(),
                                    [](const nlohmann::json& d) {
                                        return d == "default-src" || d == "frame-src" ||
                                               d == "child-src";
                                    }))
                << blocked;
        }
        EXPECT_TRUE(opener->opened().empty());
    });
}

TEST(WebViewSecurity, AServicePageReachesNoPartOfTheHost) {
    auto opener = std::make_shared<RecordingOpener>();
    testing::run_program(
        {"webview-security-config", {}, nullptr, opener},
        [&](platform::AppHandle& app, WebKitWebView* view) {
            ASSERT_TRUE(
                load_service_page(view, "<!doctype html><title>Dispatch</title><body>units"));
            // No message handler, no delivery hook in the page's world.
            EXPECT_EQ(script_value(view, R"js(
            const handlers = window.webkit && window.webkit.messageHandlers;
            return [typeof (handlers && handlers.quorvanta), typeof window.__quorvantaDeliver];
        )js"),
                      nlohmann::json::array({"undefined", "undefined"}));

            expect_every_command_refused(view);

            // A request event written by the page itself, claiming the program's origin: the
            // bridge names the real one.
            EXPECT_EQ(script_value(view, R"js(
            const answer = new Promise((done) => document.addEventListener('quorvanta-ipc-reply',
                (e) => { const m = JSON.parse(e.detail); if (m.id === 777) done(m); }));
            document.dispatchEvent(new CustomEvent('quorvanta-ipc-request', { detail: JSON.stringify(
                { id: 777, command: 'start_sign_in', args: {}, origin: 'quorvanta-app://localhost' }) }));
            const m = await answer;
            return m.ok ? 'admitted' : m.error;
        )js"),
                      "Command start_sign_in not allowed by ACL");
            EXPECT_EQ(app.managed_state<AppState>().pending_sign_in.get(), std::nullopt);

            // A built-in page framed by the service page gets no more than the service page.
            // Its script listens and asks for the screen first; admitted, that would resume
            // the launch of a session that was opened while `loading` is shown.
            auto& state = app.managed_state<AppState>();
            state.screen.set(Screen(screen::Loading{}));
            state.session_opened.store(true);
            ASSERT_TRUE(load_service_page(
                view, "<!doctype html><iframe src='quorvanta-app://localhost/index.html'></iframe>",
                "/c/county/framed"));
            // The framed page's script asks in turn, each request once the one before was
            // answered (listen, then the screen). The service page's own requests, refused, are
            // answered after everything the frame asked before them: three in a row come after
            // the frame's second request, had its first been admitted.
            for (int round = 0; round < 3; ++round) {
                EXPECT_EQ(script_value(view,
                                       "try { await window.quorvantaIpc.invoke('get_screen', {});"
                                       " return 'admitted'; } catch (e) { return String(e); }"),
                          "Command get_screen not allowed by ACL");
            }
            EXPECT_TRUE(state.session_opened.load());
            // The same page on its own does resume it.
            ASSERT_TRUE(load(view, k_home));
            EXPECT_TRUE(iterate_until([&] { return !state.session_opened.load(); }));
            EXPECT_TRUE(opener->opened().empty());
        });
}

// A document of an http origin under localhost, which the shell does not serve: were it
// loaded by any route, it would be one more outside page.
TEST(WebViewSecurity, APageOfAnotherHostUnderLocalhostCallsNothing) {
    auto opener = std::make_shared<RecordingOpener>();
    testing::run_program(
        {"webview-security-config", {}, nullptr, opener},
        [&](platform::AppHandle& app, WebKitWebView* view) {
            // The navigation policy would refuse this load; it is let through here.
            const gulong policy = g_signal_handler_find(
                view, G_SIGNAL_MATCH_ID, g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                nullptr, nullptr, nullptr);
            ASSERT_NE(policy, 0U);
            g_signal_handler_block(view, policy);
            const std::string url = "http://quorvanta-app.localhost/index.html";
            webkit_web_view_load_html(view, "<!doctype html><title>Local</title>", url.c_str());
            const bool loaded = iterate_until(
                [&] { return current_uri(view) == url && !webkit_web_view_is_loading(view); });
            g_signal_handler_unblock(view, policy);
            ASSERT_TRUE(loaded);
            ASSERT_EQ(script_value(view, "return location.origin;"),
                      "http://quorvanta-app.localhost");
            expect_every_command_refused(view);
            EXPECT_EQ(app.managed_state<AppState>().pending_sign_in.get(), std::nullopt);
            EXPECT_TRUE(opener->opened().empty());
        });
}

TEST(WebViewSecurity, NavigationToOtherSchemesIsRefusedFromEveryPage) {
    auto opener = std::make_shared<RecordingOpener>();
    testing::run_program(
        {"webview-security-config", {}, nullptr, opener},
        [&](platform::AppHandle&, WebKitWebView* view) {
            PolicyRequests requests;
            struct Case {
                std::string url;
                bool opens_externally;
            };
            const std::vector<Case> cases = {
                {"file:///etc/passwd", false},
                {"data:text/html,<script>document.title='data'</script>", false},
                {"javascript:document.title='javascript'", false},
                {"blob:", false},  // replaced by a real blob address below
                {"about:srcdoc", false},
                {"ftp://files.example/x", false},
                {"quorvanta://auth?code=c&state=s", false},
                {"view-source:" + k_service + "/", false},
                {"ws://sockets.example/", false},
                {"quorvanta-app://elsewhere/index.html", false},
                {"https://evil.example/", true},
                {"tel:+15550100", true},
                // Any web server on the loopback port 80 answers under this name.
                {"http://quorvanta-app.localhost/index.html", true},
                {"https://quorvanta-app.localhost/index.html", true},
            };
            for (const bool from_service : {false, true}) {
                for (const auto& row : cases) {
                    // A service page may run its own script anyway.
                    if (from_service && row.url.starts_with("javascript:")) {
                        continue;
                    }
                    SCOPED_TRACE((from_service ? "service page: " : "built-in page: ") + row.url);
                    if (from_service) {
                        ASSERT_TRUE(
                            load_service_page(view, "<!doctype html><title>Dispatch</title>"));
                    } else {
                        ASSERT_TRUE(load(view, k_home));
                    }
                    const std::string before = current_uri(view);
                    const std::size_t opened = opener->opened().size();
                    const std::string target =
                        row.url == "blob:"
                            ? "URL.createObjectURL(new Blob(['<title>blob</title>'], "
                              "{type: 'text/html'}))"
                            : nlohmann::json(row.url).dump();
                    const std::size_t asked = requests.size();
                    navigate_by_script(view, target);
                    // The engine refuses a local file for a web page, and a script address under
                    // the page's policy, before any policy is asked.
                    if (!row.url.starts_with("file:") && !row.url.starts_with("javascript:")) {
                        EXPECT_TRUE(wait_for_decision(view, requests, asked,
                                                      row.url == "blob:" ? "blob:" : row.url));
                    }
                    EXPECT_EQ(current_uri(view), before);
                    EXPECT_EQ(script_value(view, "return document.title;"),
                              from_service ? "Dispatch" : "Quorvanta");
                    if (row.opens_externally) {
                        EXPECT_TRUE(
                            iterate_until([&] { return opener->opened().size() == opened + 1; }));
                        EXPECT_EQ(added_since(opener->opened(), opened),
                                  std::vector<std::string>{row.url});
                    } else {
                        EXPECT_EQ(opener->opened().size(), opened);
                    }
                }
            }
        });
}

TEST(WebViewSecurity, ANewWindowRequestOpensNoViewOfItsOwn) {
    auto opener = std::make_shared<RecordingOpener>();
    testing::run_program(
        {"webview-security-config", {}, nullptr, opener},
        [&](platform::AppHandle& app, WebKitWebView* view) {
            ASSERT_TRUE(load_service_page(view,
                                          "<!doctype html><title>Dispatch</title>"
                                          "<a id=blank target=_blank href='" +
                                              k_service + "/c/county/map'>map</a>"));
            struct Case {
                std::string url;
                std::optional<std::string> opened;
            };
            const std::vector<Case> cases = {
                {k_service + "/c/county/units", k_service + "/c/county/units"},
                {"https://other.example/", "https://other.example/"},
                {"about:blank", std::nullopt},
                {"javascript:alert(1)", std::nullopt},
                {"file:///etc/passwd", std::nullopt},
                {"data:text/html,x", std::nullopt},
                {"quorvanta-app://localhost/settings.html", std::nullopt},
            };
            // A window request is decided while the page waits for window.open; what it opens
            // reaches the browser later. So does an outside address opened after it, in order:
            // once that marker is there, whatever the row opened is too.
            int markers = 0;
            const auto open_marker = [&] {
                const std::string marker = "https://marker.example/" + std::to_string(++markers);
                EXPECT_EQ(script_value(view, "return window.open(" + nlohmann::json(marker).dump() +
                                                 ") === null;"),
                          true);
                EXPECT_TRUE(iterate_until([&] {
                    const auto all = opener->opened();
                    return std::find(all.begin(), all.end(), marker) != all.end();
                }));
                return marker;
            };
            for (const auto& row : cases) {
                SCOPED_TRACE(row.url);
                const std::size_t before = opener->opened().size();
                EXPECT_EQ(
                    script_value(view, "const w = window.open(" + nlohmann::json(row.url).dump() +
                                           "); return w === null;"),
                    true);
                std::vector<std::string> expected = {open_marker()};
                if (row.opened) {
                    expected.push_back(*row.opened);
                }
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(app.windows().size(), 1U);
                EXPECT_EQ(added_since(opener->opened(), before), expected);
            }
            // A target="_blank" link: the opener's click script cancels it and its own open
            // request, sent before the marker's, is refused, so it opens nowhere.
            const std::size_t before = opener->opened().size();
            (void)script_value(view, "document.getElementById('blank').click(); return true;");
            const std::string marker = open_marker();
            EXPECT_EQ(app.windows().size(), 1U);
            EXPECT_EQ(added_since(opener->opened(), before), std::vector<std::string>{marker});
            EXPECT_EQ(current_uri(view), k_service + "/c/county/dispatch");
        });
}

TEST(WebViewSecurity, TheSettingsWindowStaysOnItsOwnPage) {
    auto opener = std::make_shared<RecordingOpener>();
    testing::run_program(
        {"webview-security-config", {}, nullptr, opener},
        [&](platform::AppHandle& app, WebKitWebView*) {
            PolicyRequests requests;
            ASSERT_TRUE(open_settings_window(app));
            WebKitWebView* view = nullptr;
            ASSERT_TRUE(iterate_until([&] {
                view = platform::gtk::webview_of(app, "settings");
                return view != nullptr && !webkit_web_view_is_loading(view) &&
                       current_uri(view) == "quorvanta-app://localhost/settings.html";
            }));
            for (const std::string& url :
                 {k_service + "/c/county/dispatch", std::string("https://evil.example/"),
                  std::string("file:///etc/passwd")}) {
                SCOPED_TRACE(url);
                const std::size_t asked = requests.size();
                navigate_by_script(view, nlohmann::json(url).dump());
                if (!url.starts_with("file:")) {
                    EXPECT_TRUE(wait_for_decision(view, requests, asked, url));
                }
                // A window request is decided while the page waits for window.open.
                (void)script_value(view,
                                   "window.open(" + nlohmann::json(url).dump() + "); return 1;");
                EXPECT_EQ(current_uri(view), "quorvanta-app://localhost/settings.html");
            }
            EXPECT_EQ(app.windows().size(), 2U);
            EXPECT_TRUE(opener->opened().empty());
        });
}

}  // namespace
}  // namespace quorvanta::app
