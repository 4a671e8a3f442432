/*
 * Keeps the device key in the platform credential store and drives browser sign-in and sign-out.
 * start_sign_in makes a challenge, keeps it in AppState::pending_sign_in, opens the authorize
 * address and shows the waiting screen. A deep-link event is reduced to URL strings, and
 * handle_sign_in_link takes the pending challenge when a link parses as a callback for its state.
 * The code and verifier then go to the service in a detached task, and the device key returned is
 * stored before start_launch runs. sign_out_device drops any pending challenge, asks the service
 * to forget the device using the stored key, deletes the key locally in every case and returns to
 * the sign-in screen.
 */
#include <nlohmann/json.hpp>
#include <utility>

#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/core/api_records.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/service_plugins.hpp>

namespace quorvanta::app {

namespace {

// Service and user pair that names the single credential-store entry; read, store and delete all
// go through this same entry.
constexpr std::string_view k_key_service = "Quorvanta";
constexpr std::string_view k_key_user = "device-key";

// Texts shown to the user; exchange_failure_text chooses among the banned, unreachable and
// sign-in-failed texts by ApiError.
constexpr std::string_view k_banned_text = "This account is banned from Quorvanta.";
constexpr std::string_view k_unreachable_text =
    "Quorvanta could not be reached. Check your internet connection.";
constexpr std::string_view k_sign_in_failed_text =
    "Sign-in did not finish. The browser link may have expired.";
// Shown when the service handed out a key but the credential store refused it; the key then exists
// only in the exchange task and is not kept.
constexpr std::string_view k_key_not_saved_text =
    "Signed in, but the sign-in could not be saved on this computer.";
// Put on the sign-in screen only when the revoke request failed with a Network or Http error; the
// local key is deleted anyway.
constexpr std::string_view k_sign_out_unconfirmed_text =
    "Signed out on this computer, but Quorvanta could not be reached. To finish, sign this "
    "computer out under Profile > Desktop apps.";

// Error text for the AppHandle overloads when platform services hold no credential store.
std::string no_store_text() {
    return "no credential store";
}

// Prefers an opener held in OpenerState managed state and falls back to the one in
// PlatformServices; returns null when neither exists or holds one, so callers must check.
platform::Opener* find_opener(const platform::AppHandle& app) {
    if (auto* state = app.try_managed_state<platform::OpenerState>(); state && state->opener) {
        return state->opener.get();
    }
    if (auto* services = app.try_managed_state<PlatformServices>(); services && services->opener) {
        return services->opener.get();
    }
    return nullptr;
}

// Banned and Network get their own texts; Revoked, Unauthorized and Http break out to the generic
// sign-in-failed text, which is also returned for any value the switch does not name.
std::string_view exchange_failure_text(ApiError error) {
    switch (error) {
        case ApiError::Banned:
            return k_banned_text;
        case ApiError::Network:
            return k_unreachable_text;
        case ApiError::Revoked:
        case ApiError::Unauthorized:
        case ApiError::Http:
            break;
    }
    return k_sign_in_failed_text;
}

}  // namespace

// --- Device key -------------------------------------------------------------------------

base::Result<platform::CredentialEntry, std::string> device_entry(
    const platform::CredentialStore& store) {
    // Store lookup errors become strings through credential_error, so every caller sees the same
    // string error type.
    auto entry = store.credential_entry(k_key_service, k_key_user);
    if (!entry) {
        return base::Unexpected(platform::credential_error(entry.error()));
    }
    return std::move(*entry);
}

// Returns an empty optional, not an error, both when no entry exists and when the stored secret is
// empty, so callers treat "never signed in" and "blank key" alike; any other store failure becomes
// an error string.
base::Result<std::optional<std::string>, std::string> read_device_key(
    platform::CredentialStore& store) {
    auto entry = device_entry(store);
    if (!entry) {
        return base::Unexpected(entry.error());
    }
    auto secret = store.get_credential_password(*entry);
    if (!secret) {
        if (secret.error().kind == platform::CredentialErrorKind::NoEntry) {
            return std::optional<std::string>{};
        }
        return base::Unexpected(platform::credential_error(secret.error()));
    }
    // An empty password counts as no key, so a blank secret never gets sent as a bearer token.
    if (secret->empty()) {
        return std::optional<std::string>{};
    }
    return std::optional<std::string>(std::move(*secret));
}

// Writes the key into the fixed entry; a store failure comes back as its credential_error text.
base::Result<void, std::string> store_device_key(platform::CredentialStore& store,
                                                 const std::string& key) {
    auto entry = device_entry(store);
    if (!entry) {
        return base::Unexpected(entry.error());
    }
    if (auto stored = store.set_credential_password(*entry, key); !stored) {
        return base::Unexpected(platform::credential_error(stored.error()));
    }
    return {};
}

// A NoEntry failure on erase counts as success, so deleting with nothing stored, or deleting
// twice, returns success.
base::Result<void, std::string> delete_device_key(platform::CredentialStore& store) {
    auto entry = device_entry(store);
    if (!entry) {
        return base::Unexpected(entry.error());
    }
    auto erased = store.erase_credential(*entry);
    if (!erased && erased.error().kind != platform::CredentialErrorKind::NoEntry) {
        return base::Unexpected(platform::credential_error(erased.error()));
    }
    return {};
}

// Each AppHandle overload takes the credential store from platform_services, fails with
// no_store_text when it is null and otherwise forwards to the store overload.
base::Result<std::optional<std::string>, std::string> read_device_key(
    const platform::AppHandle& app) {
    const auto& store = platform_services(app).credentials;
    if (!store) {
        return base::Unexpected(no_store_text());
    }
    return read_device_key(*store);
}

base::Result<void, std::string> store_device_key(const platform::AppHandle& app,
                                                 const std::string& key) {
    const auto& store = platform_services(app).credentials;
    if (!store) {
        return base::Unexpected(no_store_text());
    }
    return store_device_key(*store, key);
}

base::Result<void, std::string> delete_device_key(const platform::AppHandle& app) {
    const auto& store = platform_services(app).credentials;
    if (!store) {
        return base::Unexpected(no_store_text());
    }
    return delete_device_key(*store);
}

// --- Browser sign-in --------------------------------------------------------------------

Screen start_sign_in(const platform::AppHandle& app, AppState& state) {
    // A fresh challenge per call; setting it replaces any earlier one, so callback links are
    // matched only against the state of the newest attempt.
    core::SignInChallenge challenge = core::new_sign_in_challenge();
    std::string address = core::authorize_url(core::k_service_origin, challenge, device_label(app));
    state.pending_sign_in.set(std::move(challenge));
    // Without a browser the waiting screen still offers the address for copying.
    if (platform::Opener* opener = find_opener(app)) {
        (void)opener->open_url_in_browser(address);
    }
    // The same screen is both set as current and returned to the caller.
    Screen waiting = screen::Waiting{std::move(address)};
    set_screen(app, waiting);
    return waiting;
}

Screen cancel_sign_in(const platform::AppHandle& app, AppState& state) {
    (void)state.pending_sign_in.exchange(std::nullopt);
    Screen sign_in = screen::SignIn{};
    set_screen(app, sign_in);
    return sign_in;
}

// The payload may be a JSON array or a string holding one. Any element that is not a string or not
// a parsable URL drops the whole event, not just that element; accepted links are passed on in
// href() form.
void handle_deep_link_event(const platform::AppHandle& app, const platform::Event& event) {
    nlohmann::json list = event.payload;
    if (list.is_string()) {
        // Parsing with exceptions turned off yields a discarded value on bad text, which fails the
        // array check below and ends the call quietly.
        list = nlohmann::json::parse(list.get<std::string>(), nullptr, false);
    }
    if (!list.is_array()) {
        return;
    }
    std::vector<std::string> links;
    links.reserve(list.size());
    for (const auto& element : list) {
        if (!element.is_string()) {
            return;
        }
        auto url = base::parse_url(element.get<std::string>());
        if (!url) {
            return;
        }
        links.emplace_back(url->href());
    }
    handle_sign_in_link(app, links);
}

// The first link whose callback parses against the pending state wins. The challenge is moved out
// and reset inside the same with() call, so a repeated or second matching link finds nothing
// pending and is ignored.
void handle_sign_in_link(const platform::AppHandle& app, const std::vector<std::string>& links) {
    auto& state = app.managed_state<AppState>();
    struct Match {
        std::string code;
        core::SignInChallenge challenge;
    };
    std::optional<Match> match =
        state.pending_sign_in.with([&](std::optional<core::SignInChallenge>& pending) {
            std::optional<Match> found;
            if (!pending) {
                return found;
            }
            for (const auto& link : links) {
                if (auto code = core::parse_sign_in_callback(link, pending->state)) {
                    found = Match{std::move(*code), std::move(*pending)};
                    pending.reset();
                    break;
                }
            }
            return found;
        });
    // No pending sign-in or no matching link: the screen is left as it is.
    if (!match) {
        return;
    }
    // The window is focused and SigningIn shown before the exchange starts; the handle is cloned
    // because the detached task outlives this call.
    focus_main_window(app);
    set_screen(app, screen::SigningIn{});
    platform::detach_task(platform::spawn_task(exchange_sign_in_code(
        platform::clone_app_handle(app), std::move(match->code), std::move(match->challenge))));
}

// Posts device, OS and version labels with the code and the matched challenge's verifier to
// /api/desktop/token. A failed request maps through exchange_failure_text; an unreadable body, an
// unreadable record or an empty device_key gives the generic failure; a store failure gives the
// key-not-saved text; start_launch runs only after the key is stored.
platform::Task<void> exchange_sign_in_code(platform::AppHandle app, std::string code,
                                           core::SignInChallenge challenge) {
    nlohmann::json body = nlohmann::json::object();
    body["device_name"] = device_label(app);
    body["os"] = os_label(app);
    body["app_version"] = app_version_label(app);
    body["code"] = std::move(code);
    body["verifier"] = std::move(challenge.verifier);

    platform::HttpRequest request = http_client().http_request(
        platform::HttpMethod::Post, api_endpoint(core::k_service_origin, "/api/desktop/token"));
    request.json_body(body);
    auto response = co_await send_api_request(std::move(request));
    if (!response) {
        set_screen(app, screen::Error{std::string(exchange_failure_text(response.error()))});
        co_return;
    }
    auto bytes = co_await platform::read_response_bytes(*response);
    std::optional<std::string> key;
    // A body read failure leaves key empty and ends in the same generic error as a bad record.
    if (bytes) {
        if (auto token = core::read_api_record<core::TokenResponse>(*bytes);
            token && !token->device_key.empty()) {
            key = std::move(token->device_key);
        }
    }
    if (!key) {
        set_screen(app, screen::Error{std::string(k_sign_in_failed_text)});
        co_return;
    }
    if (!store_device_key(app, *key)) {
        set_screen(app, screen::Error{std::string(k_key_not_saved_text)});
        co_return;
    }
    start_launch(app);
}

// --- Sign-out ---------------------------------------------------------------------------

platform::Task<void> sign_out_device(platform::AppHandle app) {
    (void)app.managed_state<AppState>().pending_sign_in.exchange(std::nullopt);

    // Blocking jobs start outside the co_await expression (GCC 12 destroys a lambda
    // temporary there twice).
    auto reading = platform::run_on_blocking_thread([app] { return read_device_key(app); });
    // read nests three layers: the join result, the read_device_key result, then the optional key.
    auto read = co_await platform::await_join(std::move(reading));
    std::optional<std::string> message;
    // A request is sent only when the join worked, the read worked and a key is present, so
    // signing out without a stored key makes no call to the service.
    if (read && *read && **read) {
        platform::HttpRequest request =
            http_client().http_request(platform::HttpMethod::Delete,
                                       api_endpoint(core::k_service_origin, "/api/desktop/device"));
        request.add_bearer_header(***read);
        auto response = co_await send_api_request(std::move(request));
        // Other API errors, such as Unauthorized or Revoked, leave message empty, so the sign-in
        // screen shows no note for them.
        if (!response &&
            (response.error() == ApiError::Network || response.error() == ApiError::Http)) {
            message = std::string(k_sign_out_unconfirmed_text);
        }
    }

    // The key is deleted whether or not the service answered; the outcome of the delete is
    // dropped.
    auto deleting =
        platform::run_on_blocking_thread([app] { return delete_device_key(app).has_value(); });
    (void)co_await platform::await_join(std::move(deleting));

    // Browsing data is cleared only when a window labelled "main" exists.
    if (auto window = app.find_window_by_label("main")) {
        (void)app.clear_browsing_data(*window);
    }
    // message stays empty unless the revoke went unconfirmed.
    set_screen(app, screen::SignIn{std::move(message)});
}

}  // namespace quorvanta::app
