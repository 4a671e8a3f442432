// The built-in main page in the real program, driven through WebDriver: each screen as
// the service's answers bring it, the buttons while their command runs, the copy-link
// fallback.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <quorvanta/test_support/time_factor.hpp>

#include "program_test.hpp"

namespace quorvanta::test_support {
namespace {

using nlohmann::json;

class MainPage : public ProgramTest {
  protected:
    std::string text_of(const std::string& css) {
        const auto text = program->execute(
            "return document.querySelector(arguments[0]).textContent;", json::array({css}));
        return text && text->is_string() ? text->get<std::string>() : std::string("<none>");
    }
    // Records each change of the `disabled` state of the button matched by `css`: true
    // when it became disabled, false when it became enabled.
    void watch_disabled(const std::string& css) {
        ASSERT_TRUE(program->execute(
            "const b = document.querySelector(arguments[0]); window.__disabled = [];"
            "new MutationObserver((records) => records.forEach((r) =>"
            "  window.__disabled.push(r.oldValue === null)))"
            "  .observe(b, {attributes: true, attributeOldValue: true,"
            "               attributeFilter: ['disabled']});"
            "return true;",
            json::array({css})));
    }
    json disabled_changes() {
        return program->execute("return window.__disabled;").value_or(json());
    }
};

constexpr const char* k_session_page = "https://cad.quorvanta.app/dispatch";

// Offline, error and loading as the session request fails, fails otherwise, and is slow;
// the Retry button is disabled while its command runs and the screen events that arrive
// meanwhile win over nothing stale.
TEST_F(MainPage, DrawsEachScreenAsTheSessionRequestGoes) {
    ASSERT_TRUE(app::store_device_key(*store, "page-key"));
    e2e->standin().script("GET", "/dispatch",
                          {200, {{"Content-Type", "text/html"}}, "<title>Board</title>"});
    // The program's limits, and the slow answer's delay at half of them, scale with the run.
    const std::string limit = std::to_string(scaled(3000ms).count());
    StandinReply slow = StandinReply::json(200, json{{"url", k_session_page}}.dump());
    slow.delay = scaled(1500ms);
    StandinReply silent;
    silent.behaviour = StandinBehaviour::NeverAnswer;
    e2e->standin().script_sequence("POST", "/api/desktop/session",
                                   {silent, StandinReply::json(500, "{}"), slow});
    ASSERT_NO_FATAL_FAILURE(
        start_program({{"QUORVANTA_TEST_HTTP_TIMEOUTS_MS", limit + "," + limit}}));

    ASSERT_TRUE(program->wait_for(showing("offline"), 30s));
    screenshot("offline");
    ASSERT_NO_FATAL_FAILURE(watch_disabled("[data-screen=offline] [data-action=retry]"));
    ASSERT_TRUE(program->click("[data-screen=offline] [data-action=retry]"));
    ASSERT_TRUE(program->wait_for(showing("error"), 30s));
    EXPECT_EQ(text_of("[data-error-message]"),
              "Quorvanta could not open your session. Try again in a moment.");
    EXPECT_EQ(disabled_changes(), json::array({true, false}));
    screenshot("error");

    ASSERT_TRUE(program->click("[data-screen=error] [data-action=retry]"));
    ASSERT_TRUE(program->wait_for(showing("loading"), 10s));
    screenshot("loading");
    ASSERT_TRUE(wait_for_url(k_session_page));
    // The view shows the address before the page's request has reached the stand-in.
    EXPECT_TRUE(wait_until([&] { return e2e->standin().requests().size() >= 4; }));
    EXPECT_EQ(e2e->standin().requests().size(), 4u);  // three session requests and the page
}

// Test builds say when the start page has first painted: one line, flushed while the
// program runs, in milliseconds since the process started (within the time the test saw
// pass from before the start to the line).
TEST_F(MainPage, SaysOnceWhenTheStartPageHasFirstPainted) {
    const auto before_start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(start_program());
    const auto log = e2e->output() / "program.log";
    std::vector<long long> figures;
    ASSERT_TRUE(wait_until(
        [&] {
            figures = first_paint_figures(read_text_file(log));
            return !figures.empty();
        },
        30s))
        << read_text_file(log);
    const auto seen_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - before_start)
                             .count();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_GT(figures.front(), 0);
    // The kernel counts a process's start in clock ticks (10 ms).
    EXPECT_LE(figures.front(), seen_ms + 10);

