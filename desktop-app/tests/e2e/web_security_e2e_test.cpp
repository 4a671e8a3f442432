// The web view's boundaries in the real program: a service page cannot call the
// program's commands or the shell's own, and a built-in page runs no inline script.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "program_test.hpp"

namespace quorvanta::test_support {
namespace {

using nlohmann::json;

constexpr const char* k_session_page = "https://cad.quorvanta.app/dispatch";

// Calls `command` through the page's channel; the reply or "refused: <text>".
constexpr const char* k_call_script = R"js(
const done = arguments[arguments.length - 1];
if (!window.quorvantaIpc) { done('no channel'); return; }
window.quorvantaIpc.invoke(arguments[0], arguments[1])
  .then((value) => done('answered: ' + JSON.stringify(value)),
        (error) => done('refused: ' + String(error)));
)js";

class WebSecurity : public ProgramTest {
  protected:
    std::string call(const std::string& command, const json& args = json::object()) {
        auto reply = program->command("POST", "/execute/async",
                                      {{"script", k_call_script}, {"args", {command, args}}});
        if (!reply) {
            return "error: " + reply.error();
        }
        return reply->is_string() ? reply->get<std::string>() : reply->dump();
    }

    // Starts the program signed in, on the session page that the stand-in serves as `html`.
    void start_on_session_page(const std::string& html) {
        ASSERT_TRUE(app::store_device_key(*store, "security-key"));
        e2e->standin().script("POST", "/api/desktop/session",
                              StandinReply::json(200, json{{"url", k_session_page}}.dump()));
        e2e->standin().script("GET", "/dispatch", {200, {{"Content-Type", "text/html"}}, html});
        ASSERT_NO_FATAL_FAILURE(start_program());
        ASSERT_TRUE(wait_for_url(k_session_page));
        ASSERT_TRUE(wait_for_session_page_request());
    }
    // The web view names its new address before it asks for the page, so a count of the
    // stand-in's requests is only settled once the page's own request has arrived.
    bool wait_for_session_page_request() {
        return wait_until(
            [&] {
                for (const auto& request : e2e->standin().requests()) {
                    if (request.method == "GET" && request.path == "/dispatch") {
                        return true;
                    }
                }
                return false;
            },
            20s);
    }
    // The stand-in's requests as "METHOD path" lines, for a failure message.
    std::string requests_seen() const {
        std::string seen;
        for (const auto& request : e2e->standin().requests()) {
            seen += request.method + " " + request.path + "\n";
        }
        return seen;
    }
    bool wait_for_browser(std::size_t count) {
        return wait_until([&] { return e2e->browser_opened().size() >= count; }, 20s);
    }
};

// Under this name any web server on the loopback port 80 answers; the shell serves
// nothing there.
TEST_F(WebSecurity, AServicePageCannotSendTheMainWindowToAServerUnderLocalhost) {
    ASSERT_NO_FATAL_FAILURE(start_on_session_page("<title>Board</title>"));
    const std::size_t before = e2e->standin().requests().size();
    const std::string target = "http://quorvanta-app.localhost/index.html";
    ASSERT_TRUE(program->execute("location.href = arguments[0]; return true;", {target}));
    ASSERT_TRUE(wait_for_browser(1));
    EXPECT_EQ(e2e->browser_opened(), std::vector<std::string>{target});
    EXPECT_EQ(program->current_url().value_or(""), k_session_page);
    EXPECT_EQ(program->title().value_or(""), "Board");
    EXPECT_EQ(e2e->standin().requests().size(), before) << requests_seen();
}

// The guard follows the window's load through a redirect: the address it ends on is judged
// like any other, and the page that was shown stays.
TEST_F(WebSecurity, AServiceRedirectOfTheWindowToAnOutsideAddressOpensItInTheBrowser) {
    const std::string target = "https://embed.example.net/outside";
    e2e->standin().script("GET", "/hop", {302, {{"Location", target}}, ""});
    ASSERT_NO_FATAL_FAILURE(start_on_session_page("<title>Board</title>"));
    ASSERT_TRUE(program->execute(
        "location.href = 'https://cad.quorvanta.app/hop'; return true;"));
    ASSERT_TRUE(wait_for_browser(1));
    EXPECT_EQ(e2e->browser_opened(), std::vector<std::string>{target});
    EXPECT_EQ(program->current_url().value_or(""), k_session_page);
    EXPECT_EQ(program->title().value_or(""), "Board");
    for (const auto& request : e2e->standin().requests()) {
        EXPECT_NE(request.path, "/outside") << requests_seen();
    }
}

// Going back to a community page (which the web view may restore from its cache without a
// request) enters that community again.
TEST_F(WebSecurity, GoingBackToACommunityPageEntersItAgain) {
    for (const char* name : {"alpha", "bravo"}) {
        e2e->standin().script("GET", std::string("/c/") + name,
                              {200, {{"Content-Type", "text/html"}},
                               std::string("<title>") + name + "</title>"});
    }
    ASSERT_NO_FATAL_FAILURE(start_on_session_page("<title>Board</title>"));
    const auto entered = [&](const std::string& slug) {
        return wait_until(
            [&] {
                std::ifstream file(e2e->config_folder() / "community.json");
                const json stored = json::parse(file, nullptr, false);
                return stored.is_object() && stored.value("community", "") == slug;
            },
            20s);
    };
    for (const char* name : {"alpha", "bravo"}) {
        const std::string url = std::string("https://cad.quorvanta.app/c/") + name;
        ASSERT_TRUE(program->execute("location.href = arguments[0]; return true;", {url}));
        ASSERT_TRUE(wait_for_url(url));
        ASSERT_TRUE(entered(name)) << name;
    }
    ASSERT_TRUE(program->execute("history.back(); return true;"));
    ASSERT_TRUE(wait_for_url("https://cad.quorvanta.app/c/alpha"));
    EXPECT_TRUE(entered("alpha"));
}

TEST_F(WebSecurity, AServicePageCanCallNoCommand) {
    ASSERT_TRUE(app::store_device_key(*store, "security-key"));
    e2e->standin().script("POST", "/api/desktop/session",
                          StandinReply::json(200, json{{"url", k_session_page}}.dump()));
    e2e->standin().script("GET", "/dispatch",
                          {200, {{"Content-Type", "text/html"}}, "<title>Board</title>"});
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(wait_for_url(k_session_page));
    ASSERT_TRUE(wait_for_session_page_request());
    const std::size_t before = e2e->standin().requests().size();

    const json cases = json::array({
        json::array({"get_screen", json::object()}),
        json::array({"retry", json::object()}),
        json::array({"start_sign_in", json::object()}),
        json::array({"cancel_sign_in", json::object()}),
        json::array({"get_settings", json::object()}),
        json::array({"save_settings", {{"settings", json::object()}}}),
        json::array({"test_alert", json::object()}),
        json::array({"capture_hotkeys", {{"active", true}}}),
        json::array({"event:listen", {{"event", "screen"}}}),
        json::array({"opener:open_url", {{"url", "https://example.com/"}}}),
    });
    for (const auto& row : cases) {
        const std::string command = row[0].get<std::string>();
        EXPECT_EQ(call(command, row[1]), "refused: Command " + command + " not allowed by ACL")
            << command;
    }
    // Nothing reached the service, the browser or the page's screen.
    EXPECT_EQ(e2e->standin().requests().size(), before) << requests_seen();
    EXPECT_TRUE(e2e->browser_opened().empty());
    EXPECT_EQ(program->current_url().value_or(""), k_session_page);
}

// Each request for a new window (a link with a named target, window.open) hands its
// address to the browser once, whatever came before it.
TEST_F(WebSecurity, EveryNewWindowRequestReachesTheBrowserOnce) {
    ASSERT_NO_FATAL_FAILURE(start_on_session_page(
        "<title>Board</title><a id=other target=other href='https://example.com/'>other</a>"));
    const std::vector<std::vector<std::string>> orders = {
        {"link", "open", "open"},
        {"open", "link", "open"},
        {"link", "link", "open"},
        {"open", "open", "link"},
    };
    std::vector<std::string> expected;
    for (std::size_t order = 0; order < orders.size(); ++order) {
        for (std::size_t step = 0; step < orders[order].size(); ++step) {
            const std::string& kind = orders[order][step];
            const std::string url = "https://example.com/" + std::to_string(order) + "/" +
                                    std::to_string(step) + "-" + kind;
            SCOPED_TRACE(url);
            const std::string script =
                kind == "link"
                    ? "const a = document.getElementById('other'); a.href = arguments[0]; "
                      "a.click(); return true;"
                    : "return window.open(arguments[0]) === null;";
            ASSERT_TRUE(program->execute(script, {url}));
            expected.push_back(url);
            ASSERT_TRUE(wait_for_browser(expected.size())) << ::testing::PrintToString(
                e2e->browser_opened());
            EXPECT_EQ(e2e->browser_opened(), expected);
        }
    }
    EXPECT_EQ(program->current_url().value_or(""), k_session_page);
}

// A frame inside a service page loads what the page framed; only the window's own loads
// open the browser, reopen the session or sign the computer out.
TEST_F(WebSecurity, AFrameOfAServicePageLoadsWhatThePageFramedAndDoesNothingElse) {
    struct Row {
        const char* name;
        std::string frame;  // the frame's address
        std::string shown;  // the address the frame comes to show
    };
    const std::vector<Row> rows = {
        {"third party", "https://embed.example.net/embed", "https://embed.example.net/embed"},
        {"login page", "https://cad.quorvanta.app/auth/login",
         "https://cad.quorvanta.app/auth/login"},
        {"signed-out page", "https://cad.quorvanta.app/desktop/signed-out?reason=revoked",
         "https://cad.quorvanta.app/desktop/signed-out?reason=revoked"},
        {"redirect to the signed-out page", "https://cad.quorvanta.app/frame-hop",
         "https://cad.quorvanta.app/desktop/signed-out?reason=revoked"},
        {"community page", "https://cad.quorvanta.app/c/bcso/dispatch",
         "https://cad.quorvanta.app/c/bcso/dispatch"},
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.name);
        if (index > 0) {
            // A fresh desktop, stand-in and program for each row.
            TearDown();
            program.reset();
            e2e.reset();
            SetUp();
            ASSERT_TRUE(e2e);
        }
        const StandinReply framed{
            200,
            {{"Content-Type", "text/html"}},
            "<!doctype html><title>Framed</title>"
            "<script>parent.postMessage('shown ' + location.href, '*');</script>"};
        for (const char* path :
             {"/embed", "/auth/login", "/desktop/signed-out", "/c/bcso/dispatch"}) {
            e2e->standin().script("GET", path, framed);
        }
        e2e->standin().script(
            "GET", "/frame-hop",
            {302,
             {{"Location", "https://cad.quorvanta.app/desktop/signed-out?reason=revoked"}},
             ""});
        ASSERT_NO_FATAL_FAILURE(start_on_session_page(
            "<!doctype html><title>Board</title><script>window.shown = [];"
            "addEventListener('message', (e) => window.shown.push(String(e.data)));</script>"
            "<iframe src='" +
            row.frame + "'></iframe>"));
        ASSERT_TRUE(program->wait_for("return window.shown.length > 0;"));
        const auto shown = program->execute("return window.shown;");
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_EQ(*shown, json::array({"shown " + row.shown}));

        // A load of the window itself afterwards still reaches the browser: once it is
        // there, whatever the frame's load had started would have happened too.
        const std::string marker = "https://example.com/after-frame";
        ASSERT_TRUE(program->execute("location.href = arguments[0]; return true;", {marker}));
        ASSERT_TRUE(wait_for_browser(1));
        EXPECT_EQ(e2e->browser_opened(), std::vector<std::string>{marker});
        EXPECT_EQ(program->current_url().value_or(""), k_session_page);
        EXPECT_EQ(program->title().value_or(""), "Board");
        std::size_t sessions = 0;
        for (const auto& request : e2e->standin().requests()) {
            sessions += request.method == "POST" && request.path == "/api/desktop/session";
        }
        EXPECT_EQ(sessions, 1u) << requests_seen();
        const auto key = app::read_device_key(*store);
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(key->value_or(""), "security-key");
        // The same page, not a reloaded one, and no community entered.
        EXPECT_EQ(program->execute("return window.shown.length;").value_or(json()), 1);
        EXPECT_FALSE(std::filesystem::exists(e2e->config_folder() / "community.json"));
    }
}

