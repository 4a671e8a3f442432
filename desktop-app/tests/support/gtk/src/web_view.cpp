/*
 * Drives a WebKitGTK view from the test by spinning the default main context. run_script starts an
 * asynchronous JavaScript call, then iterates until the callback marks a shared state done or the
 * scaled timeout passes. script_value and script_becomes are built on run_script.
 * run_scenario_when_loaded queues an idle job that waits for the main window's view to load, runs
 * the scenario and then exits the application.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include <quorvanta/platform/gtk/shell_gtk.hpp>
#include <quorvanta/test_support/gtk/web_view.hpp>
#include <quorvanta/test_support/time_factor.hpp>

#include "glib_ptr.hpp"

namespace quorvanta::platform::gtk::testing {

ScriptResult run_script(WebKitWebView* view, const std::string& body,
                        std::chrono::milliseconds timeout) {
    struct State {
        bool done = false;
        ScriptResult result;
    };
    // The callback owns a heap copy of this shared_ptr, so a call that times out still leaves
    // valid state for a late answer to write into.
    auto shared = std::make_shared<State>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the heap shared_ptr so that it is deleted when the callback returns.
            const std::unique_ptr<std::shared_ptr<State>> owner(
                static_cast<std::shared_ptr<State>*>(data));
            State& out = **owner;
            GErrorPtr error;
            const GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, error.out()));
            if (!value) {
                out.result.error = error ? std::string(error_message(error)) : "no result";
            } else {
                out.result.ok = true;
                // For undefined the value stays a null json; otherwise the JSON text from
                // JavaScriptCore is parsed.
                if (!jsc_value_is_undefined(value.get())) {
                    const GCharPtr json(jsc_value_to_json(value.get(), 0));
                    out.result.value =
                        nlohmann::json::parse(json ? std::string(json.view()) : "null");
                }
            }
            out.done = true;
        },
        new std::shared_ptr<State>(shared));
    // Only when the callback has not run in time is this error set; a later answer writes into the
    // shared state, not into the copy returned here.
    if (!iterate_until([&] { return shared->done; }, timeout)) {
        shared->result.error = "the script did not finish";
    }
    return shared->result;
}

nlohmann::json script_value(WebKitWebView* view, const std::string& body,
                            std::chrono::milliseconds timeout) {
    ScriptResult result = run_script(view, body, timeout);
    if (!result.ok) {
        // For example, a timeout becomes the JSON string "error: the script did not finish".
        return "error: " + result.error;
    }
    return std::move(result.value);
}

bool script_becomes(WebKitWebView* view, const std::string& body, const nlohmann::json& expected,
                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try waits at most 2 s, so a call lost while the page is replaced does not use up
        // the whole timeout.
        const ScriptResult result = run_script(view, body, std::chrono::seconds(2));
        if (result.ok && result.value == expected) {
            return true;
        }
        // The condition is never true: this just pumps the main loop for 50 ms (scaled) between
        // polls.
        iterate_until([] { return false; }, std::chrono::milliseconds(50));
    }
    return false;
}

std::string current_uri(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? uri : "";
}

void run_when_idle(std::function<void()> job) {
    // Returning G_SOURCE_REMOVE runs the job once; the destroy notify then deletes the heap
    // std::function.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_scenario_when_loaded(const AppHandle& app, std::function<bool(WebKitWebView*)> loaded,
                              Scenario scenario) {
    // Captures the handle by copy so it outlives the setup call that queued this job.
    run_when_idle([app, loaded = std::move(loaded), scenario = std::move(scenario)] {
        WebKitWebView* view = webview_of(app, "main");
        EXPECT_NE(view, nullptr);
        if (view != nullptr) {
            // A view that never loads is recorded as a failure, but the scenario still runs.
            EXPECT_TRUE(iterate_until([&] { return loaded(view); }));
            scenario(const_cast<AppHandle&>(app), view);
        }
        // Exits even when there is no view, so the program's run returns instead of waiting.
        app.exit_app(0);
    });
}

}  // namespace quorvanta::platform::gtk::testing
