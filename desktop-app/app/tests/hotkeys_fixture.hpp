#pragma once

// The desktop program's hotkeys, alerts and settings on the in-memory backend: the
// stand-in of the service, notification texts and a signed-in program.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/test_support/app/service_standin.hpp>
#include <quorvanta/test_support/app/test_app.hpp>

namespace quorvanta::app::testing {

inline constexpr const char* k_action_path = "/api/desktop/action";

// The program's shared HTTP client is built on its first request, which the alert task of
// any started program may make: the stand-in's overrides must be in place before that.
class StandinEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { (void)service_standin(); }
};
[[maybe_unused]] inline ::testing::Environment* const k_standin_environment =
    ::testing::AddGlobalTestEnvironment(new StandinEnvironment);

inline platform::Shortcut shortcut(std::string_view accelerator) {
    return platform::parse_shortcut(accelerator).value();
}

inline std::vector<std::pair<std::string, std::string>> shown(const TestApp& app) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& notification : app.notifications->shown()) {
        texts.emplace_back(notification.title, notification.body);
    }
    return texts;
}

// Runs a task without a value to its end.
inline void run_to_end(platform::memory::ManualRuntime& runtime, platform::Task<void> task) {
    auto handle = runtime.spawn_task(std::move(task));
    runtime.run_until_idle();
    auto outcome = handle.try_take();
    ASSERT_TRUE(outcome && *outcome) << "the task did not finish";
}

inline test_support::StandinReply no_answer() {
    test_support::StandinReply reply = test_support::StandinReply::json(200, "{}");
    reply.behaviour = test_support::StandinBehaviour::DropBeforeAnswer;
    return reply;
}

inline core::Settings three_kinds_of_hotkey() {
    core::Settings settings;
    settings.panic = "Ctrl+Alt+P";
    settings.focus = "Ctrl+Alt+F";
    settings.statuses["abc"] = {{"s1", "Ctrl+Alt+1"}, {"s2", "Ctrl+Alt+2"}, {"s3", "Ctrl+Alt+3"}};
    settings.statuses["other"] = {{"o1", "Ctrl+Alt+9"}};
    return settings;
}

// A program with a community, a device key and the given settings, registered.
struct SignedInApp {
    explicit SignedInApp(core::Settings settings) : app(false) {
        EXPECT_TRUE(write_settings_file(app.app(), settings));
        EXPECT_TRUE(write_community_file(app.app(), "abc"));
        EXPECT_TRUE(store_device_key(app.app(), "key-1"));
        app.start();
    }
    TestApp app;
};

}  // namespace quorvanta::app::testing
