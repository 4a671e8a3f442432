/*
 * Checks credential entries and secrets before the store's _impl methods see them. Each public
 * method first runs check_entry, which needs a non-empty service and user that are both valid
 * UTF-8. Setting a password also measures it in UTF-16 units against k_max_credential_utf16_units,
 * and reading one refuses a stored secret that is not UTF-8. Failures come back as CredentialError
 * values that carry a kind and a readable message.
 */
#include <quorvanta/platform/credentials.hpp>

#include "services_text.hpp"

namespace quorvanta::platform {
namespace {

base::Unexpected<CredentialError> fail(CredentialErrorKind kind, std::string message) {
    return base::Unexpected(CredentialError{kind, std::move(message)});
}

// Emptiness is checked before encoding, so an entry that is both empty and malformed reports
// Invalid.
std::optional<CredentialError> check_entry(const CredentialEntry& entry) {
    if (entry.service.empty() || entry.user.empty()) {
        return CredentialError{CredentialErrorKind::Invalid,
                               "A credential needs a service and a user name."};
    }
    if (!detail::is_valid_utf8(entry.service) || !detail::is_valid_utf8(entry.user)) {
        return CredentialError{CredentialErrorKind::BadEncoding,
                               "A credential's service and user names must be UTF-8 text."};
    }
    return std::nullopt;
}

}  // namespace

// Only the message is returned; the kind is dropped.
std::string credential_error(const CredentialError& error) {
    return error.message;
}

base::Result<CredentialEntry, CredentialError> CredentialStore::credential_entry(
    std::string_view service, std::string_view user) const {
    CredentialEntry entry{std::string(service), std::string(user)};
    if (auto error = check_entry(entry)) {
        return base::Unexpected(std::move(*error));
    }
    return entry;
}

base::Result<void, CredentialError> CredentialStore::set_credential_password(
    const CredentialEntry& entry, std::string_view password) {
    if (auto error = check_entry(entry)) {
        return base::Unexpected(std::move(*error));
    }
    // No length means the password is not UTF-8, which is reported as BadEncoding before any
    // length check.
    const auto units = detail::utf16_length(password);
    if (!units) {
        return fail(CredentialErrorKind::BadEncoding, "The secret is not UTF-8 text.");
    }
    if (*units > k_max_credential_utf16_units) {
        return fail(CredentialErrorKind::TooLong,
                    "The secret is longer than the credential store accepts (" +
                        std::to_string(k_max_credential_utf16_units) + " UTF-16 units).");
    }
    return set_credential_password_impl(entry, password);
}

base::Result<std::string, CredentialError> CredentialStore::get_credential_password(
    const CredentialEntry& entry) {
    if (auto error = check_entry(entry)) {
        return base::Unexpected(std::move(*error));
    }
    // A failure from the backend is passed on as it is; only a secret that was found is checked
    // for UTF-8.
    auto secret = get_credential_password_impl(entry);
    if (secret && !detail::is_valid_utf8(*secret)) {
        return fail(CredentialErrorKind::BadEncoding, "The stored secret is not UTF-8 text.");
    }
    return secret;
}

base::Result<void, CredentialError> CredentialStore::erase_credential(
    const CredentialEntry& entry) {
    if (auto error = check_entry(entry)) {
        return base::Unexpected(std::move(*error));
    }
    return erase_credential_impl(entry);
}

}  // namespace quorvanta::platform
