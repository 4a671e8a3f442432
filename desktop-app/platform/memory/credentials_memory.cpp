/*
 * An in-memory credential store for tests. It keeps secrets in a map keyed by service and user,
 * and it logs every set, get and erase as a call. Tests can also inject failures. Each operation
 * takes the mutex and logs itself through begin_call. It then returns any queued one-shot failure,
 * or else the persistent failure, before it looks at the entries or the locked flag. put_raw and
 * stored use the map directly. They log no call and skip failures and the lock, so tests can seed
 * and inspect secrets freely.
 */
#include <quorvanta/platform/memory/credentials_memory.hpp>

namespace quorvanta::platform::memory {
namespace {

CredentialError no_entry() {
    return {CredentialErrorKind::NoEntry, "No credential is stored for this service and user."};
}

CredentialError locked() {
    return {CredentialErrorKind::Locked, "The credential store is locked."};
}

}  // namespace

// An empty optional clears the persistent failure. A set one makes every later operation fail with
// it until it is cleared, unless a fail_next failure comes first.
void MemoryCredentialStore::fail_with(std::optional<CredentialError> error) {
    std::lock_guard lock(m_mutex);
    m_persistent_failure = std::move(error);
}

// Queues one failure that takes precedence over the persistent one and is used up by the next
// operation. A second call before that replaces the queued failure rather than adding another.
void MemoryCredentialStore::fail_next(CredentialError error) {
    std::lock_guard lock(m_mutex);
    m_next_failure = std::move(error);
}

void MemoryCredentialStore::set_locked(bool is_locked) {
    std::lock_guard lock(m_mutex);
    m_locked = is_locked;
}

void MemoryCredentialStore::put_raw(const CredentialEntry& entry, std::string secret) {
    std::lock_guard lock(m_mutex);
    m_entries[{entry.service, entry.user}] = std::move(secret);
}

std::optional<std::string> MemoryCredentialStore::stored(const CredentialEntry& entry) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find({entry.service, entry.user});
    if (found == m_entries.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t MemoryCredentialStore::entry_count() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::vector<CredentialCall> MemoryCredentialStore::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// The caller must already hold m_mutex. The call is logged even when it then fails. Example: with
// fail_next(A) and fail_with(B), the next call gets A and every call after it gets B.
std::optional<CredentialError> MemoryCredentialStore::begin_call(CredentialOperation operation,
                                                                 const CredentialEntry& entry) {
    m_calls.push_back({operation, entry});
    if (m_next_failure) {
        // Moving from an optional leaves it engaged, so the reset below is what makes the queued
        // failure one-shot.
        auto error = std::move(m_next_failure);
        m_next_failure.reset();
        return error;
    }
    return m_persistent_failure;
}

base::Result<void, CredentialError> MemoryCredentialStore::set_credential_password_impl(
    const CredentialEntry& entry, std::string_view password) {
    std::lock_guard lock(m_mutex);
    if (auto error = begin_call(CredentialOperation::Set, entry)) {
        return base::Unexpected(std::move(*error));
    }
    // Locked is checked only after injected failures and before the write, so a locked store keeps
    // the old secret.
    if (m_locked) {
        return base::Unexpected(locked());
    }
    m_entries[{entry.service, entry.user}] = std::string(password);
    return {};
}

base::Result<std::string, CredentialError> MemoryCredentialStore::get_credential_password_impl(
    const CredentialEntry& entry) {
    std::lock_guard lock(m_mutex);
    if (auto error = begin_call(CredentialOperation::Get, entry)) {
        return base::Unexpected(std::move(*error));
    }
    // The lookup comes before the lock check, so a missing entry reports NoEntry even while the
    // store is locked.
    const auto found = m_entries.find({entry.service, entry.user});
    if (found == m_entries.end()) {
        return base::Unexpected(no_entry());
    }
    if (m_locked) {
        return base::Unexpected(locked());
    }
    return found->second;
}

base::Result<void, CredentialError> MemoryCredentialStore::erase_credential_impl(
    const CredentialEntry& entry) {
    std::lock_guard lock(m_mutex);
    if (auto error = begin_call(CredentialOperation::Erase, entry)) {
        return base::Unexpected(std::move(*error));
    }
    // Same order as get: a missing entry reports NoEntry before Locked is considered, and a locked
    // store erases nothing.
    const auto found = m_entries.find({entry.service, entry.user});
    if (found == m_entries.end()) {
        return base::Unexpected(no_entry());
    }
    if (m_locked) {
        return base::Unexpected(locked());
    }
    m_entries.erase(found);
    return {};
}

}  // namespace quorvanta::platform::memory
