// The "Hotkeys and alerts" window of the real program: opened from the menu (one window,
// brought forward again), its page filled from the real host and service, the host's
// check, the test alert and the navigation guard, real key events into key capture
// (WebDriver key actions and X key presses), and the real save writing hotkeys.json and
// registering the new hotkeys at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "signed_in_e2e.hpp"

namespace quorvanta::test_support {
namespace {

using nlohmann::json;

// WebDriver's key values (WebDriver, "Keyboard actions").
constexpr const char* k_control = "\xEE\x80\x89";    // U+E009
constexpr const char* k_alt = "\xEE\x80\x8A";        // U+E00A
constexpr const char* k_shift = "\xEE\x80\x88";      // U+E008
constexpr const char* k_escape = "\xEE\x80\x8C";     // U+E00C
constexpr const char* k_backspace = "\xEE\x80\x83";  // U+E003
constexpr const char* k_tab = "\xEE\x80\x84";        // U+E004
constexpr const char* k_numpad7 = "\xEE\x80\xA1";    // U+E021
constexpr const char* k_arrow_up = "\xEE\x80\x93";   // U+E013

constexpr int k_settings_item = 2;
// The F13 key of the X server's evdev keyboard map (<FK13>).
constexpr int k_f13_keycode = 191;

const char* const k_cad = R"({
  "community": {"slug": "lspd", "name": "Los Santos PD"},
  "unit": {"kind": "police", "callsign": "1-ADAM-12"},
  "statuses": {
    "police": [{"id": "st-108", "code": "10-8", "label": "In service"},
               {"id": "st-97", "code": "10-97", "label": "On scene"}],
    "fire": [{"id": "st-fire", "code": "F1", "label": "Available"}]
  }
})";

class SettingsWindow : public SignedIn {
  protected:
    void SetUp() override {
        SignedIn::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        e2e->standin().script("GET", "/api/desktop/cad", StandinReply::json(200, k_cad));
        write_config("community.json", R"({"community":"lspd"})");
        write_config("hotkeys.json", R"({"panic":"Ctrl+Alt+P","panic_double_press":true,
            "focus":null,"statuses":{"lspd":[{"status_id":"st-gone","combo":"Ctrl+Alt+1"}],
            "other":[{"status_id":"x","combo":"Ctrl+Alt+2"}]}})");
    }

    // Presses the keys together, as one chord, then lets them go in reverse order.
    base::Result<nlohmann::json, std::string> chord(const std::vector<std::string>& keys) {
        json actions = json::array();
        for (const auto& key : keys) {
            actions.push_back({{"type", "keyDown"}, {"value", key}});
        }
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            actions.push_back({{"type", "keyUp"}, {"value", *key}});
        }
        json body{{"actions",
                   json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}};
        return program->command("POST", "/actions", body);
    }
    std::string value_of(const std::string& css) {
        auto value = program->execute("return document.querySelector(arguments[0]).value;",
                                      json::array({css}));
        return value && value->is_string() ? value->get<std::string>() : "<none>";
    }
    bool focused(const std::string& css) {
        auto answer = program->execute(
            "return document.activeElement === document.querySelector(arguments[0]);",
            json::array({css}));
        return answer && *answer == true;
    }
    std::string result_text() {
        auto text = program->execute(
            "const r = document.querySelector('[data-result]');"
            "return r.hidden ? '' : r.innerText.trim();");
        return text && text->is_string() ? text->get<std::string>() : "<none>";
    }
    // Opens the window from the menu and switches the session to its page.
    void open_settings() {
        ASSERT_TRUE(press_in_main_window(menu_keys()));
        ASSERT_TRUE(wait_until([&] { return settings_window().has_value(); }, 10s));
        std::vector<std::string> handles;
        ASSERT_TRUE(wait_until(
            [&] {
                handles = program->window_handles().value_or(std::vector<std::string>{});
                return handles.size() == 2;
            },
            10s));
        auto main = program->command("GET", "/window");
        ASSERT_TRUE(main) << main.error();
        main_handle = main->get<std::string>();
        for (const auto& handle : handles) {
            if (handle != main_handle) {
                settings_handle = handle;
            }
        }
        ASSERT_TRUE(program->switch_to_window(settings_handle));
        ASSERT_TRUE(
            program->wait_for("return document.querySelector('[data-context]').textContent === "
                              "'Los Santos PD: on duty as 1-ADAM-12.';"));
    }
    // Whether no X client grabs `keys` (xdotool's spelling), asked of the X server.
    static bool combination_free(const std::string& keys) {
        const char* client = std::getenv("QUORVANTA_E2E_X_CLIENT");
        return client != nullptr && run_command({client, "free", keys}).has_value();
    }
    // Asks the window to close, as a window manager's close button does.
    static bool close_x_window(const std::string& window) {
        const char* client = std::getenv("QUORVANTA_E2E_X_CLIENT");
        return client != nullptr && run_command({client, "close", window}).has_value();
    }
    static std::vector<std::string> menu_keys() {
        std::vector<std::string> keys{"F10"};
        for (int i = 0; i < k_settings_item; ++i) {
            keys.emplace_back("Right");
        }
        keys.emplace_back("Return");
        return keys;
    }

    std::string main_handle;
    std::string settings_handle;
};

