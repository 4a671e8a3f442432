/*
 * Builds the desktop sign-in and reads its answer. A challenge holds a random verifier and state,
 * and the challenge text is the base64url SHA-256 of the verifier. The authorize URL carries the
 * challenge, the state and the device. parse_sign_in_callback accepts the deep link that comes
 * back only when its scheme, host, path and state all match, and yields the code.
 * classify_api_error turns an HTTP status and its JSON error body into an ApiError.
 */
#include <cstdint>
#include <vector>

#include <quorvanta/base/crypto.hpp>
#include <quorvanta/base/json.hpp>
#include <quorvanta/base/text.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/core/auth.hpp>
#include <quorvanta/core/service_config.hpp>

namespace quorvanta::core {

namespace {

// 48 random bytes give 64 base64url characters, and 24 give 32, since both counts divide by three.
constexpr std::size_t k_verifier_bytes = 48;
constexpr std::size_t k_state_bytes = 24;

// More than this many arrays or objects open at once and an error body is not read.
constexpr std::size_t k_error_body_depth = 127;

// Trailing slashes are stripped, so an origin ending in "//" still gets "/desktop/authorize" with
// a single slash.
std::string_view without_trailing_slashes(std::string_view origin) {
    while (origin.ends_with('/')) {
        origin.remove_suffix(1);
    }
    return origin;
}

}  // namespace

std::string random_token(std::size_t byte_count) {
    std::vector<std::uint8_t> bytes(byte_count, 0);
    base::fill_random_bytes(bytes);
    return base::base64_url_encode(bytes);
}

std::string sha256_b64url(std::string_view text) {
    const base::Sha256Digest digest = base::sha256_digest(text);
    return base::base64_url_encode(digest);
}

SignInChallenge new_sign_in_challenge() {
    SignInChallenge challenge;
    challenge.verifier = random_token(k_verifier_bytes);
    // The challenge is derived from the verifier, so only the challenge and state go into the URL.
    // The verifier stays in the returned struct.
    challenge.challenge = sha256_b64url(challenge.verifier);
    challenge.state = random_token(k_state_bytes);
    return challenge;
}

std::string authorize_url(std::string_view origin, const SignInChallenge& challenge,
                          std::string_view device) {
    // The query keys are written in the order challenge, state, device.
    std::string url(without_trailing_slashes(origin));
    url += "/desktop/authorize?";
    url += base::serialize_query_pairs(
        {{"challenge", challenge.challenge}, {"state", challenge.state}, {"device", device}});
    return url;
}

// A URL that fails to parse, or has another scheme or host (compared ignoring ASCII case), or a
// path other than empty or "/", gives nothing.
std::optional<std::string> parse_sign_in_callback(std::string_view url,
                                                  std::string_view expected_state) {
    const std::optional<base::Url> parsed = base::parse_url(url);
    if (!parsed) {
        return std::nullopt;
    }
    if (!base::ascii_equals_ignore_case(base::url_scheme(*parsed), k_deep_link_scheme)) {
        return std::nullopt;
    }
    // The host of a non-special scheme keeps the case it was written in.
    const std::optional<std::string_view> host = base::url_host(*parsed);
    if (!host || !base::ascii_equals_ignore_case(*host, k_sign_in_callback_host)) {
        return std::nullopt;
    }
    const std::string_view path = base::url_path(*parsed);
    if (!path.empty() && path != "/") {
        return std::nullopt;
    }

    std::optional<std::string> state;
    std::optional<std::string> code;
    // A missing query reads as empty. A key given twice keeps its last value, because each match
    // overwrites the earlier one.
    for (auto& [key, value] : base::parse_query_text(base::url_query(*parsed).value_or(""))) {
        if (key == "state") {
            state = std::move(value);
        } else if (key == "code") {
            code = std::move(value);
        }
    }
    // An empty expected state refuses every callback, even one carrying "state=" with an empty
    // value.
    if (!state || expected_state.empty() || *state != expected_state) {
        return std::nullopt;
    }
    // A missing or empty code also gives nothing.
    return non_empty(std::move(code));
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return text;
}

// A 401 becomes Revoked only with the error text "revoked", and otherwise Unauthorized. A 403
// becomes Banned only with "banned". Every other case becomes Http, including a 403 with another
// text. A body that is not JSON, or that has no string "error", falls back to the status alone.
ApiError classify_api_error(std::uint16_t status, std::string_view body) {
    const ApiError fallback = status == 401 ? ApiError::Unauthorized : ApiError::Http;
    // A key the body repeats keeps its last value: only the shape of the body is checked.
    base::detail::JsonDuplicateKeys repeated;
    const auto json =
        base::detail::read_json_text_keeping_duplicates(body, k_error_body_depth, repeated);
    if (!json) {
        return fallback;
    }
    const base::Json* error = base::json_object_get(*json, "error");
    if (error == nullptr || !error->is_string()) {
        return fallback;
    }
    const auto& text = error->get_ref<const std::string&>();
    if (status == 401) {
        return text == "revoked" ? ApiError::Revoked : ApiError::Unauthorized;
    }
    if (status == 403 && text == "banned") {
        return ApiError::Banned;
    }
    return ApiError::Http;
}

}  // namespace quorvanta::core
