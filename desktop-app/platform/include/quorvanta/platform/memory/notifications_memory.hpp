#pragma once

// In-memory notification service for tests: records what would have been shown.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/platform/notifications.hpp>

namespace quorvanta::platform::memory {

class MemoryNotifications final : public Notifications {
  public:
    explicit MemoryNotifications(std::string application_id = "app.quorvanta.desktop");

    const std::string& application_id() const override { return m_application_id; }

    // Every later show fails with this error (and records nothing) until cleared.
    void fail_with(std::optional<NotificationError> error);

    std::vector<NotificationBuilder> shown() const;
    // Waits until at least count notifications were shown; false on timeout.
    bool wait_for_shown(std::size_t count, std::chrono::milliseconds timeout) const;

  protected:
    base::Result<void, NotificationError> show_notification_impl(
        const NotificationBuilder& notification) override;

  private:
    std::string m_application_id;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<NotificationBuilder> m_shown;
    std::optional<NotificationError> m_failure;
};

}  // namespace quorvanta::platform::memory
