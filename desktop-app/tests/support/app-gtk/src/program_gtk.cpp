/*
 * Runs the whole program on the GTK backend for a test and checks that a scenario actually ran. It
 * writes the given files into a configuration folder under the virtual desktop's folder and
 * gathers the platform services, using the test's credential store and opener or, when those are
 * null, the GTK store and a RecordingOpener. It then builds and runs the application. Its setup
 * hooks in the scenario, which runs once the main web view shows the start page. A shared flag set
 * by the scenario is checked after the run returns.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <quorvanta/app/config.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/platform/http.hpp>
#include <quorvanta/test_support/app/program_gtk.hpp>
#include <quorvanta/ui/assets.hpp>

namespace quorvanta::app::testing {

// Returns a copy taken under the lock, so the caller's vector does not change with later opens.
std::vector<std::string> RecordingOpener::opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

// Only records the address and reports success; nothing is opened.
base::Result<void, platform::OpenerError> RecordingOpener::open_url_impl(const std::string& url) {
    std::lock_guard lock(m_mutex);
    m_opened.push_back(url);
    return {};
}

void run_program(const GtkProgram& program, platform::gtk::testing::Scenario scenario) {
    platform::init_tls();
    const char* folder = std::getenv("QUORVANTA_VD_DIR");
    // An ASSERT in a void function returns from run_program only, so nothing below runs without
    // the folder.
    ASSERT_NE(folder, nullptr) << "run inside virtual-desktop.sh";
    const auto config = std::filesystem::path(folder) / program.config_name;
    // The folder is created only when there are files to write into it.
    if (!program.files.empty()) {
        std::filesystem::create_directories(config);
    }
    for (const auto& [name, text] : program.files) {
        // binary and trunc write each text byte for byte, replacing any earlier file of that name.
        std::ofstream(config / name, std::ios::binary | std::ios::trunc) << text;
    }

    PlatformServices services;
    services.credentials =
        program.credentials ? program.credentials : platform::gtk::create_credential_store();
    services.notifications =
        platform::gtk::create_notifications(std::string(core::k_app_identifier));
    services.shortcuts = platform::gtk::create_global_shortcuts();
    services.opener = program.opener ? program.opener : std::make_shared<RecordingOpener>();
    services.dialogs = platform::gtk::create_message_dialogs();
    services.system = platform::gtk::create_system_facts();
    platform::AppBuilder builder = make_app_builder(services);
    AppContext context = build_app_context(ui::built_in_assets());
    platform::ShellContext shell = make_shell_context(context);
    shell.config_folder = config;
    builder.manage<AppContext>(std::move(context));
    // A scenario that never ran would pass: the program must get as far as running it.
    auto ran = std::make_shared<bool>(false);
    builder.setup([scenario, ran](platform::AppHandle& app) -> platform::ShellResult<void> {
        // The application's own setup comes first; if it fails, that result is returned and the
        // scenario is never scheduled.
        if (auto set_up = setup_app(app); !set_up) {
            return set_up;
        }
        platform::gtk::testing::run_scenario_when_loaded(
            app,
            [](WebKitWebView* view) {
                // Both checks are needed: a view that already has the start page's address but is
                // still loading does not count as loaded.
                return platform::gtk::testing::current_uri(view) == k_home_page &&
                       !webkit_web_view_is_loading(view);
            },
            [scenario, ran](platform::AppHandle& handle, WebKitWebView* view) {
                *ran = true;
                scenario(handle, view);
            });
        return {};
    });
    // Blocks until the application exits, which run_scenario_when_loaded triggers after the
    // scenario.
    auto status = std::move(builder).run(std::move(shell));
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_TRUE(*ran) << "the program ended before the scenario ran";
}

}  // namespace quorvanta::app::testing
