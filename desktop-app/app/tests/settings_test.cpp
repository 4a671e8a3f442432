/*
 * Tests the settings view that the settings page reads, saving settings, and the settings window
 * with its commands. apply_cad_info turns the service's cad answer into a SettingsView.
 * get_settings combines the in-memory settings, the community file, the stored device key and a
 * GET of the cad path into one JSON reply. save_settings validates, writes hotkeys.json, applies
 * the settings and runs a registration pass whose conflicts come back in its reply. A capture,
 * started through capture_hotkeys or set_hotkey_capture, unregisters every shortcut until it ends
 * or the settings window closes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/signin.hpp>

#include "hotkeys_fixture.hpp"

namespace quorvanta::app {
namespace {

using test_support::StandinReply;
using testing::k_action_path;
using testing::RequestLog;
using testing::run_to_end;
using testing::service_standin;
using testing::shortcut;
using testing::shown;
using testing::SignedInApp;
using testing::TestApp;
using testing::three_kinds_of_hotkey;
using testing::write_file;

// The request log is filtered by this path to count the cad requests get_settings makes and to
// inspect their query and headers.
constexpr const char* k_cad_path = "/api/desktop/cad";

// --- the settings view

TEST(SettingsView, TheServicesAnswerBecomesStatusChoices) {
    using core::StatusOption;
    // Codes and labels include empty and blank strings to show how the choice text is built when
    // parts are missing.
    const std::vector<StatusOption> police{{"p1", "10-8", "In service"}, {"p2", "", "Busy"}};
    const std::vector<StatusOption> fire{{"f1", "F1", ""}, {"f2", " ", " "}};
    struct Case {
        const char* label;
        core::CadInfo info;
        std::optional<std::string> unit;
        std::vector<std::pair<std::string, std::string>> statuses;
    };
    // With no unit and two kinds, the code and label are joined by a space with blank parts
    // dropped, and the kind's name follows in parentheses. Fire choices come before police ones,
    // though police is listed first. With one kind the suffix is dropped, so f2 becomes "". A unit
    // keeps only its kind's statuses, unsuffixed. Its callsign becomes view.unit, "your unit"
    // stands in when the callsign is absent, and an empty callsign stays empty.
    const Case cases[] = {
        {"no unit, two kinds",
         {std::nullopt, std::nullopt, {{"police", police}, {"fire", fire}}},
         std::nullopt,
         {{"f1", "F1 (Fire / EMS)"},
          {"f2", " (Fire / EMS)"},
          {"p1", "10-8 In service (Police)"},
          {"p2", "Busy (Police)"}}},
        {"no unit, one kind",
         {std::nullopt, std::nullopt, {{"fire", fire}}},
         std::nullopt,
         {{"f1", "F1"}, {"f2", ""}}},
        {"police unit",
         {std::nullopt,
          core::UnitInfo{"police", "1-Adam-12"},
          {{"police", police}, {"fire", fire}}},
         "1-Adam-12",
         {{"p1", "10-8 In service"}, {"p2", "Busy"}}},
        {"unit kind without statuses",
         {std::nullopt, core::UnitInfo{"dispatch", std::nullopt}, {{"police", police}}},
         "your unit",
         {}},
        {"empty callsign", {std::nullopt, core::UnitInfo{"police", ""}, {}}, "", {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        SettingsView view;
        apply_cad_info(view, row.info);
        // Every row expects reachable to be true, since apply_cad_info is only given an answer the
        // service actually sent.
        EXPECT_TRUE(view.reachable);
        EXPECT_EQ(view.unit, row.unit);
        std::vector<std::pair<std::string, std::string>> statuses;
        for (const auto& choice : view.statuses) {
            statuses.emplace_back(choice.id, choice.text);
        }
        EXPECT_EQ(statuses, row.statuses);
    }
}

TEST(SettingsView, SignedOutNoCommunityUnreachableAndAnswered) {
    TestApp app;
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    app.hotkeys().settings.set(settings);
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    RequestLog log;

    // While signed out, get_settings sends no cad request and reports the service as unreachable,
    // even though a community is on file.
    auto view = run_to_end(app.runtime, get_settings(app.app()));
    EXPECT_EQ(view["signed_in"], false);
    EXPECT_EQ(view["reachable"], false);
    EXPECT_EQ(view["community"], "abc");
    EXPECT_EQ(view["settings"], core::settings_to_json(settings));  // memory, not the file
    EXPECT_TRUE(log.requests(k_cad_path).empty());

    // With a device key but no community there is still no request, since there is no slug to
    // query for.
    ASSERT_TRUE(store_device_key(app.app(), "key-1"));
    ASSERT_TRUE(write_community_file(app.app(), std::nullopt));
    view = run_to_end(app.runtime, get_settings(app.app()));
    EXPECT_EQ(view["signed_in"], true);
    EXPECT_EQ(view["community"], nullptr);
    EXPECT_TRUE(log.requests(k_cad_path).empty());

    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    // A 401 reply does not fail the call: the view is unreachable with a null unit and no
    // statuses. The full dump also fixes the order of the reply's members.
    service_standin().script("GET", k_cad_path, StandinReply::json(401, R"({"error":"revoked"})"));
    view = run_to_end(app.runtime, get_settings(app.app()));
    EXPECT_EQ(view.dump(), R"({"settings":)" + core::settings_to_compact_json(settings) +
                               R"(,"community":"abc","community_name":null,"signed_in":true,)"
                               R"("reachable":false,"unit":null,"statuses":[]})");

    service_standin().script(
        "GET", k_cad_path,
        StandinReply::json(200,
                           R"({"community":{"slug":"abc","name":"ABC RP"},)"
                           R"("unit":{"kind":"police","callsign":"1-A-12"},)"
                           R"("statuses":{"police":[{"id":"p1","code":"10-8","label":"On"}]}})"));
    view = run_to_end(app.runtime, get_settings(app.app()));
    EXPECT_EQ(view["community_name"], "ABC RP");
    EXPECT_EQ(view["unit"], "1-A-12");
    EXPECT_EQ(view["statuses"].dump(), R"([{"id":"p1","text":"10-8 On"}])");
    // Only the last two calls sent requests. The second of them carries the slug as its query and
    // the device key as a bearer token.
    const auto requests = log.requests(k_cad_path);
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].query, "community=abc");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer key-1");
}

// --- saving and the settings window

TEST(SaveSettings, ValidationErrorsSaveAndApplyNothing) {
    TestApp app;
    core::Settings settings;
    // Shift+A fails for lacking Ctrl or Alt, and ctrl+c fails as a combination other programs use.
    // Each message starts with its field's display name.
    settings.panic = "Shift+A";
    settings.focus = "ctrl+c";
    // The pass count is sampled so the test can prove no registration pass ran after the rejected
    // save.
    const std::size_t passes = app.shortcuts->unregister_all_count();

    auto result = run_to_end(app.runtime, save_settings(app.app(), settings));
    EXPECT_EQ(result.dump(),
              R"({"ok":false,"errors":["Panic: Hold Ctrl or Alt with that key, so it doesn't fire )"
              R"(while you type or play.","Bring to front: Ctrl+C is used by Windows and other )"
              R"(programs. Add Shift or Alt."]})");
    // A rejected save writes no file, leaves the in-memory settings at their defaults and runs no
    // pass.
    EXPECT_FALSE(std::filesystem::exists(app.config_folder() / "hotkeys.json"));
    EXPECT_EQ(app.hotkeys().settings.get(), core::Settings{});
    EXPECT_EQ(app.shortcuts->unregister_all_count(), passes);
}

TEST(SaveSettings, ASaveWithConflictsIsSavedAppliedAndReported) {
    TestApp app;
    ASSERT_TRUE(write_community_file(app.app(), "abc"));
    // Two combinations are held by another program before the save, so registering the panic key
    // and the first status key fails.
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+Digit1"));
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+KeyP"));
    core::Settings settings;
    settings.panic = "alt+ctrl+p";
    settings.focus = "Ctrl+Alt+F";
    // The input is untidy on purpose: lower case in reversed order, padding spaces, an entry with
    // no status id and one with no hotkey.
    settings.statuses["abc"] = {{"s1", " ctrl+alt+1 "}, {"", "Ctrl+Alt+5"}, {"s2", ""}};

    auto result = run_to_end(app.runtime, save_settings(app.app(), settings));
    // Conflicts make ok false, yet the settings are still saved and applied. The panic error comes
    // before the status error.
    EXPECT_EQ(result.dump(),
              R"({"ok":false,"errors":["Ctrl+Alt+P is already used by another program. )"
              R"(Choose a different combination.","Ctrl+Alt+1 is already used by another )"
              R"(program. Choose a different combination."]})");
    // Normalising writes Ctrl before Alt in title case, trims the spaces and drops the entry
    // without an id and the one without a hotkey. This form is what gets saved and applied.
    core::Settings normalised;
    normalised.panic = "Ctrl+Alt+P";
    normalised.focus = "Ctrl+Alt+F";
    normalised.statuses["abc"] = {{"s1", "Ctrl+Alt+1"}};
    EXPECT_EQ(read_settings_file(app.app()), normalised);
    EXPECT_EQ(app.hotkeys().settings.get(), normalised);
    // Only the free focus combination is registered. The registry uses platform key names such as
    // Control and KeyF, not the display form.
    EXPECT_EQ(app.shortcuts->registered(),
              (std::vector<platform::Shortcut>{shortcut("Control+Alt+KeyF")}));

    // The same settings with the combinations free: saved in full.
    app.shortcuts->release_by_other_program(shortcut("Control+Alt+Digit1"));
    app.shortcuts->release_by_other_program(shortcut("Control+Alt+KeyP"));
    // With both combinations released, saving the same settings registers the panic, focus and
    // status keys, three in all.
    result = run_to_end(app.runtime, save_settings(app.app(), normalised));
    EXPECT_EQ(result.dump(), R"({"ok":true,"errors":[]})");
    EXPECT_EQ(app.shortcuts->registered().size(), 3U);
}

// The conflicts of a save go back to the page alone, with no "Hotkeys" notification.
TEST(SaveSettings, ASavesConflictsAreRepliedNotNotified) {
    TestApp app;
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+KeyP"));
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    auto result = run_to_end(app.runtime, save_settings(app.app(), settings));
    EXPECT_EQ(result["ok"], false);
    // Draining the runtime lets any notification queued by the save run before shown() is checked.
    app.runtime.run_until_idle();
    EXPECT_TRUE(shown(app).empty());
}

TEST(SaveSettings, AFileThatCannotBeWrittenChangesNothing) {
    TestApp app;
    std::filesystem::remove_all(app.config_folder());
    // The same file-for-folder setup as in the settings file tests makes the write fail. A failed
    // write stops the save before the settings reach memory and yields one generic error.
    write_file(app.config_folder(), "x");
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    auto result = run_to_end(app.runtime, save_settings(app.app(), settings));
    EXPECT_EQ(result.dump(),
              R"({"ok":false,"errors":["The settings could not be saved on this computer."]})");
    EXPECT_EQ(app.hotkeys().settings.get(), core::Settings{});
    std::filesystem::remove(app.config_folder());
}

TEST(SettingsWindow, OneWindowOnTheProgramsOwnPages) {
    TestApp app;
    ASSERT_TRUE(open_settings_window(app.app()));
    // A second open reuses the window, so "settings" is built only once. The existing window
    // receives exactly an unminimize and a focus command.
    ASSERT_TRUE(open_settings_window(app.app()));
    const auto built = app.shell().built_windows();
    EXPECT_EQ(std::count(built.begin(), built.end(), "settings"), 1);
    const auto config = app.shell().window_config("settings");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->url, "settings.html");
    EXPECT_EQ(config->title, "Hotkeys and alerts - Quorvanta");
    EXPECT_EQ(config->width, 620);
    EXPECT_EQ(config->height, 780);
    EXPECT_EQ(config->min_width, 480);
    EXPECT_EQ(config->min_height, 520);
    EXPECT_EQ(app.shell().window_commands("settings"),
              (std::vector<platform::WindowMessage>{platform::window_message::Unminimize{},
                                                    platform::window_message::SetFocus{}}));

    // Only the app's own scheme and host may load in the window. The service site and an http
    // address on a similar host are refused.
    EXPECT_EQ(app.shell().page_navigates("settings", "quorvanta-app://localhost/settings.html"),
              true);
    EXPECT_EQ(app.shell().page_navigates("settings", "https://cad.quorvanta.app/desktop"), false);
    EXPECT_EQ(
        app.shell().page_navigates("settings", "http://quorvanta-app.localhost/settings.html"),
        false);
    // A new-window request is refused, and after draining the runtime nothing has been handed to
    // the opener.
    EXPECT_EQ(app.shell().page_requests_new_window("settings", "https://example.com/"), false);
    app.runtime.run_until_idle();
    EXPECT_TRUE(app.opener->opened().empty());

    // Closed, it is built anew.
    app.shell().close_window("settings");
    ASSERT_TRUE(open_settings_window(app.app()));
    // Once closed, the window is gone, and the next open builds it again, adding one build.
    EXPECT_EQ(app.shell().built_windows().size(), built.size() + 1);
}

TEST(SettingsWindow, ThePageReadsSavesAndTestsThroughItsCommands) {
    TestApp app;
    ASSERT_TRUE(open_settings_window(app.app()));

    // app.call goes through the dispatcher with "settings" as the calling window, so that window's
    // grants decide what may run.
    auto view = app.call("get_settings", nlohmann::json::object(), "settings");
    ASSERT_TRUE(view) << view.error();
    // The reply as the page receives it: members in the order of their records.
    EXPECT_EQ(view->dump(), R"({"settings":)" + core::settings_to_compact_json(core::Settings{}) +
                                R"(,"community":null,"community_name":null,"signed_in":false,)"
                                R"("reachable":false,"unit":null,"statuses":[]})");

    core::Settings settings;
    settings.panic = "ctrl+alt+p";
    // The settings travel as the parsed compact JSON object. The lower-case panic key is stored
    // normalised and registered.
    auto saved =
        app.call("save_settings",
                 {{"settings", nlohmann::json::parse(core::settings_to_compact_json(settings))}},
                 "settings");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->dump(), R"({"ok":true,"errors":[]})");
    EXPECT_EQ(read_settings_file(app.app()).panic, "Ctrl+Alt+P");
    EXPECT_EQ(app.shortcuts->registered(),
              (std::vector<platform::Shortcut>{shortcut("Control+Alt+KeyP")}));

    auto tested = app.call("test_alert", nlohmann::json::object(), "settings");
    ASSERT_TRUE(tested) << tested.error();
    // test_alert replies with JSON null rather than an object.
    EXPECT_EQ(*tested, nullptr);
}

// While the settings page captures, no combination is grabbed and a press on its way does
// nothing; its end, or the window closing, registers again. Only that window may ask.
TEST(SettingsWindow, CaptureReleasesEveryHotkeyUntilItEndsOrTheWindowCloses) {
    core::Settings settings = three_kinds_of_hotkey();
    settings.panic_double_press = false;
    SignedInApp signed_in(settings);
    TestApp& app = signed_in.app;
    service_standin().script("POST", k_action_path, StandinReply::json(200, "{}"));
    const auto all = app.shortcuts->registered();
    // three_kinds_of_hotkey yields five registered combinations here.
    ASSERT_EQ(all.size(), 5U);
    const platform::Shortcut status = shortcut("Control+Alt+Digit1");
    ASSERT_TRUE(open_settings_window(app.app()));
    RequestLog log;

    auto reply = app.call("capture_hotkeys", {{"active", true}}, "settings");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, nullptr);
    EXPECT_TRUE(app.shortcuts->registered().empty());
    // With nothing registered, press returns false, so the press never reaches the app.
    EXPECT_FALSE(app.shortcuts->press(status));
    // A save's pass during the capture reports as usual and leaves the keys free.
    settings.focus = "Ctrl+Alt+G";
    // The new focus combination is held elsewhere, so this save reports the conflict, but
    // registration stays empty while the capture lasts.
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+KeyG"));
    auto saved = run_to_end(app.runtime, save_settings(app.app(), settings));
    EXPECT_EQ(saved.dump(), R"({"ok":false,"errors":["Ctrl+Alt+G is already used by another )"
                            R"(program. Choose a different combination."]})");
    EXPECT_TRUE(app.shortcuts->registered().empty());

    reply = app.call("capture_hotkeys", {{"active", false}}, "settings");
    ASSERT_TRUE(reply) << reply.error();
    // Ending the capture registers four, one fewer than before, because the saved focus
    // combination Ctrl+Alt+G is still held by another program.
    EXPECT_EQ(app.shortcuts->registered().size(), 4U);
    ASSERT_TRUE(app.shortcuts->press(status));
    app.runtime.run_until_idle();
    EXPECT_EQ(log.requests(k_action_path).size(), 1U);

    // A press that arrives before the grabs are released does nothing.
    set_hotkey_capture(app.app(), true);
    ASSERT_TRUE(app.shortcuts->press(status));
    app.runtime.run_until_idle();
    EXPECT_EQ(log.requests(k_action_path).size(), 1U);
    EXPECT_TRUE(app.shortcuts->registered().empty());

    // Closing the settings window ends the capture, so the four combinations return and a press
    // acts again.
    app.shell().close_window("settings");
    app.runtime.run_until_idle();
    EXPECT_EQ(app.shortcuts->registered().size(), 4U);
    ASSERT_TRUE(app.shortcuts->press(status));
    app.runtime.run_until_idle();
    EXPECT_EQ(log.requests(k_action_path).size(), 2U);

    // The main window's page may not ask; an argument that is no boolean is refused.
    auto refused = app.call("capture_hotkeys", {{"active", true}}, "main");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Command capture_hotkeys not allowed by ACL");
    ASSERT_TRUE(open_settings_window(app.app()));
    EXPECT_FALSE(app.call("capture_hotkeys", {{"active", "yes"}}, "settings"));
    EXPECT_EQ(app.shortcuts->registered().size(), 4U);
}

// The page ends a capture on every blur of a combo box and of its window: each end
// registers again without a word. Taken combinations are told once at start-up and then
// only in the reply of the save that set them.
TEST(SettingsWindow, TheEndOfACaptureRegistersAgainSilently) {
    // The app is not started yet, so the settings file and the held combination are in place
    // before start-up's first pass.
    TestApp app(false);
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    ASSERT_TRUE(write_settings_file(app.app(), settings));
    app.shortcuts->hold_by_other_program(shortcut("Control+Alt+KeyP"));
    app.start();
    const std::vector<std::pair<std::string, std::string>> start_up{
        {"Hotkeys",
         "Ctrl+Alt+P is used by another program, so it does nothing. Change it in Hotkeys and "
         "alerts."}};
    // Start-up reports the held panic combination once, as a "Hotkeys" notification.
    ASSERT_EQ(shown(app), start_up);
    ASSERT_TRUE(open_settings_window(app.app()));
    // Draining after each call makes sure any re-registration and notification queued by the
    // capture has run before the checks.
    const auto capture = [&](bool active) {
        auto reply = app.call("capture_hotkeys", {{"active", active}}, "settings");
        ASSERT_TRUE(reply) << reply.error();
        app.runtime.run_until_idle();
    };

    // The panic box takes Ctrl+Alt+Q; the click on Save ends the capture, then saves.
    ASSERT_NO_FATAL_FAILURE(capture(true));
    ASSERT_NO_FATAL_FAILURE(capture(false));
    // Ending the capture registers nothing, because the only hotkey, Ctrl+Alt+P, is held by
    // another program.
    EXPECT_TRUE(app.shortcuts->registered().empty());
    settings.panic = "Ctrl+Alt+Q";
    EXPECT_EQ(run_to_end(app.runtime, save_settings(app.app(), settings)).dump(),
              R"({"ok":true,"errors":[]})");
    // The window loses the focus and gets it back.
    ASSERT_NO_FATAL_FAILURE(capture(true));
    ASSERT_NO_FATAL_FAILURE(capture(false));

    // The notifications are the same as at start-up: neither the ends of capture nor the save
    // added any.
    EXPECT_EQ(shown(app), start_up);
    EXPECT_EQ(app.shortcuts->registered(), std::vector{shortcut("Control+Alt+KeyQ")});
}

TEST(SettingsWindow, TestAlertShowsEvenWithTheMainWindowInFront) {
    TestApp app;
    app.shell().set_focused("main", true);
    // The main window has focus, yet the test alert is still shown.
    test_alert(app.app());
    app.runtime.run_until_idle();
    EXPECT_EQ(shown(app), (std::vector<std::pair<std::string, std::string>>{
                              {"Test alert",
                               "This is how Quorvanta alerts look while another window is in "
                               "front."}}));
}

}  // namespace
}  // namespace quorvanta::app