TEST_F(SettingsWindow, TheMenuOpensOneWindowWhosePageWorksWithTheHost) {
    ASSERT_NO_FATAL_FAILURE(start_on_community_page());
    ASSERT_NO_FATAL_FAILURE(open_settings());
    const auto window = settings_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(program->title().value_or(""), "Hotkeys and alerts");
    // Of the built-in pages the process shows, only the first to paint says so.
    ASSERT_TRUE(program->wait_for(k_three_frames_drawn, 10s));
    EXPECT_EQ(first_paint_figures(read_text_file(e2e->output() / "program.log")).size(), 1u);

    ASSERT_TRUE(press_in_main_window(menu_keys()));
    EXPECT_TRUE(wait_until([&] { return focused_x_window() == *window; }, 10s));
    EXPECT_EQ(program->window_handles().value_or(std::vector<std::string>{}).size(), 2u);
    EXPECT_EQ(settings_window(), window);

    // The page reads its view from the host: a saved status the community no longer
    // offers, then the statuses of the unit's kind only.
    const auto options = program->execute(
        "return Array.from(document.querySelectorAll('[data-status-list] select option'))"
        ".map(o => o.value + '=' + o.textContent);");
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(*options, json::array({"st-gone=Status no longer available", "st-108=10-8 In service",
                                     "st-97=10-97 On scene"}));
    const auto requests = requests_to("GET", "/api/desktop/cad");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "community=lspd");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + k_device_key);

    // The host's check refuses a combination used twice and leaves the file as it was.
    const std::string before = read_config("hotkeys.json");
    ASSERT_TRUE(program->click("[data-combo=focus]"));
    ASSERT_TRUE(chord({k_control, k_alt, "1"}));
    ASSERT_TRUE(program->click("[data-save]"));
    EXPECT_TRUE(wait_until([&] { return result_text() == "Ctrl+Alt+1 is used twice."; }, 10s))
        << result_text();
    EXPECT_EQ(read_config("hotkeys.json"), before);

    // Cleared again, the save keeps the status the community no longer offers.
    ASSERT_TRUE(program->click("[data-combo=focus]"));
    ASSERT_TRUE(chord({k_backspace}));
    ASSERT_TRUE(program->click("[data-save]"));
    EXPECT_TRUE(wait_until([&] { return result_text() == "Saved. Your hotkeys are active."; }, 10s))
        << result_text();
    const json file = json::parse(read_config("hotkeys.json"), nullptr, false);
    ASSERT_TRUE(file.is_object()) << read_config("hotkeys.json");
    EXPECT_TRUE(file["focus"].is_null());
    EXPECT_EQ(file["statuses"]["lspd"],
              json::parse(R"([{"status_id":"st-gone","combo":"Ctrl+Alt+1"}])"));

    // The window stays on the program's own pages and opens no other window or browser.
    const auto page = program->current_url();
    ASSERT_TRUE(page) << page.error();
    const std::size_t loads = requests_to("GET", "/c/lspd/dispatch").size();
    ASSERT_TRUE(program->execute(
        "window.open('https://cad.quorvanta.app/c/lspd/dispatch');"
        "setTimeout(() => { location.href = 'https://cad.quorvanta.app/c/lspd/dispatch'; }, 0);"
        "return true;"));
    // "Send a test alert" shows the sample notification. The page asks for it after the
    // new window and the navigation above, so once it shows, the host has decided both.
    ASSERT_TRUE(program->click("[data-test]"));
    ASSERT_TRUE(wait_until([&] { return !notifications_titled("Test alert").empty(); }, 10s));
    EXPECT_EQ(notifications_titled("Test alert").front().value("body", ""),
              "This is how Quorvanta alerts look while another window is in front.");
    EXPECT_EQ(program->current_url().value_or(""), *page);
    EXPECT_EQ(program->window_handles().value_or(std::vector<std::string>{}).size(), 2u);
    EXPECT_TRUE(e2e->browser_opened().empty());
    EXPECT_EQ(requests_to("GET", "/c/lspd/dispatch").size(), loads);
}

