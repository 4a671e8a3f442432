/*
 * Simulates system-wide shortcuts for tests. Registration records a shortcut in a list, refusing
 * ones marked as held by another program and honouring an injected failure. press and release
 * deliver events only for shortcuts in that list. A registration hook runs before the registration
 * itself and outside the lock, so it may call back into this object. unregister_all counts its
 * calls even when an injected failure makes it fail.
 */
#include <algorithm>

#include <quorvanta/platform/memory/global_shortcuts_memory.hpp>

namespace quorvanta::platform::memory {

void MemoryGlobalShortcuts::hold_by_other_program(const Shortcut& shortcut) {
    std::lock_guard lock(m_mutex);
    m_held_elsewhere.insert(shortcut.id());
}

void MemoryGlobalShortcuts::release_by_other_program(const Shortcut& shortcut) {
    std::lock_guard lock(m_mutex);
    m_held_elsewhere.erase(shortcut.id());
}

void MemoryGlobalShortcuts::fail_with(std::optional<ShortcutError> error) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

void MemoryGlobalShortcuts::on_register(std::function<void(const Shortcut&)> hook) {
    std::lock_guard lock(m_mutex);
    m_on_register = std::move(hook);
}

std::vector<Shortcut> MemoryGlobalShortcuts::registered() const {
    std::lock_guard lock(m_mutex);
    return m_registered;
}

std::size_t MemoryGlobalShortcuts::unregister_all_count() const {
    std::lock_guard lock(m_mutex);
    return m_unregister_all_count;
}

bool MemoryGlobalShortcuts::press(const Shortcut& shortcut) {
    return deliver(shortcut, ShortcutState::Pressed);
}

bool MemoryGlobalShortcuts::release(const Shortcut& shortcut) {
    return deliver(shortcut, ShortcutState::Released);
}

// Returns false without delivering if the shortcut is not registered. The lock is released before
// deliver_shortcut_event, so listeners may call back in.
bool MemoryGlobalShortcuts::deliver(const Shortcut& shortcut, ShortcutState state) {
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_registered.begin(), m_registered.end(), shortcut) == m_registered.end()) {
            return false;
        }
    }
    deliver_shortcut_event(shortcut, state);
    return true;
}

base::Result<void, ShortcutError> MemoryGlobalShortcuts::register_shortcut_impl(
    const Shortcut& shortcut) {
    // The hook is copied under the lock and called without it. It can therefore hold a shortcut or
    // inject a failure that this same registration then sees.
    std::function<void(const Shortcut&)> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_on_register;
    }
    if (hook) {
        hook(shortcut);
    }
    std::lock_guard lock(m_mutex);
    if (m_failure) {
        return base::Unexpected(*m_failure);
    }
    // Registering again succeeds and does nothing. This check comes before the held-elsewhere
    // check, so a shortcut already registered here stays registered even if it is later marked as
    // held by another program.
    if (std::find(m_registered.begin(), m_registered.end(), shortcut) != m_registered.end()) {
        return {};
    }
    // Held shortcuts are matched by id, while the registered list uses whole-shortcut equality.
    if (m_held_elsewhere.count(shortcut.id()) != 0) {
        return base::Unexpected(ShortcutError{
            ShortcutErrorKind::InUse, shortcut_text(shortcut) + " is held by another program."});
    }
    m_registered.push_back(shortcut);
    return {};
}

base::Result<void, ShortcutError> MemoryGlobalShortcuts::unregister_all_shortcuts_impl() {
    std::lock_guard lock(m_mutex);
    // The count is taken before the failure check, so failed attempts count too.
    ++m_unregister_all_count;
    if (m_failure) {
        return base::Unexpected(*m_failure);
    }
    m_registered.clear();
    return {};
}

}  // namespace quorvanta::platform::memory