    // A page loaded again paints again, and says nothing.
    ASSERT_TRUE(program->wait_for(showing("sign_in"), 20s));
    ASSERT_TRUE(program->execute("window.__before_reload = true; location.reload(); return true;"));
    ASSERT_TRUE(program->wait_for(
        "return !window.__before_reload && document.readyState === 'complete';", 20s));
    ASSERT_TRUE(program->wait_for(k_three_frames_drawn, 10s));
    EXPECT_EQ(first_paint_figures(read_text_file(log)).size(), 1u) << read_text_file(log);
}

// A refused key shows the sign-in screen with the service's reason and forgets the key.
TEST_F(MainPage, ARevokedKeyShowsTheSignInScreenWithItsReason) {
    ASSERT_TRUE(app::store_device_key(*store, "revoked-key"));
    e2e->standin().script("POST", "/api/desktop/session",
                          StandinReply::json(401, R"({"error":"revoked"})"));
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(program->wait_for(showing("sign_in")));
    EXPECT_EQ(text_of("[data-signin-message]"), "This computer was signed out from your profile.");
    screenshot("revoked");
    const auto key = app::read_device_key(*store);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->has_value());
}

// Copy link: the real clipboard when the engine grants it, the selectable link field
// when it does not.
TEST_F(MainPage, CopyLinkUsesTheClipboardOrShowsTheLink) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(program->wait_for(showing("sign_in")));
    ASSERT_TRUE(program->click("[data-action=start]"));
    ASSERT_TRUE(program->wait_for(showing("waiting")));
    ASSERT_TRUE(wait_until([&] { return !e2e->browser_opened().empty(); }, 10s));
    const std::string authorize = e2e->browser_opened().front();

    ASSERT_TRUE(program->click("[data-action=copy]"));
    ASSERT_TRUE(program->wait_for("return !document.querySelector('[data-copy-status]').hidden;"));
    const std::string status = text_of("[data-copy-status]");
    if (status == "Link copied. Paste it into your browser.") {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(std::string(copied), authorize);
        g_free(copied);
    } else {
        EXPECT_EQ(status, "Copy this link into your browser.");
    }

    // Without a clipboard the link is shown, selected, for copying by hand.
    ASSERT_TRUE(program->execute(
        "navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));"
        "document.querySelector('[data-copy-status]').hidden = true; return true;"));
    ASSERT_TRUE(program->click("[data-action=copy]"));
    ASSERT_TRUE(program->wait_for("return !document.querySelector('[data-link-field]').hidden;"));
    EXPECT_EQ(text_of("[data-copy-status]"), "Copy this link into your browser.");
    const auto field = program->execute(
        "const f = document.querySelector('[data-link-field]');"
        "return [f.value, document.activeElement === f, f.selectionStart, f.selectionEnd];");
    ASSERT_TRUE(field) << field.error();
    EXPECT_EQ(*field, json::array({authorize, true, 0, authorize.size()}));
    screenshot("copy-link");
}

TEST_F(MainPage, CancelReturnsToTheSignInScreen) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(program->wait_for(showing("sign_in")));
    ASSERT_TRUE(program->click("[data-action=start]"));
    ASSERT_TRUE(program->wait_for(showing("waiting")));
    ASSERT_TRUE(program->click("[data-action=cancel]"));
    ASSERT_TRUE(program->wait_for(showing("sign_in")));
}

}  // namespace
}  // namespace quorvanta::test_support
