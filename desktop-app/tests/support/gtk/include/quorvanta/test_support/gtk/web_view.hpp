#pragma once

// A real web view (WebKitGTK) driven from a test on the main loop: scripts run in the page
// and awaited, the page's address, and a scenario run once the shell's main window has
// loaded its page. Every wait is bounded and scaled by the run's time factor.

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include <quorvanta/platform/shell.hpp>
#include <quorvanta/test_support/gtk/services.hpp>

namespace quorvanta::platform::gtk::testing {

struct ScriptResult {
    bool ok = false;
    nlohmann::json value;  // null for undefined
    std::string error;
};

// Runs an async function body in the page's main world and awaits its promise. A script
// that does not finish in time may still answer later: its state outlives this call.
ScriptResult run_script(WebKitWebView* view, const std::string& body,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The same, giving the value as JSON, or the text "error: …".
nlohmann::json script_value(WebKitWebView* view, const std::string& body,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Polls a script until it returns `expected`. A call made while the page is being replaced
// may never answer, so each one waits briefly and the next poll goes to the new page.
bool script_becomes(WebKitWebView* view, const std::string& body, const nlohmann::json& expected,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The view's address, "" before it has one.
std::string current_uri(WebKitWebView* view);

// Runs `job` once from the default main context when it is idle.
void run_when_idle(std::function<void()> job);

using Scenario = std::function<void(AppHandle& app, WebKitWebView* view)>;

// From the application's setup: once the main loop runs, waits until the web view of the
// window `main` is `loaded`, runs the scenario, then exits the application.
void run_scenario_when_loaded(const AppHandle& app, std::function<bool(WebKitWebView*)> loaded,
                              Scenario scenario);

}  // namespace quorvanta::platform::gtk::testing
