#pragma once

// Desktop notifications, shown under the application identifier.

#include <string>

#include <quorvanta/base/result.hpp>

namespace quorvanta::platform {

struct NotificationError {
    std::string message;

    friend bool operator==(const NotificationError&, const NotificationError&) = default;
};

// One notification to show. Title and body are plain text (never markup); text that
// is not valid UTF-8 is repaired with U+FFFD before it reaches the system.
struct NotificationBuilder {
    std::string title;
    std::string body;

    friend bool operator==(const NotificationBuilder&, const NotificationBuilder&) = default;
};

// Callable from any thread; a show blocks until the notification server has answered.
class Notifications {
  public:
    Notifications() = default;
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;
    virtual ~Notifications() = default;

    // The reverse-domain identifier the notifications are shown under.
    virtual const std::string& application_id() const = 0;

    NotificationBuilder notification_builder() const { return {}; }

    // Fails when no notification server answers or it refuses the notification.
    base::Result<void, NotificationError> show_notification_builder(
        const NotificationBuilder& notification);

  protected:
    virtual base::Result<void, NotificationError> show_notification_impl(
        const NotificationBuilder& notification) = 0;
};

}  // namespace quorvanta::platform
