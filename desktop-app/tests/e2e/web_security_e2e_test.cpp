// The web view's boundaries in the real program: a service page cannot call the
// program's commands or the shell's own, and a built-in page runs no inline script.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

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

// A page that writes the HTML its fragment carries: frames of the service's origin with
// whatever content a test gives them.
const StandinReply k_html_from_fragment{
    200,
    {{"Content-Type", "text/html"}},
    "<!doctype html><script>document.write(decodeURIComponent(location.hash.slice(1)));</script>"};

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
    // The browser came to show `expected` (which then becomes what it shows), and the
    // window still shows the board page that was loaded.
    void expect_opened_and_board_kept(std::vector<std::string>& expected) {
        EXPECT_TRUE(wait_for_browser(expected.size()));
        EXPECT_EQ(e2e->browser_opened(), expected);
        expected = e2e->browser_opened();
        ASSERT_EQ(program->execute("return window.__page;").value_or(json()), "board")
            << program->current_url().value_or("");
        EXPECT_EQ(program->current_url().value_or(""), k_session_page);
    }
    // A fresh desktop, stand-in and program, as for a test of its own: a table's next row.
    void restart() {
        TearDown();
        program.reset();
        e2e.reset();
        SetUp();
        ASSERT_TRUE(e2e);
    }
    // The session openings the stand-in was asked for.
    std::size_t session_requests() const {
        std::size_t count = 0;
        for (const auto& request : e2e->standin().requests()) {
            count += request.method == "POST" && request.path == "/api/desktop/session";
        }
        return count;
    }
    // The session opened once and the device key still stored: nothing acted.
    void expect_session_kept() {
        EXPECT_EQ(session_requests(), 1u) << requests_seen();
        const auto key = app::read_device_key(*store);
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(key->value_or(""), "security-key");
    }
};

// A framed page that tells the window `to` ("parent" or "top") the address it shows.
StandinReply telling_frame(const std::string& to) {
    return {200,
            {{"Content-Type", "text/html"}},
            "<!doctype html><title>Framed</title><script>" + to +
                ".postMessage('shown ' + location.href, '*');</script>"};
}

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
    ASSERT_TRUE(program->execute("location.href = 'https://cad.quorvanta.app/hop'; return true;"));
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
        e2e->standin().script(
            "GET", std::string("/c/") + name,
            {200, {{"Content-Type", "text/html"}}, std::string("<title>") + name + "</title>"});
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
            ASSERT_TRUE(wait_for_browser(expected.size()))
                << ::testing::PrintToString(e2e->browser_opened());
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
            ASSERT_NO_FATAL_FAILURE(restart());
        }
        for (const char* path :
             {"/embed", "/auth/login", "/desktop/signed-out", "/c/bcso/dispatch"}) {
            e2e->standin().script("GET", path, telling_frame("parent"));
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
        ASSERT_NO_FATAL_FAILURE(expect_session_kept());
        // The same page, not a reloaded one, and no community entered.
        EXPECT_EQ(program->execute("return window.shown.length;").value_or(json()), 1);
        EXPECT_FALSE(std::filesystem::exists(e2e->config_folder() / "community.json"));
    }
}