TEST_F(WebSecurity, TheBuiltInPageRunsNoInlineScript) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(program->wait_for(
        "const s = document.querySelector('[data-screen=sign_in]'); return !!s && !s.hidden;"));
    // The page's own channel works here, for contrast.
    EXPECT_TRUE(call("get_screen").starts_with("answered: ")) << call("get_screen");

    // Each refusal is reported to the page as a policy violation: the three reports say
    // that the page has judged all three.
    ASSERT_TRUE(program->execute(R"js(
window.__violations = 0;
document.addEventListener('securitypolicyviolation', () => { window.__violations += 1; });
const script = document.createElement('script');
script.textContent = 'window.__inline = true;';
document.body.appendChild(script);
const handler = document.createElement('div');
handler.setAttribute('onclick', 'window.__handler = true;');
document.body.appendChild(handler);
handler.click();
const link = document.createElement('a');
link.href = 'javascript:window.__link = true';
document.body.appendChild(link);
link.click();
return true;
)js"));
    const bool judged = program->wait_for("return window.__violations >= 3;").has_value();
    const auto reports = program->execute("return window.__violations;");
    EXPECT_TRUE(judged) << (reports ? reports->dump() : reports.error()) << " reports";
    const auto ran = program->execute(
        "return [window.__inline === true, window.__handler === true, window.__link === true];");
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, json::array({false, false, false}));
}

}  // namespace
}  // namespace quorvanta::test_support
