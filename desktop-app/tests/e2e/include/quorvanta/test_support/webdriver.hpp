#pragma once

// A WebDriver session on the real program: WebKitWebDriver started on a free port, the
// program started by it with automation on, and the few commands the tests use.

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/base/result.hpp>
#include <quorvanta/test_support/processes.hpp>

namespace quorvanta::test_support {

struct ProgramOptions {
    std::filesystem::path binary;
    std::vector<std::string> arguments;  // after "--automation"
    Environment environment;             // given to the driver, which hands it on
    std::filesystem::path log;           // the driver's and the program's output
};

class WebDriverSession {
  public:
    static base::Result<std::unique_ptr<WebDriverSession>, std::string> start(
        const ProgramOptions& options);
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;
    // Ends the session (which ends the program), then the driver; whatever is left of
    // the program is stopped by PID.
    ~WebDriverSession();

    // The program's process, once found (the driver's child running the binary).
    std::optional<pid_t> program_pid() const { return m_program_pid; }

    // A WebDriver command of this session: "GET"/"POST"/"DELETE" and the path after
    // "/session/<id>". The answer's "value", or its error message.
    base::Result<nlohmann::json, std::string> command(const std::string& method,
                                                      const std::string& path,
                                                      const nlohmann::json& body = nullptr);

    // Runs `script` (a function body) in the current page with `args`; its return value.
    base::Result<nlohmann::json, std::string> execute(
        const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // Polls `script` until it returns true; the last error or "timed out" otherwise.
    base::Result<void, std::string> wait_for(
        const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The first element matching the CSS selector (a WebDriver element reference).
    base::Result<nlohmann::json, std::string> find(const std::string& css);
    base::Result<void, std::string> click(const std::string& css);
    base::Result<std::string, std::string> current_url();
    base::Result<std::string, std::string> title();
    base::Result<std::vector<std::string>, std::string> window_handles();
    base::Result<void, std::string> switch_to_window(const std::string& handle);
    // The current page as PNG, written to `path`.
    base::Result<void, std::string> save_screenshot(const std::filesystem::path& path);

  private:
    WebDriverSession() = default;
    base::Result<nlohmann::json, std::string> request(const std::string& method,
                                                      const std::string& path,
                                                      const nlohmann::json& body);

    std::optional<ChildProcess> m_driver;
    std::string m_base;  // "http://127.0.0.1:<port>"
    std::string m_session;
    std::filesystem::path m_binary;
    std::optional<pid_t> m_program_pid;
};

}  // namespace quorvanta::test_support