// Every route by which the window itself is sent to an outside address ends in the
// browser, with nothing requested from that address and the page that was shown kept.
TEST_F(WebSecurity, EveryRouteOfTheWindowToAnOutsideAddressOpensItInTheBrowser) {
    const std::string outside = "https://embed.example.net/w/";
    e2e->standin().script("GET", "/hop", {302, {{"Location", outside + "hop"}}, ""});
    e2e->standin().script("POST", "/hop307", {307, {{"Location", outside + "hop307"}}, ""});
    e2e->standin().script("GET", "/chain1",
                          {302, {{"Location", "https://cad.quorvanta.app/chain2"}}, ""});
    e2e->standin().script("GET", "/chain2", {302, {{"Location", outside + "chain"}}, ""});
    e2e->standin().script("GET", "/hop-fragment",
                          {302, {{"Location", outside + "hop-fragment"}}, ""});
    e2e->standin().script("GET", "/hop-http",
                          {302, {{"Location", "http://embed.example.net/w/hop-http"}}, ""});
    e2e->standin().script("GET", "/html", k_html_from_fragment);
    ASSERT_NO_FATAL_FAILURE(start_on_session_page(
        "<!doctype html><title>Board</title><script>window.__page = 'board';</script>"));
    // Runs in the page with the target as arguments[0]; a frame of the page's own origin
    // (arguments[1] is its HTML) reaches the window as the page's scripts can.
    const std::string in_frame =
        "const f = document.createElement('iframe');"
        "f.src = 'https://cad.quorvanta.app/html#' + encodeURIComponent(arguments[1]);"
        "document.body.appendChild(f); return true;";
    struct Route {
        const char* name;
        std::string target;  // what the script sends the window to
        std::string script;
        std::string frame_html = "";  // arguments[1], with TARGET replaced
    };
    const std::vector<Route> routes = {
        {"location.href", outside + "href", "location.href = arguments[0]; return true;"},
        {"meta refresh", outside + "refresh",
         "const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
         "m.content = '0;url=' + arguments[0]; document.head.appendChild(m); return true;"},
        {"form get", outside + "form-get?",
         "const f = document.createElement('form'); f.action = arguments[0];"
         "document.body.appendChild(f); f.submit(); return true;"},
        {"form post", outside + "form-post",
         "const f = document.createElement('form'); f.method = 'post'; f.action = arguments[0];"
         "document.body.appendChild(f); f.submit(); return true;"},
        {"window.open _top", outside + "open-top",
         "window.open(arguments[0], '_top'); return true;"},
        {"frame link target=_top", outside + "frame-link", in_frame,
         "<a id=a target=_top href='TARGET'>go</a><script>a.click()</script>"},
        {"frame form target=_top", outside + "frame-form", in_frame,
         "<form id=f method=post target=_top action='TARGET'></form><script>f.submit()</script>"},
        {"302", outside + "hop", "location.href = 'https://cad.quorvanta.app/hop'; return true;"},
        {"307 of a post", outside + "hop307",
         "const f = document.createElement('form'); f.method = 'post';"
         "f.action = 'https://cad.quorvanta.app/hop307'; document.body.appendChild(f);"
         "f.submit(); return true;"},
        {"redirect chain", outside + "chain",
         "location.href = 'https://cad.quorvanta.app/chain1'; return true;"},
        {"redirect of an address with a fragment", outside + "hop-fragment#keep",
         "location.href = 'https://cad.quorvanta.app/hop-fragment#keep'; return true;"},
        {"upper-case host", "https://embed.example.net/w/upper",
         "location.href = 'https://EMBED.Example.NET/w/upper'; return true;"},
        {"default port", "https://embed.example.net/w/port",
         "location.href = 'https://embed.example.net:443/w/port'; return true;"},
        {"fragment", outside + "fragment#part", "location.href = arguments[0]; return true;"},
        {"percent-escapes", outside + "%7Eesc%2Fa%20b?q=%41%zz",
         "location.href = arguments[0]; return true;"},
        {"unescaped characters", outside + "raw%20%C3%A9?q=a%20b|",
         "location.href = 'https://embed.example.net/w/raw \u00e9?q=a b|'; return true;"},
        {"userinfo", "https://user:secret@embed.example.net/w/userinfo",
         "location.href = arguments[0]; return true;"},
        {"a link that asks for a download", outside + "download",
         "const a = document.createElement('a'); a.href = arguments[0]; a.download = 'x';"
         "document.body.appendChild(a); a.click(); return true;"},
        {"plain http", "http://embed.example.net/w/http",
         "location.href = arguments[0]; return true;"},
        {"redirect to plain http", "http://embed.example.net/w/hop-http",
         "location.href = 'https://cad.quorvanta.app/hop-http'; return true;"},
    };
    std::vector<std::string> expected;
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        std::string frame = route.frame_html;
        for (std::size_t at = frame.find("TARGET"); at != std::string::npos;
             at = frame.find("TARGET")) {
            frame.replace(at, 6, route.target);
        }
        const auto ran = program->execute(route.script, {route.target, frame});
        ASSERT_TRUE(ran) << ran.error();
        expected.push_back(route.target);
        ASSERT_NO_FATAL_FAILURE(expect_opened_and_board_kept(expected));
    }
    for (const auto& request : e2e->standin().requests()) {
        EXPECT_FALSE(request.path.starts_with("/w/")) << requests_seen();
    }
}

