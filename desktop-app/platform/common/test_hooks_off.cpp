// The test hooks of a build without them: nothing is read.

#include <quorvanta/platform/test_hooks.hpp>

namespace quorvanta::platform {

bool test_hooks_built_in() noexcept {
    return false;
}

HttpTestOverrides http_test_overrides_from_environment() {
    return {};
}

std::optional<std::string> updater_test_public_key() {
    return std::nullopt;
}

}  // namespace quorvanta::platform
