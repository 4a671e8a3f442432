#pragma once

// In-memory credential store for tests: entries in a map, scripted failures, a lock
// switch and a record of every call.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quorvanta/platform/credentials.hpp>

namespace quorvanta::platform::memory {

enum class CredentialOperation { Set, Get, Erase };

struct CredentialCall {
    CredentialOperation operation;
    CredentialEntry entry;

    friend bool operator==(const CredentialCall&, const CredentialCall&) = default;
};

class MemoryCredentialStore final : public CredentialStore {
  public:
    // Every later call fails with this error until it is cleared with std::nullopt.
    void fail_with(std::optional<CredentialError> error);
    // Only the next call fails with this error.
    void fail_next(CredentialError error);
    // While locked, reads and erases of a stored entry fail with Locked (a missing entry
    // is still NoEntry) and writes fail with Locked.
    void set_locked(bool locked);

    // Stores a secret as another program would: no checks, no call recorded.
    void put_raw(const CredentialEntry& entry, std::string secret);
    std::optional<std::string> stored(const CredentialEntry& entry) const;
    std::size_t entry_count() const;
    std::vector<CredentialCall> calls() const;

  protected:
    base::Result<void, CredentialError> set_credential_password_impl(
        const CredentialEntry& entry, std::string_view password) override;
    base::Result<std::string, CredentialError> get_credential_password_impl(
        const CredentialEntry& entry) override;
    base::Result<void, CredentialError> erase_credential_impl(
        const CredentialEntry& entry) override;

  private:
    using Key = std::pair<std::string, std::string>;

    // Records the call and returns the scripted failure for it, if any.
    std::optional<CredentialError> begin_call(CredentialOperation operation,
                                              const CredentialEntry& entry);

    mutable std::mutex m_mutex;
    std::map<Key, std::string> m_entries;
    std::vector<CredentialCall> m_calls;
    std::optional<CredentialError> m_persistent_failure;
    std::optional<CredentialError> m_next_failure;
    bool m_locked = false;
};

}  // namespace quorvanta::platform::memory
