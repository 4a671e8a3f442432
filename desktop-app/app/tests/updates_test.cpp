// Update checks and installs of the whole program on the in-memory backend, against a
// loopback update site, with signatures made by minisign at test time.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <quorvanta/app/updates.hpp>
#include <quorvanta/core/updates/update_texts.hpp>
#include <quorvanta/test_support/app/service_standin.hpp>
#include <quorvanta/test_support/app/test_app.hpp>
#include <quorvanta/test_support/minisign_tool.hpp>

namespace quorvanta::platform {
// gtest calls this PrintTo for an HttpLimits in a failed assertion, such as the EXPECT_EQ of the
// limits test, instead of dumping raw bytes. It must live in the type's own namespace so
// argument-dependent lookup finds it. A check's limits print as "connect 10000 ms, total 30000 ms,
// stall under 0 B/s for 0 ms".
void PrintTo(const HttpLimits& limits, std::ostream* out) {
    using std::chrono::milliseconds;
    // duration_cast truncates: 1500 µs prints as 1 ms.
    auto ms = [](Duration duration) {
        return std::chrono::duration_cast<milliseconds>(duration).count();
    };
    *out << "connect " << ms(limits.connect_timeout) << " ms, total " << ms(limits.total_timeout)
         << " ms, stall under " << limits.stall_bytes_per_second << " B/s for "
         << ms(limits.stall_time) << " ms";
}
}  // namespace quorvanta::platform

namespace quorvanta::app {
namespace {

namespace fs = std::filesystem;
namespace updates = core::updates;
using test_support::StandinReply;
using testing::RequestLog;
using testing::service_standin;
using testing::TestApp;

constexpr auto k_wait = std::chrono::seconds(10);
const std::string k_manifest_path = "/desktop-releases/latest.json";
const std::string k_start_path = "/desktop-releases/start.json";
const std::string k_package_path = "/desktop-releases/Quorvanta-0.3.0.AppImage";

// The address the manifests point at; the standin answers it through the path k_package_path.
std::string package_url() {
    return "https://quorvanta.app" + k_package_path;
}

// A file the package reader takes for an AppImage: ELF magic and the type-2 mark.
std::string appimage_bytes(std::string_view payload) {
    // The literal is split after "\x7f" and "\x00" because a hex escape would otherwise swallow
    // the hex digits 'E' and 'A' that follow. The length 11 is given because the string holds a
    // zero byte. "AI\x02" lands at offsets 8 to 10, the identification padding.
    std::string bytes(
        "\x7f"
        "ELF\x02\x01\x01\x00"
        "AI\x02",
        11);
    // Zero padding up to 64 bytes, so the payload always starts at offset 64, whatever its length.
    bytes.resize(64, '\0');
    return bytes + std::string(payload);
}

// Only the "linux-x86_64" key is listed; the updater reaches it as the fallback after
// "linux-x86_64-appimage", as the "other systems only" case's error text shows.
std::string manifest(std::string_view version, std::string_view signature) {
    nlohmann::json json = {
        {"version", version},
        {"platforms", {{"linux-x86_64", {{"url", package_url()}, {"signature", signature}}}}}};
    return json.dump();
}

// Installs give up on a download that stalls for 1 s instead of a minute while this lives.
class ShortStallLimit {
  public:
    // set replaces every HTTP override at once, so each call also repeats the standin's CA file
    // and connect_to; without them requests would stop reaching the loopback site.
    ShortStallLimit() { set(std::chrono::seconds(1)); }
    // Copying is deleted so that only one destructor restores the stall time.
    ShortStallLimit(const ShortStallLimit&) = delete;
    ShortStallLimit& operator=(const ShortStallLimit&) = delete;
    // Clears only the stall override; the standin's CA file and connect_to stay in place for later
    // cases.
    ~ShortStallLimit() { set(std::nullopt); }

  private:
    static void set(std::optional<platform::Duration> stall_time) {
        platform::HttpTestOverrides overrides;
        overrides.ca_files = {service_standin().ca_file()};
        overrides.connect_to = service_standin().connect_to();
        overrides.stall_time = stall_time;
        platform::set_http_test_overrides(std::move(overrides));
    }
};

// A MinisignTool, so it can sign packages and hand out public keys; SetUp and TearDown keep the
// process-wide "check running" flag clear between tests.
class UpdatesTest : public updates::MinisignTool {
  protected:
    void SetUp() override {
        // When the minisign tool is unavailable the base skips the test, and nothing below may
        // run.
        updates::MinisignTool::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Starts the shared standin before any request needs it.
        service_standin();
        // The flag is process-wide, so a check left over from an earlier test would show here.
        ASSERT_FALSE(update_check_running().running());
    }