TEST_F(SettingsWindow, RealKeysAreCapturedAndTheSaveAppliesAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start_on_community_page());
    ASSERT_NO_FATAL_FAILURE(open_settings());
    const auto window = settings_window();
    ASSERT_TRUE(window);

    // Key actions through the web engine's own event path.
    ASSERT_TRUE(program->click("[data-combo=panic]"));
    ASSERT_TRUE(chord({k_control, k_alt, k_numpad7}));
    EXPECT_EQ(value_of("[data-combo=panic]"), "Ctrl+Alt+Num7");
    struct Case {
        std::vector<std::string> keys;
        const char* what;
    };
    for (const Case& unchanged : std::vector<Case>{{{k_control}, "Ctrl alone"},
                                                   {{k_control, k_alt, k_shift}, "modifiers"},
                                                   {{k_arrow_up}, "an arrow"},
                                                   {{" "}, "space"}}) {
        ASSERT_TRUE(chord(unchanged.keys));
        EXPECT_EQ(value_of("[data-combo=panic]"), "Ctrl+Alt+Num7") << unchanged.what;
    }
    ASSERT_TRUE(chord({k_escape}));
    EXPECT_EQ(value_of("[data-combo=panic]"), "Ctrl+Alt+Num7");
    EXPECT_FALSE(focused("[data-combo=panic]"));

    // X key presses into the focused window: F13 alone, Tab moves on, Backspace clears.
    ASSERT_TRUE(program->click("[data-combo=focus]"));
    ASSERT_TRUE(focus_x_window(*window));
    // The F13 key by its key code: the server's keyboard map gives it another symbol.
    ASSERT_TRUE(press(std::to_string(k_f13_keycode)));
    EXPECT_TRUE(wait_until([&] { return value_of("[data-combo=focus]") == "F13"; }, 5s))
        << value_of("[data-combo=focus]");
    ASSERT_TRUE(press("Tab"));
    EXPECT_TRUE(wait_until([&] { return !focused("[data-combo=focus]"); }, 5s));
    EXPECT_EQ(value_of("[data-combo=focus]"), "F13");
    ASSERT_TRUE(program->click(".status-row .combo"));
    ASSERT_TRUE(press("BackSpace"));
    EXPECT_TRUE(wait_until([&] { return value_of(".status-row .combo").empty(); }, 5s));
    ASSERT_TRUE(chord({k_control, k_shift, "8"}));
    EXPECT_EQ(value_of(".status-row .combo"), "Ctrl+Shift+8");
    ASSERT_TRUE(program->execute(
        "const s = document.querySelector('.status-row select'); s.value = 'st-97';"
        "s.dispatchEvent(new Event('change')); return true;"));
    ASSERT_TRUE(program->click("[data-double]"));

    ASSERT_TRUE(program->click("[data-save]"));
    ASSERT_TRUE(program->wait_for("return !document.querySelector('[data-result]').hidden;"));
    EXPECT_EQ(result_text(), "Saved. Your hotkeys are active.");
    // Under the driver the window's picture can lag far behind its page until it has the
    // focus: give it the focus and wait for fresh frames.
    ASSERT_TRUE(focus_x_window(*window));
    ASSERT_TRUE(program->execute("window.__frames = undefined; return true;"));
    ASSERT_TRUE(program->wait_for(k_three_frames_drawn, 10s));
    auto saved = program->save_screenshot(e2e->output() / "settings-window.png");
    EXPECT_TRUE(saved) << saved.error();

    const json file = json::parse(read_config("hotkeys.json"), nullptr, false);
    ASSERT_TRUE(file.is_object()) << read_config("hotkeys.json");
    EXPECT_EQ(file["panic"], "Ctrl+Alt+Num7");
    EXPECT_EQ(file["panic_double_press"], false);
    EXPECT_EQ(file["focus"], "F13");
    EXPECT_EQ(file["statuses"]["lspd"],
              json::parse(R"([{"status_id":"st-97","combo":"Ctrl+Shift+8"}])"));
    EXPECT_EQ(file["statuses"]["other"],
              json::parse(R"([{"status_id":"x","combo":"Ctrl+Alt+2"}])"));

    // The new hotkeys work without a restart, the old one no longer does.
    ASSERT_TRUE(press("ctrl+alt+p"));
    ASSERT_TRUE(press("ctrl+alt+KP_7"));
    ASSERT_TRUE(
        wait_until([&] { return !requests_to("POST", "/api/desktop/action").empty(); }, 10s));
    ASSERT_TRUE(press("ctrl+shift+8"));
    ASSERT_TRUE(
        wait_until([&] { return requests_to("POST", "/api/desktop/action").size() == 2; }, 10s));
    const auto actions = requests_to("POST", "/api/desktop/action");
    EXPECT_EQ(actions[0].body, R"({"action":"panic","community":"lspd","status_id":null})");
    EXPECT_EQ(actions[1].body, R"({"action":"status","community":"lspd","status_id":"st-97"})");
    EXPECT_TRUE(notifications_titled("Panic").size() == 1 &&
                notifications_titled("Panic")[0].value("body", "") == "Unit updated.");
    // F13 alone brings the main window to the front.
    ASSERT_TRUE(focus_x_window(*window));
    ASSERT_TRUE(press(std::to_string(k_f13_keycode)));
    const auto main = main_window();
    ASSERT_TRUE(main);
    EXPECT_TRUE(wait_until([&] { return focused_x_window() == *main; }, 10s))
        << "focused: " << focused_x_window().value_or("none") << ", main: " << *main;

    // A combination another program holds is saved, and named in the result.
    auto holder = start_x_client({"grab", "ctrl+alt+g"}, e2e->output() / "x-client.log");
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(program->click("[data-combo=focus]"));
    ASSERT_TRUE(chord({k_control, k_alt, "g"}));
    EXPECT_EQ(value_of("[data-combo=focus]"), "Ctrl+Alt+G");
    ASSERT_TRUE(program->click("[data-save]"));
    EXPECT_TRUE(wait_until(
        [&] {
            return result_text() ==
                   "Ctrl+Alt+G is already used by another program. Choose a different combination.";
        },
        10s))
        << result_text();
    EXPECT_EQ(json::parse(read_config("hotkeys.json"), nullptr, false).value("focus", ""),
              "Ctrl+Alt+G");
}

