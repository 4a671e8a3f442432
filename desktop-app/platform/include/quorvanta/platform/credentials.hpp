#pragma once

// The system credential store: one secret per (service, user) entry.

#include <cstddef>
#include <string>
#include <string_view>

#include <quorvanta/base/result.hpp>

namespace quorvanta::platform {

enum class CredentialErrorKind {
    NoEntry,      // nothing is stored under the entry
    Locked,       // an item exists but its collection is locked
    Unavailable,  // no credential store answers (no Secret Service on the session bus)
    BadEncoding,  // a secret or name that is not valid UTF-8
    TooLong,      // a secret longer than the store accepts
    Invalid,      // an entry with an empty service or user name
    Platform,     // any other failure the store reports
};

struct CredentialError {
    CredentialErrorKind kind = CredentialErrorKind::Platform;
    std::string message;  // the store's own description

    friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

// The store's description of an error, for logs and callers that show it.
std::string credential_error(const CredentialError& error);

// Names one entry; obtained from CredentialStore::credential_entry.
struct CredentialEntry {
    std::string service;
    std::string user;

    friend bool operator==(const CredentialEntry&, const CredentialEntry&) = default;
};

// The largest secret any backend accepts: the Windows credential manager's blob limit
// of 2,560 bytes holds 1,280 UTF-16 code units. Every backend enforces it, so a key that
// works on one system works on all.
inline constexpr std::size_t k_max_credential_utf16_units = 1280;

// Every operation blocks until the store answers and may run on any thread; callers
// keep them off the event-loop thread.
class CredentialStore {
  public:
    CredentialStore() = default;
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;
    virtual ~CredentialStore() = default;

    // Fails with Invalid for an empty name and BadEncoding for a name that is not UTF-8.
    base::Result<CredentialEntry, CredentialError> credential_entry(std::string_view service,
                                                                    std::string_view user) const;

    // Creates the entry or replaces its secret. The secret must be UTF-8 and at most
    // k_max_credential_utf16_units long in UTF-16; otherwise nothing changes.
    base::Result<void, CredentialError> set_credential_password(const CredentialEntry& entry,
                                                                std::string_view password);

    // The secret, or NoEntry when nothing is stored (told apart from every other failure).
    base::Result<std::string, CredentialError> get_credential_password(
        const CredentialEntry& entry);

    // Removes the entry; NoEntry when there was none.
    base::Result<void, CredentialError> erase_credential(const CredentialEntry& entry);

  protected:
    virtual base::Result<void, CredentialError> set_credential_password_impl(
        const CredentialEntry& entry, std::string_view password) = 0;
    virtual base::Result<std::string, CredentialError> get_credential_password_impl(
        const CredentialEntry& entry) = 0;
    virtual base::Result<void, CredentialError> erase_credential_impl(
        const CredentialEntry& entry) = 0;
};

}  // namespace quorvanta::platform
