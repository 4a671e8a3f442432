#include <cstdlib>
#include <sstream>

#include <quorvanta/core/service_config.hpp>
#include <quorvanta/test_support/desktop_e2e.hpp>

namespace quorvanta::test_support {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Splits on newlines and drops empty lines, so "a\n\nb\n" gives {"a", "b"}; both the notification
// count taken at start and the indexes in `notifications` count lines this way.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Empty path when `QUORVANTA_NOTIFY_LOG` is unset.
fs::path notify_log() {
    const char* path = std::getenv("QUORVANTA_NOTIFY_LOG");
    return path != nullptr ? fs::path(path) : fs::path();
}

}  // namespace

// Empty when unset; `start` then refuses the empty path.
fs::path e2e_program_path() {
    const char* path = std::getenv("QUORVANTA_E2E_PROGRAM");
    return path != nullptr ? fs::path(path) : fs::path();
}

// One folder per test name, under `QUORVANTA_E2E_OUTPUT` or else under the temp folder's
// "quorvanta-e2e".
fs::path e2e_output_folder(const std::string& test_name) {
    const char* root = std::getenv("QUORVANTA_E2E_OUTPUT");
    return (root != nullptr ? fs::path(root) : fs::temp_directory_path() / "quorvanta-e2e") /
           test_name;
}

base::Result<std::unique_ptr<DesktopE2e>, std::string> DesktopE2e::start(const std::string& name,
                                                                         fs::path binary,
                                                                         fs::path output) {
    // Without the virtual desktop no run starts, and the caller gets the reason.
    const char* vd = std::getenv("QUORVANTA_VD_DIR");
    if (vd == nullptr) {
        return base::Unexpected(std::string("needs the virtual desktop (QUORVANTA_VD_DIR)"));
    }
    if (binary.empty() || !fs::exists(binary)) {
        return base::Unexpected("no program at '" + binary.string() + "'");
    }
    std::unique_ptr<DesktopE2e> e2e(new DesktopE2e());
    e2e->m_binary = std::move(binary);
    e2e->m_output = std::move(output);
    e2e->m_root = fs::path(vd) / ("e2e-" + name);
    std::error_code error;
    // Earlier runs of the same name leave nothing behind; failures are ignored through `error`.
    fs::remove_all(e2e->m_root, error);
    fs::remove_all(e2e->m_output, error);
    fs::create_directories(e2e->m_output, error);
    for (const char* sub : {"config", "data", "cache"}) {
        fs::create_directories(e2e->m_root / sub, error);
    }

    // The fake browser logs each address it is given.
    const fs::path browser = e2e->m_root / "fake-browser";
    // The script appends its first argument as one line, which is what `browser_opened` reads
    // back.
    write_text_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                 (e2e->m_root / "browser.log").string() + "'\n");
    // Owner read, write and execute, so the desktop entry can run it.
    fs::permissions(browser, fs::perms::owner_all, error);
    // Together with the mimeapps.list below, this makes the fake browser the default http/https
    // handler, because the program's XDG_DATA_HOME and XDG_CONFIG_HOME point into this root.
    write_text_file(
        e2e->m_root / "data" / "applications" / "quorvanta-e2e-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
            "NoDisplay=true\n");
    write_text_file(e2e->m_root / "config" / "mimeapps.list",
                    "[Default Applications]\n"
                    "x-scheme-handler/http=quorvanta-e2e-browser.desktop\n"
                    "x-scheme-handler/https=quorvanta-e2e-browser.desktop\n");

    auto standin = HttpsStandin::start();
    if (!standin) {
        return base::Unexpected("stand-in: " + standin.error());
    }
    e2e->m_standin = std::move(*standin);
    // Counts the notification lines already in the shared log, so `notifications` skips calls made
    // before this run.
    e2e->m_notify_start = lines_of(read_text_file(notify_log())).size();
    return e2e;
}

DesktopE2e::~DesktopE2e() {
    if (m_standin) {
        m_standin->stop();
    }
}

fs::path DesktopE2e::config_folder() const {
    return m_root / "config" / std::string(core::k_app_identifier);
}

Environment DesktopE2e::program_environment() const {
    Environment environment = m_standin->client_environment();
    environment.emplace_back("XDG_CONFIG_HOME", (m_root / "config").string());
    environment.emplace_back("XDG_DATA_HOME", (m_root / "data").string());
    environment.emplace_back("XDG_CACHE_HOME", (m_root / "cache").string());
    return environment;
}

base::Result<std::unique_ptr<WebDriverSession>, std::string> DesktopE2e::start_program(
    const std::vector<std::string>& arguments) {
    ProgramOptions options;
    options.binary = m_binary;
    options.arguments = arguments;
    options.environment = program_environment();
    options.log = m_output / "program.log";
    return WebDriverSession::start(options);
}