    void TearDown() override {
        if (m_app) {
            // Lets pending dialog answers and the work they post finish, so a check still under
            // way ends before the flag is checked.
            m_app->dialogs->wait_for_handlers();
            m_app->runtime.run_until_idle();
        }
        EXPECT_FALSE(update_check_running().running()) << "a test left a check or install running";
        if (!m_appimage_dir.empty()) {
            // APPIMAGE is only set by running_appimage, which also sets m_appimage_dir; both are
            // undone together.
            unsetenv("APPIMAGE");
            std::error_code ignored;
            fs::remove_all(m_appimage_dir, ignored);
        }
    }

    // The program with the updater set up for key "a" and the given endpoints.
    TestApp& start(std::vector<std::string> endpoints = {"https://quorvanta.app" + k_manifest_path},
                   bool configured = true) {
        m_app = std::make_unique<TestApp>(false);
        // Unconfigured: no plugin settings are written, so updates_configured is false and no
        // check is made.
        if (!configured) {
            m_app->start();
            return *m_app;
        }
        // The set-up runs the start-up check; it gets its own endpoint, answering 204.
        RequestLog log;
        // Starts from the compiled settings and replaces only the endpoint and the public key, so
        // the program's other defaults are kept.
        updates::UpdaterSettings settings = updates::compiled_updater_settings();
        settings.endpoints = {"https://quorvanta.app" + k_start_path};
        settings.public_key = updates::to_base64(public_key_file("a"));
        base::Json& plugins = m_app->app().managed_state<AppContext>().config.plugins;
        // Written before start() so that the start-up check sees a configured updater.
        plugins = updates::updater_plugin_settings(settings);
        // The start-up check gets its own path so that it cannot use up the replies a test
        // scripted for k_manifest_path.
        service_standin().script("GET", k_start_path, StandinReply{204, {}, ""});
        m_app->start();
        EXPECT_EQ(log.requests(k_start_path).size(), 1u) << "no start-up check";
        EXPECT_TRUE(shown().empty());
        EXPECT_FALSE(update_check_running().running());
        // Switched only after start: checks made from here on ask the test's endpoints.
        settings.endpoints = std::move(endpoints);
        plugins = updates::updater_plugin_settings(settings);
        return *m_app;
    }

    // Each round lets one more step of a chain run: check, offer dialog, install, message dialog.
    // An answered dialog's handler may post runtime work that opens the next dialog.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            m_app->dialogs->wait_for_handlers();
            m_app->runtime.run_until_idle();
        }
    }

    std::vector<platform::MessageDialog> shown() const { return m_app->dialogs->shown(); }

    // Empty when no dialog was shown.
    std::string last_text() const {
        auto all = shown();
        return all.empty() ? std::string() : all.back().text;
    }

    // Runs an interactive check to its end; returns what it wrote to standard error.
    std::string interactive_check() {
        ::testing::internal::CaptureStderr();
        // Only starts the check; settle() runs it and the dialogs it opens to their end.
        check_updates_interactive(m_app->app());
        settle();
        return ::testing::internal::GetCapturedStderr();
    }

    void script_manifest(StandinReply reply, const std::string& path = k_manifest_path) {
        service_standin().script("GET", path, std::move(reply));
    }

    // A signed 0.3.0 package on the update site.
    void publish(std::string_view version = "0.3.0", bool legacy = false,
                 std::string_view payload = "new release",
                 std::string trusted = "timestamp:1\tfile:Quorvanta.AppImage\tversion:0.3.0") {
        // Kept so that tests can compare the installed file with it, or serve a changed copy.
        m_package = appimage_bytes(payload);
        // The trusted comment carries the version, which the install compares with the one the
        // manifest announces. legacy selects between the two signature forms.
        std::string signature = updates::to_base64(sign(m_package, trusted, legacy));
        script_manifest(StandinReply::json(200, manifest(version, signature)));
        service_standin().script("GET", k_package_path, StandinReply{200, {}, m_package});
    }

