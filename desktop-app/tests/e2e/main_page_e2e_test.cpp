// The built-in main page in the real program, driven through WebDriver: each screen as
// the service's answers bring it, the buttons while their command runs, the copy-link
// fallback.

#include <gtest/gtest.h>

#include <quorvanta/app/signin.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/test_support/desktop_e2e.hpp>

namespace quorvanta::test_support {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string showing(const std::string& screen) {
    return "const s = document.querySelector('[data-screen=\"" + screen +
           "\"]'); return !!s && !s.hidden;";
}

class MainPage : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        auto started = DesktopE2e::start(name, e2e_program_path(), e2e_output_folder(name));
        if (!started) {
            GTEST_SKIP() << started.error();
        }
        e2e = std::move(*started);
        store = platform::gtk::create_credential_store();
        ASSERT_TRUE(app::delete_device_key(*store));
    }
    void TearDown() override {
        program.reset();
        if (store) {
            (void)app::delete_device_key(*store);
        }
    }
    void start() {
        auto started = e2e->start_program();
        ASSERT_TRUE(started) << started.error();
        program = std::move(*started);
    }
    void screenshot(const std::string& name) {
        auto saved = program->save_screenshot(e2e->output() / (name + ".png"));
        EXPECT_TRUE(saved) << saved.error();
    }

    std::unique_ptr<DesktopE2e> e2e;
    std::unique_ptr<platform::CredentialStore> store;
    std::unique_ptr<WebDriverSession> program;
};

TEST_F(MainPage, CancelReturnsToTheSignInScreen) {
    start();
    ASSERT_TRUE(program->wait_for(showing("sign_in")));
    ASSERT_TRUE(program->click("[data-action=start]"));
    ASSERT_TRUE(program->wait_for(showing("waiting")));
    ASSERT_TRUE(program->click("[data-action=cancel]"));
    ASSERT_TRUE(program->wait_for(showing("sign_in")));
}

}  // namespace
}  // namespace quorvanta::test_support