// A frame's load is never taken for the window's: not when the page's address names the
// frame's (the history API sets it, a refused load of the window leaves it), and not however
// the frame comes to its address.
TEST_F(WebSecurity, AFrameThatComesToAnAddressByAnyRoadLoadsIt) {
    const std::string signed_out = "https://cad.quorvanta.app/desktop/signed-out?reason=revoked";
    struct Row {
        const char* name;
        std::string before;  // run first; the browser is then to show `opened`
        std::vector<std::string> opened;
        std::string frame;  // then run: it frames something
        std::string shown;  // what the innermost frame comes to show
        std::function<void(HttpsStandin&)> then_serve = nullptr;  // before `frame`
    };
    const std::string add_frame =
        "const f = document.createElement('iframe'); f.src = arguments[0];"
        "document.body.appendChild(f); return true;";
    const std::vector<Row> rows = {
        {"the window was sent to the same address first",
         "location.href = 'https://embed.example.net/embed'; return true;",
         {"https://embed.example.net/embed"},
         "const f = document.createElement('iframe'); f.src = arguments[1];"
         "document.body.appendChild(f); return true;",
         "https://embed.example.net/embed"},
        {"the page's address was changed to it by the history API",
         "history.pushState(null, '', arguments[0]); return true;",
         {},
         add_frame,
         signed_out},
        {"a link clicked inside the frame",
         "",
         {},
         "const f = document.createElement('iframe');"
         "f.src = 'https://embed.example.net/link#' + encodeURIComponent(arguments[0]);"
         "document.body.appendChild(f); return true;",
         signed_out},
        {"a frame inside a frame",
         "",
         {},
         "const f = document.createElement('iframe');"
         "f.src = 'https://cad.quorvanta.app/html#' + "
         "encodeURIComponent('<iframe src=\"' + arguments[0] + '\"></iframe>');"
         "document.body.appendChild(f); return true;",
         signed_out},
        {"an empty frame sent there",
         "",
         {},
         "const f = document.createElement('iframe'); document.body.appendChild(f);"
         "f.contentWindow.location.href = arguments[0]; return true;",
         signed_out},
        {"the page's own address, which now redirects",
         "",
         {},
         "const f = document.createElement('iframe'); f.src = location.href;"
         "document.body.appendChild(f); return true;",
         signed_out,
         [&](HttpsStandin& standin) {
             standin.script("GET", "/dispatch", {302, {{"Location", signed_out}}, ""});
         }},
        {"an object element",
         "",
         {},
         "const o = document.createElement('object'); o.type = 'text/html';"
         "o.data = arguments[0]; document.body.appendChild(o); return true;",
         signed_out},
        {"an embed element",
         "",
         {},
         "const e = document.createElement('embed'); e.type = 'text/html';"
         "e.src = arguments[0]; document.body.appendChild(e); return true;",
         signed_out},
        {"an upper-case host with a fragment",
         "",
         {},
         "const f = document.createElement('iframe');"
         "f.src = 'https://CAD.Quorvanta.APP/desktop/signed-out?reason=revoked#x';"
         "document.body.appendChild(f); return true;",
         signed_out + "#x"},
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.name);
        if (index > 0) {
            ASSERT_NO_FATAL_FAILURE(restart());
        }
        for (const char* path : {"/embed", "/desktop/signed-out"}) {
            e2e->standin().script("GET", path, telling_frame("top"));
        }
        e2e->standin().script("GET", "/html", k_html_from_fragment);
        e2e->standin().script("GET", "/link",
                              {200,
                               {{"Content-Type", "text/html"}},
                               "<!doctype html><a id=a>go</a><script>"
                               "a.href = decodeURIComponent(location.hash.slice(1));"
                               "a.click();</script>"});
        ASSERT_NO_FATAL_FAILURE(start_on_session_page(
            "<!doctype html><title>Board</title><script>window.shown = [];"
            "addEventListener('message', (e) => window.shown.push(String(e.data)));</script>"));
        if (!row.before.empty()) {
            ASSERT_TRUE(program->execute(row.before, {signed_out}));
            if (!row.opened.empty()) {
                ASSERT_TRUE(wait_for_browser(row.opened.size()));
            }
            EXPECT_EQ(e2e->browser_opened(), row.opened);
        }
        if (row.then_serve) {
            row.then_serve(e2e->standin());
        }
        ASSERT_TRUE(program->execute(row.frame,
                                     {signed_out, row.opened.empty() ? "" : row.opened.front()}));
        EXPECT_TRUE(program->wait_for("return window.shown.length > 0;"));
        EXPECT_EQ(program->execute("return window.shown;").value_or(json()),
                  json::array({"shown " + row.shown}));

        const std::string marker = "https://example.com/after-frame";
        ASSERT_TRUE(program->execute("location.href = arguments[0]; return true;", {marker}));
        std::vector<std::string> opened = row.opened;
        opened.push_back(marker);
        ASSERT_TRUE(wait_for_browser(opened.size()));
        EXPECT_EQ(e2e->browser_opened(), opened);
        EXPECT_EQ(program->title().value_or(""), "Board");
        ASSERT_NO_FATAL_FAILURE(expect_session_kept());
        EXPECT_EQ(program->execute("return window.shown.length;").value_or(json()), 1);
    }
}

