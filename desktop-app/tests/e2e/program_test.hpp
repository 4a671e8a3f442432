#pragma once

// The fixture every end-to-end test starts from: this test's harness (stand-in, XDG
// folders, fake browser), the real credential store without a device key, and the
// program once a test starts it. Teardown ends the program and deletes the key.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <quorvanta/app/signin.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/test_support/desktop_e2e.hpp>

namespace quorvanta::test_support {

using namespace std::chrono_literals;

// The script that tells whether the built-in page shows `screen`.
inline std::string showing(const std::string& screen) {
    return "const s = document.querySelector('[data-screen=\"" + screen +
           "\"]'); return !!s && !s.hidden;";
}

class ProgramTest : public ::testing::Test {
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

    // Starts the program under WebDriver, with `extra` variables on top of the harness's.
    void start_program(const Environment& extra = {}) {
        ProgramOptions options;
        options.binary = e2e_program_path();
        options.environment = e2e->program_environment();
        options.environment.insert(options.environment.end(), extra.begin(), extra.end());
        options.log = e2e->output() / "program.log";
        auto started = WebDriverSession::start(options);
        ASSERT_TRUE(started) << started.error();
        program = std::move(*started);
    }
    // Whether the main web view comes to show `url` within `timeout`.
    bool wait_for_url(const std::string& url, std::chrono::milliseconds timeout = 20s) {
        return wait_until(
            [&] {
                auto current = program->current_url();
                return current && *current == url;
            },
            timeout);
    }
    void screenshot(const std::string& name) {
        auto saved = program->save_screenshot(e2e->output() / (name + ".png"));
        EXPECT_TRUE(saved) << saved.error();
    }

    std::unique_ptr<DesktopE2e> e2e;
    std::unique_ptr<platform::CredentialStore> store;
    std::unique_ptr<WebDriverSession> program;
};

}  // namespace quorvanta::test_support
