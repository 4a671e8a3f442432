// Stand-ins until the service connection's bodies land; that area deletes this file.
#include <quorvanta/app/signin.hpp>

namespace quorvanta::app {

// These launch entry points return at once and do nothing.
void start_launch(const platform::AppHandle&) {}
void resume_launch(const platform::AppHandle&) {}
void launch_with_limit(const platform::AppHandle&) {}
// Both return the plain SignIn screen without creating a challenge or setting the screen.
Screen start_sign_in(const platform::AppHandle&, AppState&) { return screen::SignIn{}; }
Screen cancel_sign_in(const platform::AppHandle&, AppState&) { return screen::SignIn{}; }
void handle_deep_link_event(const platform::AppHandle&, const platform::Event&) {}
// Reports that no key is stored, without touching any store.
base::Result<std::optional<std::string>, std::string> read_device_key(const platform::AppHandle&) {
    return std::optional<std::string>{};
}
// Storing always fails with "not available"; deleting, below, always reports success.
base::Result<void, std::string> store_device_key(const platform::AppHandle&, const std::string&) {
    return base::Unexpected(std::string("not available"));
}
base::Result<void, std::string> delete_device_key(const platform::AppHandle&) { return {}; }
platform::Task<void> sign_out_device(platform::AppHandle) { co_return; }

}  // namespace quorvanta::app