    // The running program's AppImage, named by APPIMAGE as the AppImage runtime does.
    fs::path running_appimage() {
        // mkdtemp writes the unique name into pattern; the directory is removed in TearDown.
        char pattern[] = "/tmp/quorvanta-appimage-XXXXXX";
        m_appimage_dir = ::mkdtemp(pattern);
        fs::path file = m_appimage_dir / "Quorvanta.AppImage";
        updates::write_text(file, appimage_bytes("old release"));
        // No exec bit for group or others; the installed file is only checked for owner_exec.
        fs::permissions(file,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        // The last argument 1 overwrites an APPIMAGE left by an earlier case.
        setenv("APPIMAGE", file.c_str(), 1);
        return file;
    }

    std::unique_ptr<TestApp> m_app;
    std::string m_package;
    fs::path m_appimage_dir;
};

TEST_F(UpdatesTest, WithoutAReleaseKeyNothingIsCheckedAndTheAboutItemSaysSo) {
    RequestLog log;
    TestApp& app = start({}, false);
    EXPECT_FALSE(updates_configured(app_context(app.app()).config));
    check_updates_at_start(app.app());
    EXPECT_FALSE(update_check_running().running());

    // Four answers, all "accept": each About dialog's "Check for updates" is taken, and each of
    // those checks shows one message. That makes dialogs 0 and 2 About dialogs and 1 and 3
    // messages.
    app.dialogs->script_answers({true, true, true, true});
    forward_menu_event(app.app(), platform::MenuEvent{"about"});
    settle();
    show_about_dialog(app.app());
    settle();

    auto dialogs = shown();
    ASSERT_EQ(dialogs.size(), 4u);
    EXPECT_EQ(dialogs[0].title, "About Quorvanta");
    EXPECT_EQ(dialogs[0].text, "Quorvanta 0.2.0");
    EXPECT_EQ(dialogs[0].accept_label, "Check for updates");
    EXPECT_EQ(dialogs[0].reject_label, "Close");
    EXPECT_EQ(dialogs[0].kind, platform::MessageDialogKind::Info);
    for (std::size_t i : {1u, 3u}) {
        EXPECT_EQ(dialogs[i].title, "Quorvanta");
        EXPECT_EQ(dialogs[i].text, "Updates are not set up in this build.");
        EXPECT_FALSE(dialogs[i].accept_label);
        EXPECT_FALSE(dialogs[i].reject_label);
    }
    EXPECT_TRUE(log.requests(k_manifest_path).empty());
}

// Each case starts a fresh app whose first endpoint answers with `first` in turn. `second`, when
// present, becomes a second endpoint at `other`, and second_requests says whether the check moved
// on to it. Going by the table, a 404 or a manifest without a version moves on, while 204 or a
// body that is not JSON ends the check.
TEST_F(UpdatesTest, CheckOutcomesAgainstTheUpdateSite) {
    struct Case {
        const char* name;
        std::vector<StandinReply> first;  // the first endpoint's answer
        std::optional<StandinReply> second;
        std::string shown;
        std::string error_line;  // the start of the standard-error line, or empty
        std::size_t second_requests = 0;
    };
    // Never verified: every offer in these cases is answered "Later".
    const std::string sig = "c2ln";
    const std::string other = "/desktop-releases/other.json";
    std::vector<Case> cases = {
        {"204 ends the check",
         {StandinReply{204, {}, ""}},
         StandinReply::json(200, manifest("0.3.0", sig)),
         "You have the latest version.",
         "",
         0},
        {"404 and nothing else",
         {StandinReply{404, {}, "no"}},
         std::nullopt,
         "Quorvanta could not check for updates. Try again later.",
         "update check failed: Could not fetch a valid release JSON from the remote",
         0},
        {"404 skipped",
         {StandinReply{404, {}, "no"}},
         StandinReply::json(200, manifest("0.3.0", sig)),
         "Quorvanta 0.3.0 is available (you have 0.2.0). Install it now? Quorvanta will restart.",
         "",
         1},
        {"non-JSON ends the check",
         {StandinReply{200, {}, "<html>"}},
         StandinReply::json(200, manifest("0.3.0", sig)),
         "Quorvanta could not check for updates. Try again later.",
         "update check failed: ",
         0},
        {"no version, then a good one",
         {StandinReply::json(200, R"({"notes":"x"})")},
         StandinReply::json(200, manifest("0.3.0", sig)),
         "Quorvanta 0.3.0 is available (you have 0.2.0). Install it now? Quorvanta will restart.",
         "",
         1},
        {"no version and nothing else",
         {StandinReply::json(200, R"({"notes":"x"})")},
         std::nullopt,
         "Quorvanta could not check for updates. Try again later.",
         "update check failed: ",
         0},
        {"equal version",
         {StandinReply::json(200, manifest("0.2.0", sig))},
         std::nullopt,
         "You have the latest version.",
         "",
         0},
        {"lower version",
         {StandinReply::json(200, manifest("0.1.9", sig))},
         std::nullopt,
         "You have the latest version.",
         "",
         0},
        {"pre-release of a newer patch",
         {StandinReply::json(200, manifest("0.2.1-beta.1", sig))},
         std::nullopt,
         "Quorvanta 0.2.1-beta.1 is available (you have 0.2.0). Install it now? Quorvanta will "
         "restart.",
         "",
         0},
        {"leading v",
         {StandinReply::json(200, manifest("vv0.3.0", sig))},
         std::nullopt,
         "Quorvanta 0.3.0 is available (you have 0.2.0). Install it now? Quorvanta will restart.",
         "",
         0},
        {"other systems only",
         {StandinReply::json(
             200,
             R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"c2ln"}}})")},
         std::nullopt,
         "Quorvanta could not check for updates. Try again later.",
         "update check failed: None of the fallback platforms `linux-x86_64-appimage, "
         "linux-x86_64` were found in the response `platforms` object\n",
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLog log;
        std::vector<std::string> endpoints = {"https://quorvanta.app" + k_manifest_path};
        // Cases without `second` have just one endpoint, so a 404 there ends in the failure
        // message.
        if (c.second) {
            endpoints.push_back("https://quorvanta.app" + other);
            script_manifest(*c.second, other);
        }
        service_standin().script_sequence("GET", k_manifest_path, c.first);
        TestApp& app = start(endpoints);
        // false answers an offer with "Later"; the other messages take no answer.
        app.dialogs->script_answers({false});  // "Later" for an offer
        std::string errors = interactive_check();
        EXPECT_EQ(last_text(), c.shown);
        if (c.error_line.empty()) {
            EXPECT_EQ(errors, "");
        } else {
            // rfind(x, 0) == 0 is a starts-with test, and a single '\n' means exactly one line was
            // written.
            EXPECT_EQ(errors.rfind(c.error_line, 0), 0u) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        }
        auto requests = log.requests(k_manifest_path);
        // Even after a 404 the first endpoint is asked only once.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("Accept"), "application/json");
        EXPECT_EQ(log.requests(other).size(), c.second_requests);
        EXPECT_FALSE(update_check_running().running());
        // A fresh app per case; TearDown only sees the last one.
        m_app.reset();
    }
}

