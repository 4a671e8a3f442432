/*
 * Records notifications in memory for tests instead of showing them. Each success appends a copy
 * to m_shown and wakes wait_for_shown. A failure set through fail_with makes every show fail, with
 * nothing recorded, until it is cleared.
 */
#include <utility>

#include <quorvanta/platform/memory/notifications_memory.hpp>

namespace quorvanta::platform::memory {

MemoryNotifications::MemoryNotifications(std::string application_id)
    : m_application_id(std::move(application_id)) {}

void MemoryNotifications::fail_with(std::optional<NotificationError> error) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

std::vector<NotificationBuilder> MemoryNotifications::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

bool MemoryNotifications::wait_for_shown(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_shown.size() >= count; });
}

base::Result<void, NotificationError> MemoryNotifications::show_notification_impl(
    const NotificationBuilder& notification) {
    {
        std::lock_guard lock(m_mutex);
        if (m_failure) {
            return base::Unexpected(*m_failure);
        }
        m_shown.push_back(notification);
    }
    // Waiters are notified after the lock is released. They recheck the count under the lock, so
    // none misses an update.
    m_changed.notify_all();
    return {};
}

}  // namespace quorvanta::platform::memory
