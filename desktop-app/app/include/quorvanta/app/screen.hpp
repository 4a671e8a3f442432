#pragma once

// The main window's local screen and its JSON form (the reply of get_screen and retry,
// and the payload of the page event "screen").

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace quorvanta::app {

namespace screen {
struct SignIn {
    std::optional<std::string> message;
    friend bool operator==(const SignIn&, const SignIn&) = default;
};
struct Waiting {
    std::string url;
    friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct SigningIn {
    friend bool operator==(const SigningIn&, const SigningIn&) = default;
};
struct Loading {
    friend bool operator==(const Loading&, const Loading&) = default;
};
struct Offline {
    friend bool operator==(const Offline&, const Offline&) = default;
};
struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace screen

using Screen = std::variant<screen::SignIn, screen::Waiting, screen::SigningIn, screen::Loading,
                            screen::Offline, screen::Error>;

// {"screen":"sign_in","message":null}, {"screen":"loading"}, …; members in that order.
[[nodiscard]] nlohmann::ordered_json screen_to_json(const Screen& screen);
// null when there is no screen.
[[nodiscard]] nlohmann::ordered_json screen_to_json(const std::optional<Screen>& screen);

}  // namespace quorvanta::app
