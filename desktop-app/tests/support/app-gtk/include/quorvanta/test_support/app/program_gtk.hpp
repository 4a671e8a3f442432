#pragma once

// The whole desktop program on the Linux backend inside the virtual desktop, with a
// scenario run on its event loop once the main window shows the start page.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <quorvanta/platform/credentials.hpp>
#include <quorvanta/platform/opener.hpp>
#include <quorvanta/platform/shell.hpp>
#include <quorvanta/test_support/gtk/web_view.hpp>

namespace quorvanta::app::testing {

// The main window's built-in start page.
inline constexpr const char* k_home_page = "quorvanta-app://localhost/index.html";

// Records the addresses it is asked to open instead of starting a browser.
class RecordingOpener final : public platform::Opener {
  public:
    std::vector<std::string> opened() const;

  protected:
    base::Result<void, platform::OpenerError> open_url_impl(const std::string& url) override;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

struct GtkProgram {
    // The configuration folder's name inside the virtual desktop's folder, and files to
    // write into it first (name, content).
    std::string config_name;
    std::vector<std::pair<std::string, std::string>> files;
    // The credential store and opener; the Linux backend's store and a RecordingOpener
    // when null.
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<platform::Opener> opener;
};

// Runs the program (its setup, then the scenario once the start page has loaded, then
// exit); a failure to start or run is the calling test's.
void run_program(const GtkProgram& program, platform::gtk::testing::Scenario scenario);

}  // namespace quorvanta::app::testing