// The window sent to the login or signed-out page by any road reopens the session or
// signs out, and the page itself is never asked for.
TEST_F(WebSecurity, TheWindowSentToTheLoginOrSignedOutPageByAnyRoadActs) {
    struct Row {
        const char* name;
        std::string script;
        bool signs_out;
    };
    const std::vector<Row> rows = {
        {"a frame's link with target _top to the login page",
         "const f = document.createElement('iframe'); f.src = 'https://cad.quorvanta.app/html#' +"
         "encodeURIComponent(\"<a id=a target=_top href='https://cad.quorvanta.app/auth/login'>"
         "x</a><script>a.click()</scr\" + \"ipt>\"); document.body.appendChild(f); return true;",
         false},
        {"a redirect chain to the login page",
         "location.href = 'https://cad.quorvanta.app/chain-login'; return true;", false},
        {"an upper-case host and a fragment",
         "location.href = 'https://CAD.Quorvanta.app/auth/login#next'; return true;", false},
        {"a frame's top.location to the signed-out page",
         "const f = document.createElement('iframe'); f.src = 'https://cad.quorvanta.app/html#' +"
         "encodeURIComponent(\"<script>top.location = "
         "'https://cad.quorvanta.app/desktop/signed-out?reason=revoked'</scr\" + \"ipt>\");"
         "document.body.appendChild(f); return true;",
         true},
        {"a redirect to the signed-out page",
         "location.href = 'https://cad.quorvanta.app/hop-signed-out'; return true;", true},
    };
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.name);
        if (index > 0) {
            ASSERT_NO_FATAL_FAILURE(restart());
        }
        e2e->standin().script("GET", "/html", k_html_from_fragment);
        e2e->standin().script("GET", "/chain-login",
                              {302, {{"Location", "https://cad.quorvanta.app/chain-login2"}}, ""});
        e2e->standin().script("GET", "/chain-login2",
                              {302, {{"Location", "https://cad.quorvanta.app/auth/login"}}, ""});
        e2e->standin().script(
            "GET", "/hop-signed-out",
            {302,
             {{"Location", "https://cad.quorvanta.app/desktop/signed-out?reason=revoked"}},
             ""});
        ASSERT_NO_FATAL_FAILURE(start_on_session_page("<!doctype html><title>Board</title>"));
        ASSERT_TRUE(program->execute(row.script));
        if (row.signs_out) {
            EXPECT_TRUE(wait_until(
                [&] {
                    const auto key = app::read_device_key(*store);
                    return key && !key->has_value();
                },
                20s));
            EXPECT_TRUE(program->wait_for(showing("sign_in")));
        } else {
            EXPECT_TRUE(wait_until([&] { return session_requests() == 2; }, 20s))
                << requests_seen();
            EXPECT_TRUE(wait_for_url(k_session_page));
        }
        EXPECT_TRUE(e2e->browser_opened().empty());
        for (const auto& request : e2e->standin().requests()) {
            EXPECT_NE(request.path, "/auth/login") << requests_seen();
            EXPECT_NE(request.path, "/desktop/signed-out") << requests_seen();
        }
    }
}