TEST_F(UpdatesTest, StartUpCheckLeavesNoTraceAndHoldsOffAnInteractiveOne) {
    script_manifest(StandinReply{204, {}, ""});
    TestApp& app = start();
    ::testing::internal::CaptureStderr();
    // Only sets the flag and queues the check; it runs during settle(), so the interactive check
    // below still finds it running.
    check_updates_at_start(app.app());
    EXPECT_TRUE(update_check_running().running());
    check_updates_interactive(app.app());  // before the start-up check has run
    settle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(last_text(), "Quorvanta is already checking for updates.");

    // A failing start-up check writes one line and shows nothing.
    script_manifest(StandinReply{200, {}, "not json"});
    ::testing::internal::CaptureStderr();
    check_updates_at_start(app.app());
    settle();
    std::string errors = ::testing::internal::GetCapturedStderr();
    // Writes one line, and no dialog is added to the one already shown.
    EXPECT_EQ(errors.rfind("update check failed: ", 0), 0u) << errors;
    EXPECT_EQ(shown().size(), 1u);
    // Afterwards a check runs normally.
    script_manifest(StandinReply{204, {}, ""});
    interactive_check();
    EXPECT_EQ(last_text(), "You have the latest version.");
}

TEST_F(UpdatesTest, DeclinedOrDroppedOffersLeaveTheFlagClear) {
    RequestLog log;
    publish();
    TestApp& app = start();
    // "Later": the next check offers the same update again.
    app.dialogs->script_answers({false});
    // The offer is declined; the second check's offer gets no scripted answer and stays open.
    interactive_check();
    EXPECT_EQ(shown().size(), 1u);
    interactive_check();  // left open
    ASSERT_EQ(shown().size(), 2u);
    EXPECT_EQ(shown()[1].title, "Update available");
    EXPECT_EQ(shown()[1].accept_label, "Install and restart");
    EXPECT_EQ(shown()[1].reject_label, "Later");

    // Accepting while another check is under way drops the offer without a word.
    check_updates_interactive(app.app());
    EXPECT_TRUE(update_check_running().running());
    // Accepting now drops the offer: no download and no restart follow.
    ASSERT_TRUE(app.dialogs->answer_oldest(true));
    app.dialogs->wait_for_handlers();
    // Answers the offer the running check will show with "Later", making the third dialog.
    app.dialogs->script_answers({false});
    settle();
    EXPECT_TRUE(log.requests(k_package_path).empty());
    EXPECT_FALSE(app.shell().restart_requested());
    ASSERT_EQ(shown().size(), 3u);
    EXPECT_EQ(shown()[2].title, "Update available");
}

