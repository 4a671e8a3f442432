// The main web view as pages use it: downloads, going back to the built-in page, page
// dialogs, a session address that is no service page, and a page whose process ended.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>

#include "program_test.hpp"

namespace quorvanta::test_support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* k_session_page = "https://cad.quorvanta.app/dispatch";

StandinReply html(const std::string& text) {
    return {200, {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}}, text};
}

StandinReply attachment(const std::string& name, const std::string& body) {
    return {200,
            {{"Content-Type", "application/octet-stream"},
             {"Content-Disposition", "attachment; filename=\"" + name + "\""}},
            body};
}

// Every file under `folder` with its bytes.
std::map<std::string, std::string> files_under(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = read_text_file(entry.path());
        }
    }
    return files;
}

class WebView : public ProgramTest {
  protected:
    // Starts the program signed in, the session opening on `html_text` at k_session_page.
    void start_on_session_page(const std::string& html_text, const Environment& extra = {}) {
        ASSERT_TRUE(app::store_device_key(*store, "web-view-key"));
        e2e->standin().script("POST", "/api/desktop/session",
                              StandinReply::json(200, json{{"url", k_session_page}}.dump()));
        e2e->standin().script("GET", "/dispatch", html(html_text));
        ASSERT_NO_FATAL_FAILURE(start_program(extra));
        ASSERT_TRUE(wait_for_url(k_session_page));
        ASSERT_TRUE(wait_for_requests("GET", "/dispatch", 1));
    }
    std::size_t requests(const std::string& method, const std::string& path) const {
        std::size_t count = 0;
        for (const auto& request : e2e->standin().requests()) {
            count += request.method == method && request.path == path;
        }
        return count;
    }
    bool wait_for_requests(const std::string& method, const std::string& path, std::size_t count) {
        return wait_until([&] { return requests(method, path) >= count; }, 20s);
    }
    std::string requests_seen() const {
        std::string seen;
        for (const auto& request : e2e->standin().requests()) {
            seen += request.method + " " + request.path + "\n";
        }
        return seen;
    }
    std::string program_log() const { return read_text_file(e2e->output() / "program.log"); }
    // Test builds print a line when a download has ended, however it ended.
    bool wait_for_download_end(const std::string& url) {
        return wait_until(
            [&] { return program_log().find("download-ended " + url + " ") != std::string::npos; },
            20s);
    }
    // The web processes of the program (WebKit names them so, cut to 15 bytes).
    std::vector<pid_t> web_processes() const {
        std::vector<pid_t> found;
        for (const ProcessInfo& process : process_tree(*program->program_pid())) {
            if (process.name == "WebKitWebProces" && process.state != 'Z') {
                found.push_back(process.pid);
            }
        }
        return found;
    }
    // Kills the one web process, which shows the main window's page.
    void kill_web_process() {
        const std::vector<pid_t> processes = web_processes();
        ASSERT_EQ(processes.size(), 1u);
        ASSERT_EQ(::kill(processes.front(), SIGKILL), 0);
        ASSERT_TRUE(wait_until([&] { return !process_alive(processes.front()); }, 20s));
    }
    std::string error_text() {
        return program
            ->execute("return document.querySelector('[data-error-message]').textContent;")
            .value_or(json(""))
            .get<std::string>();
    }
};

// A frame of another origin cannot touch the user's files; a download of the service's
// own page asks where to save it, and a cancelled dialog saves nothing.
TEST_F(WebView, ADownloadIsSavedOnlyWhereThePersonChooses) {
    const fs::path root = e2e->config_folder().parent_path().parent_path();
    const fs::path home = root / "home";
    fs::create_directories(home / "Downloads");
    write_text_file(home / "Downloads" / "report.pdf", "the user's own report");
    write_text_file(home / "report.pdf", "another report of the user's");
    write_text_file(root / "config" / "user-dirs.dirs",
                    "XDG_DOWNLOAD_DIR=\"" + (home / "Downloads").string() + "\"\n");
    const auto before = files_under(home);

    e2e->standin().script("GET", "/report", attachment("report.pdf", "the frame's bytes"));
    e2e->standin().script("GET", "/export", attachment("../../.bashrc", "the service's bytes"));
    ASSERT_NO_FATAL_FAILURE(
        start_on_session_page("<!doctype html><title>Board</title>"
                              "<iframe src='https://embed.example.net/report'></iframe>",
                              {{"HOME", home.string()}}));
    ASSERT_TRUE(wait_for_download_end("https://embed.example.net/report")) << program_log();
    EXPECT_EQ(files_under(home), before);

    ASSERT_TRUE(
        program->execute("location.href = 'https://cad.quorvanta.app/export'; return true;"));
    const pid_t pid = *program->program_pid();
    ASSERT_TRUE(wait_until([&] { return e2e->window_titled(pid, "Save file").has_value(); }, 20s))
        << ::testing::PrintToString(e2e->window_titles(pid));
    const auto dialog = e2e->window_titled(pid, "Save file");
    ASSERT_TRUE(dialog && focus_x_window(*dialog));
    ASSERT_TRUE(run_command({"xdotool", "key", "Escape"}));
    ASSERT_TRUE(wait_for_download_end("https://cad.quorvanta.app/export")) << program_log();
    EXPECT_FALSE(e2e->window_titled(pid, "Save file"));
    EXPECT_EQ(files_under(home), before);
    EXPECT_EQ(program->current_url().value_or(""), k_session_page);
}

