#pragma once

// The real program in the virtual desktop against the loopback stand-in: per test a
// stand-in, fresh XDG folders with a fake browser as the default web handler, the
// program's environment, and readers for what the program did outside its window.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/base/result.hpp>
#include <quorvanta/test_support/https_standin.hpp>
#include <quorvanta/test_support/processes.hpp>
#include <quorvanta/test_support/webdriver.hpp>

namespace quorvanta::test_support {

class DesktopE2e {
  public:
    // `name` names the test's folders; `binary` is the program; `output` the folder
    // for screenshots and logs. Needs the virtual desktop (QUORVANTA_VD_DIR).
    static base::Result<std::unique_ptr<DesktopE2e>, std::string> start(
        const std::string& name, std::filesystem::path binary, std::filesystem::path output);
    ~DesktopE2e();

    HttpsStandin& standin() { return *m_standin; }
    const std::filesystem::path& output() const { return m_output; }
    // XDG_CONFIG_HOME joined with the application identifier.
    std::filesystem::path config_folder() const;
    // The variables the program runs with (stand-in, XDG folders).
    Environment program_environment() const;

    // The program under WebDriver, on its main window.
    base::Result<std::unique_ptr<WebDriverSession>, std::string> start_program(
        const std::vector<std::string>& arguments = {});
    // Another instance with `arguments`, run to its end: its exit status.
    base::Result<int, std::string> run_second_instance(
        const std::vector<std::string>& arguments,
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Waits until nothing owns the program's application identifier on the session bus;
    // false if something still does after `timeout` (scaled by time_factor()).
    bool wait_until_name_free(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // The addresses the fake browser was started with, in order.
    std::vector<std::string> browser_opened() const;
    // The Notify calls recorded on the session bus since this test started.
    std::vector<nlohmann::json> notifications() const;
    // The titles of the visible top-level windows of `pid`.
    std::vector<std::string> window_titles(pid_t pid) const;
    // The X window id of the visible top-level window of `pid` titled `title`.
    std::optional<std::string> window_titled(pid_t pid, const std::string& title) const;
    // The same for the first such window whose title passes `accept`.
    std::optional<std::string> window_where(
        pid_t pid, const std::function<bool(const std::string&)>& accept) const;

  private:
    DesktopE2e() = default;

    std::unique_ptr<HttpsStandin> m_standin;
    std::filesystem::path m_binary;
    std::filesystem::path m_output;
    std::filesystem::path m_root;
    std::size_t m_notify_start = 0;
};

// Whether the X window's WM_HINTS carry the urgency bit.
bool window_urgent(const std::string& window);
// Gives the X window the input focus and waits until it has it.
bool focus_x_window(const std::string& window);
// The X window that has the input focus now.
std::optional<std::string> focused_x_window();

// The test's helper X client (QUORVANTA_E2E_X_CLIENT) with `arguments` ("grab ctrl+alt+g",
// "window"), started once it reported itself ready; its output goes to `log`.
base::Result<ChildProcess, std::string> start_x_client(const std::vector<std::string>& arguments,
                                                       const std::filesystem::path& log);

// Reads the program's path and the output folder that the build hands to the test.
std::filesystem::path e2e_program_path();
std::filesystem::path e2e_output_folder(const std::string& test_name);

}  // namespace quorvanta::test_support