// Each case installs 0.3.0 and fails in a different place. After the failure the file and its
// folder must be untouched, and the next check must offer the release again. A case that writes {}
// for `trusted` gets an empty string instead of the default; only the 500 case does that, and it
// never reaches a signature.
TEST_F(UpdatesTest, FailedInstallsReportAndLetTheNextCheckRun) {
    struct Case {
        const char* name;
        bool from_appimage;
        std::optional<StandinReply> download;  // instead of the signed package
        std::string trusted = "timestamp:1\tversion:0.3.0";
        bool flip_package = false;
        std::string error;  // the standard-error line, or its start
        bool short_stall_limit = false;
    };
    std::vector<Case> cases = {
        {"download answered 500",
         true,
         StandinReply{500, {}, "oops"},
         {},
         false,
         "update install failed: Download request failed with status: 500"},
        {"one byte of the package changed", true, std::nullopt, "timestamp:1\tversion:0.3.0", true,
         "update install failed: "},
        {"signed for another version", true, std::nullopt, "timestamp:1\tversion:0.3.1", false,
         "update install failed: The update was signed for version 0.3.1 but the update endpoint "
         "announced version 0.3.0. The endpoint response may have been tampered with to force "
         "installing a different release."},
        {"not running from an AppImage", false, std::nullopt, "timestamp:1\tversion:0.3.0", false,
         "update install failed: Quorvanta is not running from an AppImage"},
        // Headers and half the package, then nothing more.
        {"download stalls mid-body", true,
         StandinReply{200,
                      {},
                      appimage_bytes(std::string(4096, 'p')),
                      std::chrono::milliseconds(0),
                      test_support::StandinBehaviour::StallMidBody},
         "timestamp:1\tversion:0.3.0", false, "update install failed: timed out: ", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts the good package first; a case with `download` or `flip_package` then replaces
        // that reply.
        publish("0.3.0", false, "new release", c.trusted);
        if (c.download) {
            service_standin().script("GET", k_package_path, *c.download);
        } else if (c.flip_package) {
            std::string changed = m_package;
            changed.back() ^= 0x01;
            service_standin().script("GET", k_package_path, StandinReply{200, {}, changed});
        }
        fs::path file;
        if (c.from_appimage) {
            file = running_appimage();
        } else {
            // Without APPIMAGE the install finds no image to replace and fails before writing
            // anything.
            unsetenv("APPIMAGE");
        }
        TestApp& app = start();
        app.dialogs->script_answers({true});
        // Emplaced after start(), so only this case's download runs under the one-second limit.
        std::optional<ShortStallLimit> stall_limit;
        if (c.short_stall_limit) {
            stall_limit.emplace();
        }
        std::string errors = interactive_check();
        // Put back at once, before the next check.
        stall_limit.reset();
        EXPECT_EQ(errors.rfind(c.error, 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(last_text(), "The update could not be installed. Try again later.");
        EXPECT_FALSE(app.shell().restart_requested());
        if (c.from_appimage) {
            EXPECT_EQ(test_support::read_text_file(file), appimage_bytes("old release"));
            // Exactly one entry: the staging folder was removed as well.
            EXPECT_EQ(
                std::distance(fs::directory_iterator(m_appimage_dir), fs::directory_iterator()), 1);
        }
        // The flag is clear: the next check offers the release again.
        interactive_check();
        ASSERT_FALSE(shown().empty());
        EXPECT_EQ(shown().back().title, "Update available");
        m_app.reset();
        unsetenv("APPIMAGE");
    }
}

// What the update site's clients are built with, not what the tests' overrides make of it.
TEST_F(UpdatesTest, ChecksAreBoundedAndInstallDownloadsEndOnlyWhenTheyStall) {
    using std::chrono::seconds;
    // These are the limits each updater asks for, which the overrides of ShortStallLimit do not
    // change. The check row bounds connect and total time, 10 s and 30 s, and sets no stall rule.
    // The install row sets no time bounds and a stall rule of 1 byte for 60 seconds. A mismatch
    // prints through PrintTo.
    struct Case {
        const char* name;
        UpdaterUse use;
        platform::HttpLimits limits;
    };
    const Case cases[] = {
        {"check", UpdaterUse::Check, {seconds(10), seconds(30), 0, {}}},
        {"install", UpdaterUse::Install, {{}, {}, 1, seconds(60)}},
    };
    TestApp& app = start();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto updater = updater_for_app(app.app(), row.use);
        ASSERT_TRUE(updater) << updater.error().message;
        EXPECT_EQ(updater->http_client().requested_limits(), row.limits);
    }
}

TEST_F(UpdatesTest, AcceptedOfferReplacesTheAppImageAndRestarts) {
    // Both signature forms sign() makes must install the same way.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        RequestLog log;
        publish("0.3.0", legacy, legacy ? "legacy build" : "prehashed build");
        fs::path file = running_appimage();
        TestApp& app = start();
        app.dialogs->script_answers({true});
        // A successful install writes nothing to standard error.
        EXPECT_EQ(interactive_check(), "");
        EXPECT_TRUE(app.shell().restart_requested());
        EXPECT_EQ(test_support::read_text_file(file), m_package);
        EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none);
        // Only the replaced image is left beside the staging folder's former place.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_appimage_dir), fs::directory_iterator()),
                  1)
            << "the .tmp-updater- folder was left behind";
        auto downloads = log.requests(k_package_path);
        ASSERT_EQ(downloads.size(), 1u);
        // The download asks for octet-stream, where a manifest request asks for JSON.
        EXPECT_EQ(downloads[0].header("Accept"), "application/octet-stream");
        m_app.reset();
        unsetenv("APPIMAGE");
    }
}