// A middle click asks for a new window without a click event: it reaches the browser once.
// A Ctrl-click is a click the opener's page script takes, and a service page may not open
// anything through it, so that link opens nowhere.
TEST_F(WebSecurity, AMiddleClickedLinkReachesTheBrowserOnceAndACtrlClickedOneNowhere) {
    ASSERT_NO_FATAL_FAILURE(start_on_session_page(
        "<title>Board</title><a id=held href='https://example.com/held'>held</a><br>"
        "<a id=middle href='https://example.com/middle'>middle</a>"));
    const auto click = [&](const std::string& id, int button, bool ctrl) {
        const auto link = program->find("#" + id);
        ASSERT_TRUE(link) << link.error();
        json keys = json::array();
        if (ctrl) {
            keys.push_back({{"type", "keyDown"}, {"value", "\uE009"}});
        }
        json pointer = json::array({
            {{"type", "pointerMove"}, {"origin", *link}, {"x", 0}, {"y", 0}},
            {{"type", "pointerDown"}, {"button", button}},
            {{"type", "pointerUp"}, {"button", button}},
        });
        json actions = json::array({{{"type", "pointer"},
                                     {"id", "mouse"},
                                     {"parameters", {{"pointerType", "mouse"}}},
                                     {"actions", pointer}}});
        if (ctrl) {
            keys.push_back({{"type", "pause"}, {"duration", 0}});
            keys.push_back({{"type", "pause"}, {"duration", 0}});
            keys.push_back({{"type", "keyUp"}, {"value", "\uE009"}});
            actions.push_back({{"type", "key"}, {"id", "keyboard"}, {"actions", keys}});
        }
        const auto done = program->command("POST", "/actions", {{"actions", actions}});
        ASSERT_TRUE(done) << done.error();
    };
    ASSERT_NO_FATAL_FAILURE(click("held", 0, true));
    ASSERT_NO_FATAL_FAILURE(click("middle", 1, false));
    ASSERT_TRUE(wait_for_browser(1));
    EXPECT_EQ(e2e->browser_opened(), std::vector<std::string>{"https://example.com/middle"});
    EXPECT_EQ(program->current_url().value_or(""), k_session_page);
}

