#pragma once

// Browser sign-in: the one-time challenge, the address of the sign-in page, the callback
// link; and the kinds of a failed service call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::core {

// One browser sign-in in progress. All three are base64url without padding: `verifier` of 48
// random bytes (64 characters), `challenge` the SHA-256 of the verifier text (43), `state` of
// 24 random bytes (32).
struct SignInChallenge {
    std::string verifier;
    std::string challenge;
    std::string state;

    friend bool operator==(const SignInChallenge&, const SignInChallenge&) = default;
};

// `byte_count` fresh random bytes as base64url without padding.
std::string random_token(std::size_t byte_count);

// SHA-256 of the text's bytes as base64url without padding (43 characters).
std::string sha256_b64url(std::string_view text);

SignInChallenge new_sign_in_challenge();

// `origin` (trailing "/" removed) + "/desktop/authorize?challenge=...&state=...&device=...",
// form-urlencoded. Does not check the origin.
std::string authorize_url(std::string_view origin, const SignInChallenge& challenge,
                          std::string_view device);

// The `code` of a callback link quorvanta://auth[/]?code=...&state=... whose (last) state is
// exactly `expected_state`; none for anything else, an empty expected state included.
std::optional<std::string> parse_sign_in_callback(std::string_view url,
                                                  std::string_view expected_state);

// The text when it is present and not empty.
std::optional<std::string> non_empty(std::optional<std::string> text);

// The kinds of a failed service call.
enum class ApiError : std::uint8_t {
    Revoked = 0,       // 401 with error "revoked": the device key was withdrawn
    Unauthorized = 1,  // any other 401
    Banned = 2,        // 403 with error "banned"
    Network = 3,       // no answer
    Http = 4,          // any other failed answer, or an answer that cannot be read
};

// The kind of an answer outside 200 to 299, from its status and the `error` string of its
// JSON body (byte-exact comparisons).
ApiError classify_api_error(std::uint16_t status, std::string_view body);

}  // namespace quorvanta::core
