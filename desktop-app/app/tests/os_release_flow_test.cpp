// Sign-in and session open on the Linux system facts, read from an os-release file that
// the test writes, against the loopback stand-in of the service.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <quorvanta/base/json.hpp>
#include <quorvanta/base/text.hpp>
#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/test_support/app/service_standin.hpp>
#include <quorvanta/test_support/app/test_app.hpp>

namespace quorvanta::app {
namespace {

using test_support::StandinReply;
using testing::RequestLog;
using testing::service_standin;
using testing::TestApp;

// This address comes back in the session reply, and the window must end up navigating to it.
constexpr const char* k_session_page = "https://cad.quorvanta.app/c/county/dispatch";

// Creates a uniquely named folder under the system temporary directory and removes it, with its
// contents, when the object goes out of scope.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("quorvanta-os-release-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TemporaryFolder() {
        // The error_code overload of remove_all reports failure instead of throwing from the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

TEST(OsReleaseNotUtf8, SignInAndSessionOpenSendValidBodies) {
    TemporaryFolder folder;
    const auto os_release = folder.path() / "os-release";
    // Written in Latin-1: "é" is the one byte E9.
    testing::write_file(os_release, "NAME=\"Caf\xE9 Linux\"\nVERSION_ID=\"12\"\n");

    // The token exchange returns a device key, and opening the session returns the session page.
    service_standin().script("POST", "/api/desktop/token",
                             StandinReply::json(200, R"({"device_key":"key-from-token"})"));
    service_standin().script(
        "POST", "/api/desktop/session",
        StandinReply::json(200, std::string(R"({"url":")") + k_session_page + "\"}"));
    RequestLog log;
    PlatformServices real;
    // System facts are read from the written file rather than the machine's own.
    real.system = platform::gtk::create_system_facts({os_release});
    TestApp app(real);

    ASSERT_TRUE(app.call("start_sign_in"));
    const auto pending = app.state().pending_sign_in.get();
    ASSERT_TRUE(pending);
    // Delivers the deep link with the state of the pending sign-in, which the token exchange below
    // relies on.
    app.app().emit_event(
        platform::k_deep_link_event,
        nlohmann::json::array({"quorvanta://auth?code=one-time&state=" + pending->state}));
    app.runtime.run_until_idle();

    const auto tokens = log.requests("/api/desktop/token");
    ASSERT_EQ(tokens.size(), 1U);
    EXPECT_TRUE(base::is_valid_utf8(tokens[0].body));
    const auto token_body = base::read_json_text(tokens[0].body);
    ASSERT_TRUE(token_body) << token_body.error();
    // The lone byte E9 is not valid UTF-8 and becomes U+FFFD, and NAME and VERSION_ID are joined
    // by one space.
    EXPECT_EQ((*token_body)["os"], "Caf\uFFFD Linux 12");

    const auto sessions = log.requests("/api/desktop/session");
    ASSERT_EQ(sessions.size(), 1U);
    // No community is stored, so it goes as null. The key from the token reply authorizes the
    // call.
    EXPECT_EQ(sessions[0].body, R"({"app_version":"0.2.0","community":null})");
    EXPECT_EQ(sessions[0].header("Authorization"), "Bearer key-from-token");

    // Signed in, the session page loads and the loading screen stays.
    std::vector<std::string> screens;
    for (const auto& event : app.shell().emitted_events("main")) {
        if (event.event == "screen") {
            screens.push_back(event.payload.value("screen", ""));
        }
    }
    ASSERT_GE(screens.size(), 2U);
    // The last two screen events are signing_in, then loading.
    EXPECT_EQ(screens[screens.size() - 2], "signing_in");
    EXPECT_EQ(screens.back(), "loading");
    EXPECT_EQ(app.state().screen.get(), std::optional<Screen>(screen::Loading{}));
    const auto commands = app.shell().window_commands("main");
    ASSERT_FALSE(commands.empty());
    const auto* navigate = std::get_if<platform::window_message::Navigate>(&commands.back());
    ASSERT_NE(navigate, nullptr);
    EXPECT_EQ(navigate->url, k_session_page);
}

}  // namespace
}  // namespace quorvanta::app