// A mail or phone address that the window is sent to goes to its program; one that a frame
// is sent to opens nothing. The page stays either way.
TEST_F(WebSecurity, AMailOrPhoneAddressOfTheWindowGoesToItsProgram) {
    // The fake browser takes these schemes too.
    const std::filesystem::path root = e2e->config_folder().parent_path().parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(root / "data" / "applications")) {
        std::string text = test_support::read_text_file(entry.path());
        const std::string types = "MimeType=x-scheme-handler/http;x-scheme-handler/https;";
        if (const std::size_t at = text.find(types); at != std::string::npos) {
            text.replace(at, types.size(), types + "x-scheme-handler/mailto;x-scheme-handler/tel;");
            std::ofstream(entry.path()) << text;
        }
    }
    {
        std::ofstream list(root / "config" / "mimeapps.list", std::ios::app);
        list << "x-scheme-handler/mailto=quorvanta-e2e-browser.desktop\n"
                "x-scheme-handler/tel=quorvanta-e2e-browser.desktop\n";
    }
    e2e->standin().script("GET", "/html", k_html_from_fragment);
    ASSERT_NO_FATAL_FAILURE(start_on_session_page(
        "<!doctype html><title>Board</title><script>window.__page = 'board';</script>"));
    struct Route {
        const char* name;
        std::string script;
        std::string opened;  // what the browser record gains, if anything
    };
    const std::vector<Route> routes = {
        {"location.href to mail", "location.href = 'mailto:ops@example.com'; return true;",
         "mailto:ops@example.com"},
        {"a link to a phone number",
         "const a = document.createElement('a'); a.href = 'tel:+15550100';"
         "document.body.appendChild(a); a.click(); return true;",
         "tel:+15550100"},
        {"a frame's link with target _top to mail",
         "const f = document.createElement('iframe'); f.src = 'https://cad.quorvanta.app/html#' +"
         "encodeURIComponent(\"<a id=a target=_top href='mailto:top@example.com'>x</a>"
         "<script>a.click()</scr\" + \"ipt>\"); document.body.appendChild(f); return true;",
         "mailto:top@example.com"},
        {"a frame sent to mail",
         "const f = document.createElement('iframe'); f.src = 'mailto:frame@example.com';"
         "document.body.appendChild(f); return true;",
         ""},
    };
    std::vector<std::string> expected;
    for (std::size_t index = 0; index < routes.size(); ++index) {
        const Route& route = routes[index];
        SCOPED_TRACE(route.name);
        ASSERT_TRUE(program->execute(route.script));
        if (!route.opened.empty()) {
            expected.push_back(route.opened);
        } else {
            // A load of the window afterwards: once its address is there, the route's would
            // be too.
            const std::string marker = "https://example.com/after-" + std::to_string(index);
            ASSERT_TRUE(program->execute("location.href = arguments[0]; return true;", {marker}));
            expected.push_back(marker);
        }
        ASSERT_NO_FATAL_FAILURE(expect_opened_and_board_kept(expected));
    }
}

// History moves a frame back and forth and the window reloads over a refused load: the
// frame's loads act on nothing and the refused address is not asked for again.
TEST_F(WebSecurity, HistoryAndReloadOverFramedAndRefusedLoadsActOnlyForTheWindow) {
    const std::string signed_out = "https://cad.quorvanta.app/desktop/signed-out?reason=revoked";
    for (const char* path : {"/embed", "/desktop/signed-out"}) {
        e2e->standin().script("GET", path, telling_frame("top"));
    }
    ASSERT_NO_FATAL_FAILURE(start_on_session_page(
        "<!doctype html><title>Board</title><script>window.shown = [];"
        "addEventListener('message', (e) => window.shown.push(String(e.data)));</script>"
        "<iframe id=f src='https://embed.example.net/embed'></iframe>"));
    const auto shown = [&](std::size_t count) {
        return program->wait_for(
            "return window.shown && window.shown.length >= " + std::to_string(count) + ";");
    };
    ASSERT_TRUE(shown(1));
    const std::string refused = "https://embed.example.net/refused";
    ASSERT_TRUE(program->execute("location.href = arguments[0]; return true;", {refused}));
    ASSERT_TRUE(wait_for_browser(1));
    ASSERT_TRUE(program->execute("f.contentWindow.location.href = arguments[0]; return true;",
                                 {signed_out}));
    ASSERT_TRUE(shown(2));
    ASSERT_TRUE(program->execute("history.back(); return true;"));
    ASSERT_TRUE(shown(3));
    ASSERT_TRUE(program->execute("history.forward(); return true;"));
    ASSERT_TRUE(shown(4));
    EXPECT_EQ(program->execute("return window.shown;").value_or(json()),
              json::array({"shown https://embed.example.net/embed", "shown " + signed_out,
                           "shown https://embed.example.net/embed", "shown " + signed_out}));
    ASSERT_TRUE(program->execute("window.__before = true; location.reload(); return true;"));
    ASSERT_TRUE(program->wait_for("return !window.__before && window.shown.length == 1;"));
    EXPECT_EQ(program->current_url().value_or(""), k_session_page);

    const std::string marker = "https://example.com/after-history";
    ASSERT_TRUE(program->execute("location.href = arguments[0]; return true;", {marker}));
    ASSERT_TRUE(wait_for_browser(2));
    EXPECT_EQ(e2e->browser_opened(), (std::vector<std::string>{refused, marker}));
    for (const auto& request : e2e->standin().requests()) {
        EXPECT_NE(request.path, "/refused");
    }
    expect_session_kept();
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
