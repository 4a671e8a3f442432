#pragma once

// The fixture of the end-to-end tests that start signed in: a stored device key, the
// session answer leading to a community page served by the stand-in, hotkeys.json and
// community.json as each test writes them, and readers for what the program sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_test.hpp"

namespace quorvanta::test_support {

constexpr const char* k_device_key = "e2e-stored-key";
constexpr const char* k_community_page = "https://cad.quorvanta.app/c/lspd/dispatch";
constexpr const char* k_community_title = "LSPD dispatch";
constexpr const char* k_main_title = "Quorvanta - LSPD dispatch";
constexpr const char* k_settings_title = "Hotkeys and alerts - Quorvanta";

inline StandinReply html_page(const std::string& title) {
    return {200,
            {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
            "<!doctype html><html><head><title>" + title + "</title></head><body><h1>" + title +
                "</h1></body></html>"};
}

class SignedIn : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(app::store_device_key(*store, k_device_key));
        auto& standin = e2e->standin();
        standin.script("GET", "/c/lspd/dispatch", html_page(k_community_title));
        standin.script("GET", "/desktop/communities", html_page("Communities"));
        standin.script("POST", "/api/desktop/session",
                       StandinReply::json(200, nlohmann::json{{"url", k_community_page}}.dump()));
        standin.script("POST", "/api/desktop/action",
                       StandinReply::json(200, R"({"message":"Unit updated."})"));
        standin.script("GET", "/api/desktop/alerts",
                       StandinReply::json(200, R"({"now":100,"alerts":[]})"));
        standin.script("DELETE", "/api/desktop/device", StandinReply::json(200, "{}"));
    }
    void write_config(const std::string& file, const std::string& text) {
        std::filesystem::create_directories(e2e->config_folder());
        write_text_file(e2e->config_folder() / file, text);
    }
    std::string read_config(const std::string& file) const {
        return read_text_file(e2e->config_folder() / file);
    }

    // Starts the program and waits for the community page in the main window.
    void start_on_community_page() {
        ASSERT_NO_FATAL_FAILURE(start_program());
        ASSERT_TRUE(wait_for_url(k_community_page));
        ASSERT_TRUE(program->program_pid());
        ASSERT_TRUE(wait_for_window_titled(k_main_title))
            << ::testing::PrintToString(e2e->window_titles(*program->program_pid()));
    }

    // Whether the program shows a window titled `title` within `timeout`.
    bool wait_for_window_titled(const std::string& title, std::chrono::milliseconds timeout = 10s) {
        return wait_until(
            [&] { return e2e->window_titled(*program->program_pid(), title).has_value(); },
            timeout);
    }

    // The main window, whatever page it shows ("Quorvanta", "Quorvanta - <page>").
    std::optional<std::string> main_window() const {
        return e2e->window_where(*program->program_pid(), [](const std::string& title) {
            return title.starts_with("Quorvanta");
        });
    }
    std::optional<std::string> settings_window() const {
        return e2e->window_titled(*program->program_pid(), k_settings_title);
    }

    // Presses `keys` (xdotool's names) on the X server.
    static bool press(const std::string& keys) {
        return run_command({"xdotool", "key", keys}).has_value();
    }
    // Presses `keys` in the main window, which gets the focus first.
    bool press_in_main_window(const std::vector<std::string>& keys) {
        const auto window = main_window();
        if (!window || !focus_x_window(*window)) {
            return false;
        }
        for (const auto& key : keys) {
            if (!press(key)) {
                return false;
            }
        }
        return true;
    }

    std::vector<RecordedRequest> requests_to(const std::string& method,
                                             const std::string& path) const {
        std::vector<RecordedRequest> found;
        for (auto& request : e2e->standin().requests()) {
            if (request.method == method && request.path == path) {
                found.push_back(std::move(request));
            }
        }
        return found;
    }
    std::vector<nlohmann::json> notifications_titled(const std::string& title) const {
        std::vector<nlohmann::json> found;
        for (auto& call : e2e->notifications()) {
            if (call.value("summary", "") == title) {
                found.push_back(std::move(call));
            }
        }
        return found;
    }
};

}  // namespace quorvanta::test_support
