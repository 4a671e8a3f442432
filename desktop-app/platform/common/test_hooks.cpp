// The test hooks of a build that asks for them: the environment a test that starts the
// program sets.

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <quorvanta/platform/test_hooks.hpp>

namespace quorvanta::platform {

// Tells callers that this build reads the test variables below; the build without hooks returns
// false and reads nothing.
bool test_hooks_built_in() noexcept {
    return true;
}

HttpTestOverrides http_test_overrides_from_environment() {
    HttpTestOverrides overrides;
    // Splits at each separator: "a,,b" gives a, an empty item and b. A trailing separator adds no
    // empty item, and an empty string gives none.
    auto split = [](std::string_view text, char separator) {
        std::vector<std::string_view> parts;
        while (!text.empty()) {
            const auto at = text.find(separator);
            parts.push_back(text.substr(0, at));
            text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
        }
        return parts;
    };
    // An empty value is ignored, and at most one CA file comes from the environment.
    if (const char* ca_file = std::getenv("QUORVANTA_TEST_HTTP_CA_FILE"); ca_file && *ca_file) {
        overrides.ca_files.emplace_back(ca_file);
    }
    if (const char* connect_to = std::getenv("QUORVANTA_TEST_HTTP_CONNECT_TO")) {
        for (std::string_view item : split(connect_to, ',')) {
            const auto equals = item.find('=');
            if (equals != std::string_view::npos && equals > 0 && equals + 1 < item.size()) {
                overrides.connect_to.emplace_back(std::string(item.substr(0, equals)),
                                                  std::string(item.substr(equals + 1)));
            }
        }
    }
    if (const char* timeouts = std::getenv("QUORVANTA_TEST_HTTP_TIMEOUTS_MS")) {
        const auto parts = split(timeouts, ',');
        auto milliseconds = [](std::string_view text) -> std::optional<Duration> {
            long value = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            // The whole item must be a positive decimal number, so "250ms", "0" or "-5" give no
            // timeout.
            if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
                return std::nullopt;
            }
            return std::chrono::milliseconds(value);
        };
        // Needs exactly two items: "2000,10000" sets connect to 2 s and total to 10 s. Any other
        // count sets neither, and a bad item leaves only its own timeout unset.
        if (parts.size() == 2) {
            overrides.connect_timeout = milliseconds(parts[0]);
            overrides.total_timeout = milliseconds(parts[1]);
        }
    }
    return overrides;
}

std::optional<std::string> updater_test_public_key() {
    const char* key = std::getenv("QUORVANTA_TEST_UPDATER_PUBKEY");
    // Unset and empty both mean no test key.
    if (key == nullptr || *key == '\0') {
        return std::nullopt;
    }
    return std::string(key);
}

}  // namespace quorvanta::platform
