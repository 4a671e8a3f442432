#pragma once

// The fixture every end-to-end test starts from: this test's harness (stand-in, XDG
// folders, fake browser), the real credential store without a device key, and the
// program once a test starts it. Teardown ends the program and deletes the key.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// The figures of the "first-paint-ms N" lines in a program's output, in order.
inline std::vector<long long> first_paint_figures(const std::string& output) {
    std::vector<long long> figures;
    std::istringstream lines(output);
    const std::string prefix = "first-paint-ms ";
    for (std::string line; std::getline(lines, line);) {
        const std::string figure = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "";
        if (!figure.empty() && figure.find_first_not_of("0123456789") == std::string::npos) {
            figures.push_back(std::stoll(figure));
        }
    }
    return figures;
}

// A script for wait_for: true once the page has drawn three frames since the first time
// it ran.
inline const char* k_three_frames_drawn =
    "if (window.__frames === undefined) { window.__frames = 0;"
    "  const next = () => { if (++window.__frames < 3) requestAnimationFrame(next); };"
    "  requestAnimationFrame(next); }"
    "return window.__frames >= 3;";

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
        if (e2e) {
            // A program whose main thread has ended keeps its bus connection until its
            // other threads are gone, and the bus frees the name after that: the next
            // test's program, started before then, would hand its start to this one.
            EXPECT_TRUE(e2e->wait_until_name_free()) << "the program still holds its bus name";
        }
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
