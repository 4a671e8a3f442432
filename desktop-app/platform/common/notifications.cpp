#include <quorvanta/platform/notifications.hpp>

#include "services_text.hpp"

namespace quorvanta::platform {

base::Result<void, NotificationError> Notifications::show_notification_builder(
    const NotificationBuilder& notification) {
    // D-Bus strings must be UTF-8; a damaged service text still reaches the user.
    NotificationBuilder clean{detail::make_valid_utf8(notification.title),
                              detail::make_valid_utf8(notification.body)};
    return show_notification_impl(clean);
}

}  // namespace quorvanta::platform