// Release hosting answers with redirects: the updater follows them between https
// addresses, and the signature check still decides what the file that arrives is worth.
TEST_F(UpdatesTest, ManifestAndPackageBehindRedirectsAreFollowedAndStillChecked) {
    const std::string moved_manifest = "/desktop-releases/moved/latest.json";
    const std::string mirror = "/mirror/Quorvanta-0.3.0.AppImage";
    struct Case {
        const char* name;
        bool tampered;  // the mirror serves a package that is not the signed one
        std::string error;
    };
    const Case cases[] = {
        {"signed package", false, ""},
        {"changed package", true, "update install failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLog log;
        publish();
        auto& standin = service_standin();
        const std::string signature =
            updates::to_base64(sign(m_package, "timestamp:1\tversion:0.3.0", false));
        standin.script("GET", moved_manifest,
                       StandinReply::json(200, manifest("0.3.0", signature)));
        // Overrides publish()'s manifest reply with a relative redirect.
        script_manifest(StandinReply{302, {{"Location", moved_manifest}}, ""});
        // An absolute redirect to another https host, then a 307 back to a relative path. The
        // standin's scripts are keyed on method and path, so "/hop" answers for that host.
        standin.script("GET", k_package_path,
                       StandinReply{302, {{"Location", "https://cad.quorvanta.app/hop"}}, ""});
        standin.script("GET", "/hop", StandinReply{307, {{"Location", mirror}}, ""});
        std::string served = m_package;
        if (c.tampered) {
            // Flips the lowest bit of the last byte, which the signature check must reject.
            served.back() ^= 0x01;
        }
        standin.script("GET", mirror, StandinReply{200, {}, served});
        fs::path file = running_appimage();
        TestApp& app = start();
        app.dialogs->script_answers({true});
        const std::string errors = interactive_check();
        // Each hop is requested exactly once, for the manifest and for the package.
        ASSERT_EQ(log.requests(moved_manifest).size(), 1u);
        auto downloads = log.requests(mirror);
        ASSERT_EQ(downloads.size(), 1u);
        EXPECT_EQ(downloads[0].header("Accept"), "application/octet-stream");
        if (c.error.empty()) {
            EXPECT_EQ(errors, "");
            EXPECT_TRUE(app.shell().restart_requested());
            EXPECT_EQ(test_support::read_text_file(file), m_package);
        } else {
            EXPECT_EQ(errors.rfind(c.error, 0), 0u) << errors;
            EXPECT_FALSE(app.shell().restart_requested());
            // A rejected package leaves the running image's bytes as they were.
            EXPECT_EQ(test_support::read_text_file(file), appimage_bytes("old release"));
        }
        m_app.reset();
        unsetenv("APPIMAGE");
    }
}

}  // namespace
}  // namespace quorvanta::app