// A registered status combination pressed into a capture box is captured and sends
// nothing; with another program in front, or once the window is closed, it acts again.
TEST_F(SettingsWindow, ARegisteredCombinationPressedIntoACaptureBoxIsOnlyCaptured) {
    start_on_community_page();
    ASSERT_TRUE(wait_until([] { return !combination_free("ctrl+alt+1"); }, 15s))
        << "the community's status key was never registered";
    open_settings();
    const auto window = settings_window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(focus_x_window(*window));
    ASSERT_TRUE(program->click("[data-combo=focus]"));
    ASSERT_TRUE(wait_until([] { return combination_free("ctrl+alt+1"); }, 10s))
        << "the combination stays grabbed while the box waits for keys";
    ASSERT_TRUE(press("ctrl+alt+1"));
    EXPECT_TRUE(wait_until([&] { return value_of("[data-combo=focus]") == "Ctrl+Alt+1"; }, 5s))
        << value_of("[data-combo=focus]");

    {
        auto other = start_x_client({"window"}, e2e->output() / "other-window.log");
        ASSERT_TRUE(other) << other.error();
        ASSERT_TRUE(wait_until([] { return !combination_free("ctrl+alt+1"); }, 10s))
            << "the program did not take the combination back behind another program";
        ASSERT_TRUE(press("ctrl+alt+1"));
        ASSERT_TRUE(
            wait_until([&] { return !requests_to("POST", "/api/desktop/action").empty(); }, 10s));
        // A request of the press into the box would have come before this one.
        const auto sent = requests_to("POST", "/api/desktop/action");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, R"({"action":"status","community":"lspd","status_id":"st-gone"})");
    }

    // Waiting for keys again, the window is closed: the combination acts at once.
    ASSERT_TRUE(focus_x_window(*window));
    ASSERT_TRUE(wait_until([] { return combination_free("ctrl+alt+1"); }, 10s))
        << "back in front, the box does not wait for keys";
    ASSERT_TRUE(close_x_window(*window));
    ASSERT_TRUE(wait_until([&] { return !settings_window().has_value(); }, 10s));
    ASSERT_TRUE(program->switch_to_window(main_handle));
    ASSERT_TRUE(wait_until([] { return !combination_free("ctrl+alt+1"); }, 10s))
        << "the program did not take the combination back when the window closed";
    ASSERT_TRUE(press("ctrl+alt+1"));
    EXPECT_TRUE(
        wait_until([&] { return requests_to("POST", "/api/desktop/action").size() == 2; }, 10s));
    EXPECT_TRUE(wait_until([&] { return notifications_titled("Status").size() == 2; }, 10s));
}

}  // namespace
}  // namespace quorvanta::test_support