// The place the person picks gets the service's bytes, in a folder whose name is no ASCII
// and under a name the service gave in UTF-8; a file already there is replaced only once
// the person has said so, and nothing else under HOME changes.
TEST_F(WebView, ADownloadGoesWhereThePersonSavedItAndReplacesOnlyWhenToldTo) {
    const fs::path root = e2e->config_folder().parent_path().parent_path();
    const fs::path home = root / "home";
    const fs::path downloads = home / "T\u00e9l\u00e9chargements";
    fs::create_directories(downloads);
    write_text_file(home / ".bashrc", "the user's shell");
    write_text_file(root / "config" / "user-dirs.dirs",
                    "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    auto expected = files_under(home);
    const auto report = [](const std::string& body) {
        return StandinReply{
            200,
            {{"Content-Type", "application/octet-stream"},
             {"Content-Disposition",
              "attachment; filename*=UTF-8''Rapport%20d%E2%80%99%C3%A9t%C3%A9.pdf"}},
            body};
    };
    const std::string saved_name = "Rapport d\u2019\u00e9t\u00e9.pdf";
    e2e->standin().script_sequence("GET", "/export", {report("first"), report("second")});
    ASSERT_NO_FATAL_FAILURE(
        start_on_session_page("<!doctype html><title>Board</title>", {{"HOME", home.string()}}));
    const pid_t pid = *program->program_pid();
    const auto download_ends = [&] {
        std::size_t count = 0;
        const std::string log = program_log();
        for (auto at = log.find("download-ended https://cad.quorvanta.app/export ");
             at != std::string::npos; at = log.find("download-ended", at + 1)) {
            ++count;
        }
        return count;
    };

    // The dialog opens in the download folder with the offered name; Return saves there.
    ASSERT_TRUE(
        program->execute("location.href = 'https://cad.quorvanta.app/export'; return true;"));
    ASSERT_TRUE(wait_until([&] { return e2e->window_titled(pid, "Save file").has_value(); }, 20s))
        << ::testing::PrintToString(e2e->window_titles(pid));
    auto dialog = e2e->window_titled(pid, "Save file");
    ASSERT_TRUE(dialog && focus_x_window(*dialog));
    ASSERT_TRUE(run_command({"xdotool", "key", "Return"}));
    ASSERT_TRUE(wait_until([&] { return download_ends() == 1; }, 20s)) << program_log();
    expected[(fs::path("T\u00e9l\u00e9chargements") / saved_name).string()] = "first";
    EXPECT_EQ(files_under(home), expected);

    // Saving the next one under the same name asks first; Return takes the dialog's
    // default, replacing the file.
    ASSERT_TRUE(
        program->execute("location.href = 'https://cad.quorvanta.app/export'; return true;"));
    ASSERT_TRUE(wait_until([&] { return e2e->window_titled(pid, "Save file").has_value(); }, 20s));
    dialog = e2e->window_titled(pid, "Save file");
    ASSERT_TRUE(dialog && focus_x_window(*dialog));
    ASSERT_TRUE(run_command({"xdotool", "key", "Return"}));
    ASSERT_TRUE(wait_until([&] { return e2e->window_titles(pid).size() > 2; }, 20s))
        << "no question before replacing: " << ::testing::PrintToString(e2e->window_titles(pid));
    EXPECT_EQ(files_under(home), expected);
    ASSERT_TRUE(run_command({"xdotool", "key", "Return"}));
    ASSERT_TRUE(wait_until([&] { return download_ends() == 2; }, 20s)) << program_log();
    expected[(fs::path("T\u00e9l\u00e9chargements") / saved_name).string()] = "second";
    EXPECT_EQ(files_under(home), expected);
    EXPECT_EQ(program->current_url().value_or(""), k_session_page);
}

// The built-in page that history brings back starts as a loaded one: it asks for its
// screen, and the session that had been opened is opened again.
TEST_F(WebView, GoingBackToTheBuiltInPageOpensTheSessionAgain) {
    ASSERT_TRUE(app::store_device_key(*store, "web-view-key"));
    e2e->standin().script("POST", "/api/desktop/session", StandinReply::json(500, "{}"));
    e2e->standin().script("GET", "/dispatch", html("<title>Board</title>"));
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(program->wait_for(showing("error")));

    e2e->standin().script("POST", "/api/desktop/session",
                          StandinReply::json(200, json{{"url", k_session_page}}.dump()));
    ASSERT_TRUE(program->click("[data-screen=error] [data-action=retry]"));
    ASSERT_TRUE(wait_for_url(k_session_page));
    ASSERT_TRUE(wait_for_requests("GET", "/dispatch", 1));
    ASSERT_EQ(requests("POST", "/api/desktop/session"), 2u) << requests_seen();

    ASSERT_TRUE(program->execute("history.back(); return true;"));
    EXPECT_TRUE(wait_for_requests("POST", "/api/desktop/session", 3)) << requests_seen();
    EXPECT_TRUE(wait_for_requests("GET", "/dispatch", 2)) << requests_seen();
    EXPECT_TRUE(wait_for_url(k_session_page));
    EXPECT_EQ(requests("POST", "/api/desktop/session"), 3u) << requests_seen();
}

// A service page opens no dialog box: each call answers at once as a dismissed box would.
TEST_F(WebView, AServicePageOpensNoDialogBox) {
    ASSERT_NO_FATAL_FAILURE(start_on_session_page("<!doctype html><title>Board</title>"));
    const auto answers = program->execute("return [alert('a'), confirm('b'), prompt('c', 'd')];");
    ASSERT_TRUE(answers) << answers.error();
    EXPECT_EQ(*answers, json::array({nullptr, false, nullptr}));
    EXPECT_EQ(e2e->window_titles(*program->program_pid()),
              std::vector<std::string>{"Quorvanta - Board"});
}

// A session answer naming the program's own page would load the built-in page, which
// starts the launch again: it is refused like any other address that is no service page.
TEST_F(WebView, ASessionAddressOfTheProgramsOwnPageIsRefused) {
    ASSERT_TRUE(app::store_device_key(*store, "web-view-key"));
    e2e->standin().script(
        "POST", "/api/desktop/session",
        StandinReply::json(200, json{{"url", "quorvanta-app://localhost/index.html"}}.dump()));
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(program->wait_for(showing("error")));
    EXPECT_EQ(error_text(), "Quorvanta sent an unexpected answer. Try again.");
    EXPECT_EQ(requests("POST", "/api/desktop/session"), 1u) << requests_seen();
}

// A page whose process ended loads again by itself; when the process ends again within a
// minute, the built-in page shows the error screen instead, whose Retry opens the session.
// The driver ends its session when the page's process ends, so from there on the test
// watches the stand-in and the window's title, and presses keys as a person would.
TEST_F(WebView, APageWhoseProcessEndedLoadsAgain) {
    ASSERT_NO_FATAL_FAILURE(start_on_session_page("<!doctype html><title>Board</title>"));
    const pid_t pid = *program->program_pid();
    const auto titled = [&](const std::string& title) {
        return wait_until([&] { return e2e->window_titled(pid, title).has_value(); }, 20s);
    };
    ASSERT_TRUE(titled("Quorvanta - Board"));
    ASSERT_NO_FATAL_FAILURE(kill_web_process());
    ASSERT_TRUE(wait_for_requests("GET", "/dispatch", 2)) << requests_seen();
    EXPECT_TRUE(titled("Quorvanta - Board")) << ::testing::PrintToString(e2e->window_titles(pid));
    EXPECT_EQ(requests("POST", "/api/desktop/session"), 1u) << requests_seen();

    ASSERT_NO_FATAL_FAILURE(kill_web_process());
    ASSERT_TRUE(titled("Quorvanta")) << ::testing::PrintToString(e2e->window_titles(pid));
    ASSERT_EQ(requests("POST", "/api/desktop/session"), 1u) << requests_seen();
    // Tab reaches the one button of the screen shown; pressed until the page is there.
    const bool retried = wait_until(
        [&] {
            const auto window = e2e->window_titled(pid, "Quorvanta");
            if (window && focus_x_window(*window)) {
                (void)run_command({"xdotool", "key", "Tab", "Return"});
            }
            return wait_until([&] { return requests("POST", "/api/desktop/session") >= 2; }, 2s);
        },
        60s);
    ASSERT_TRUE(retried) << requests_seen();
    EXPECT_TRUE(wait_for_requests("GET", "/dispatch", 3)) << requests_seen();
    EXPECT_TRUE(titled("Quorvanta - Board")) << ::testing::PrintToString(e2e->window_titles(pid));
    EXPECT_EQ(requests("GET", "/dispatch"), 3u) << requests_seen();
}

}  // namespace
}  // namespace quorvanta::test_support