base::Result<int, std::string> DesktopE2e::run_second_instance(
    const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    std::vector<std::string> argv{m_binary.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Same binary and environment as the main program, with its own log.
    auto child = ChildProcess::start(argv, program_environment(), m_output / "second-instance.log");
    if (!child) {
        return base::Unexpected(child.error());
    }
    // No status means the timeout passed, so the child is stopped before the error is returned.
    const auto status = child->wait(timeout);
    if (!status) {
        child->stop();
        return base::Unexpected(std::string("the second instance did not end in time"));
    }
    return *status;
}

bool DesktopE2e::wait_until_name_free(std::chrono::milliseconds timeout) const {
    const std::vector<std::string> ask{"dbus-send",
                                       "--session",
                                       "--print-reply",
                                       "--dest=org.freedesktop.DBus",
                                       "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.NameHasOwner",
                                       "string:" + std::string(core::k_app_identifier)};
    // Polls every 100 ms and succeeds once the bus says no process owns the app identifier's name.
    return wait_until(
        [&] {
            const auto reply = run_command(ask);
            return reply && reply->find("boolean false") != std::string::npos;
        },
        timeout, 100ms);
}

std::vector<std::string> DesktopE2e::browser_opened() const {
    return lines_of(read_text_file(m_root / "browser.log"));
}

std::vector<json> DesktopE2e::notifications() const {
    std::vector<json> calls;
    const auto lines = lines_of(read_text_file(notify_log()));
    // Starts past the lines counted at start; lines that are not JSON are dropped.
    for (std::size_t i = m_notify_start; i < lines.size(); ++i) {
        json call = json::parse(lines[i], nullptr, false);
        if (!call.is_discarded()) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

std::vector<std::string> DesktopE2e::window_titles(pid_t pid) const {
    std::vector<std::string> titles;
    const auto windows =
        run_command({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    if (!windows) {
        return titles;
    }
    for (const auto& window : lines_of(*windows)) {
        if (auto name = run_command({"xdotool", "getwindowname", window})) {
            // xdotool ends its output with a newline, which would spoil title comparisons.
            while (!name->empty() && name->back() == '\n') {
                name->pop_back();
            }
            titles.push_back(*name);
        }
    }
    return titles;
}

std::optional<std::string> DesktopE2e::window_titled(pid_t pid, const std::string& title) const {
    return window_where(pid, [&](const std::string& name) { return name == title; });
}

// Returns the first visible window of `pid`, in xdotool's order, whose title `accept` takes;
// windows whose name cannot be read are skipped.
std::optional<std::string> DesktopE2e::window_where(
    pid_t pid, const std::function<bool(const std::string&)>& accept) const {
    const auto windows =
        run_command({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    if (!windows) {
        return std::nullopt;
    }
    for (const auto& window : lines_of(*windows)) {
        auto name = run_command({"xdotool", "getwindowname", window});
        if (!name) {
            continue;
        }
        while (!name->empty() && name->back() == '\n') {
            name->pop_back();
        }
        if (accept(*name)) {
            return window;
        }
    }
    return std::nullopt;
}

bool window_urgent(const std::string& window) {
    // Reads the urgency flag from xprop's text form of WM_HINTS.
    const auto hints = run_command({"xprop", "-id", window, "WM_HINTS"});
    return hints && hints->find("urgency hint bit is set") != std::string::npos;
}

std::optional<std::string> focused_x_window() {
    auto focused = run_command({"xdotool", "getwindowfocus"});
    if (!focused) {
        return std::nullopt;
    }
    while (!focused->empty() && focused->back() == '\n') {
        focused->pop_back();
    }
    return focused;
}

// Base 0 takes both forms, so "0x1e00007" becomes "31457287", the form `getwindowfocus` prints and
// the loop below compares against.
bool focus_x_window(const std::string& window) {
    // xdotool prints decimal ids; X ids elsewhere may be hexadecimal.
    const std::string decimal = std::to_string(std::stoul(window, nullptr, 0));
    if (!run_command({"xdotool", "windowfocus", decimal})) {
        return false;
    }
    // The focus may move after windowfocus returns, so this waits up to 5 s for the server to
    // report it.
    return wait_until([&] { return focused_x_window() == decimal; }, 5s);
}

base::Result<ChildProcess, std::string> start_x_client(const std::vector<std::string>& arguments,
                                                       const fs::path& log) {
    const char* program = std::getenv("QUORVANTA_E2E_X_CLIENT");
    if (program == nullptr) {
        return base::Unexpected(std::string("no helper X client (QUORVANTA_E2E_X_CLIENT)"));
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::error_code error;
    // Removes the old log so the ready check below reads only this client's output.
    fs::remove(log, error);
    auto child = ChildProcess::start(argv, {}, log);
    if (!child) {
        return base::Unexpected(child.error());
    }
    // The helper writes "ready" at the start of its log; after 10 s without it, the client is
    // stopped and its log returned as the error.
    if (!wait_until([&] { return read_text_file(log).starts_with("ready"); }, 10s)) {
        child->stop();
        return base::Unexpected("the helper X client did not get ready: " + read_text_file(log));
    }
    return std::move(*child);
}

}  // namespace quorvanta::test_support
