#pragma once

// What a test that starts the program hands it through the environment. Only a build
// configured with QUORVANTA_TEST_HOOKS=ON compiles the source that reads the variables
// (common/test_hooks.cpp); every other build, the default and the release among them,
// compiles common/test_hooks_off.cpp, which reads nothing and gives nothing.
//   QUORVANTA_TEST_HTTP_CA_FILE     a PEM file to trust besides the system's
//   QUORVANTA_TEST_HTTP_CONNECT_TO  "host:port=host:port" items separated by ","
//   QUORVANTA_TEST_HTTP_TIMEOUTS_MS "connect,total"
//   QUORVANTA_TEST_UPDATER_PUBKEY   the updater's public key, in the form of the compiled-in
//                                   key, in place of the release key
// (The GTK shell's hooks, web views and automation, follow the same choice.)

#include <optional>
#include <string>

#include <quorvanta/platform/http.hpp>

namespace quorvanta::platform {

// Whether this build reads the variables.
[[nodiscard]] bool test_hooks_built_in() noexcept;

// The HTTP client overrides the variables name. Unset variables leave their part empty;
// malformed items are skipped.
[[nodiscard]] HttpTestOverrides http_test_overrides_from_environment();

// The updater key the environment names; none when unset or empty.
[[nodiscard]] std::optional<std::string> updater_test_public_key();

}  // namespace quorvanta::platform
