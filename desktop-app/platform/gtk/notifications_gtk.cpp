// Notifications through libnotify (freedesktop Desktop Notifications over D-Bus).

#include <libnotify/notify.h>

#include <chrono>
#include <mutex>
#include <optional>

#include <quorvanta/platform/gtk/services_gtk.hpp>

#include "glib_ptr.hpp"

namespace quorvanta::platform::gtk {
namespace {

// A server that owns the name but no longer answers would hold every show for libnotify's
// bus calls (proxy, capabilities, the show itself: 25 s each). Each show first asks the
// server for its capabilities with a short time-out; a server that does not answer is left
// alone for a while, and shows fail at once meanwhile.
constexpr int k_probe_timeout_ms = 5000;
constexpr auto k_quiet_after_no_answer = std::chrono::seconds(30);

bool is_time_out(const GErrorPtr& error) {
    return (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT) ||
           (error->domain == G_DBUS_ERROR &&
            (error->code == G_DBUS_ERROR_TIMED_OUT || error->code == G_DBUS_ERROR_NO_REPLY ||
             error->code == G_DBUS_ERROR_TIMEOUT));
}

class LibnotifyNotifications final : public Notifications {
  public:
    explicit LibnotifyNotifications(std::string application_id)
        : m_application_id(std::move(application_id)) {}

    const std::string& application_id() const override { return m_application_id; }

  protected:
    base::Result<void, NotificationError> show_notification_impl(
        const NotificationBuilder& notification) override {
        // libnotify keeps process-wide state (app name, the server proxy) without locks.
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (m_quiet_until && now < *m_quiet_until) {
            return base::Unexpected(NotificationError{"The notification server does not answer."});
        }
        auto markup = server_renders_markup();
        if (!markup) {
            return base::Unexpected(markup.error());
        }
        if (!notify_is_initted() && !notify_init(m_application_id.c_str())) {
            return base::Unexpected(NotificationError{"The notification library did not start."});
        }
        // The body is markup only for servers that say so (Desktop Notifications
        // Specification, "Markup"); outside text must not become markup there.
        std::string body = notification.body;
        if (*markup) {
            const GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
            body = escaped.view();
        }
        const GObjectPtr<NotifyNotification> shown(
            notify_notification_new(notification.title.c_str(), body.c_str(), nullptr));
        notify_notification_set_app_name(shown.get(), m_application_id.c_str());
        notify_notification_set_hint_string(shown.get(), "desktop-entry", m_application_id.c_str());
        GErrorPtr error;
        if (!notify_notification_show(shown.get(), error.out())) {
            if (error && is_time_out(error)) {
                m_quiet_until = std::chrono::steady_clock::now() + k_quiet_after_no_answer;
            }
            return base::Unexpected(NotificationError{error ? std::string(error_message(error))
                                                            : "The notification was not shown."});
        }
        return {};
    }

  private:
    // Desktop Notifications Specification, org.freedesktop.Notifications.GetCapabilities.
    base::Result<bool, NotificationError> server_renders_markup() {
        GErrorPtr error;
        const GObjectPtr<GDBusConnection> bus(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!bus) {
            return base::Unexpected(NotificationError{error ? std::string(error_message(error))
                                                            : "There is no session bus."});
        }
        const GVariantPtr reply(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
            G_DBUS_CALL_FLAGS_NONE, k_probe_timeout_ms, nullptr, error.out()));
        if (!reply) {
            if (error && is_time_out(error)) {
                m_quiet_until = std::chrono::steady_clock::now() + k_quiet_after_no_answer;
                return base::Unexpected(
                    NotificationError{"The notification server does not answer."});
            }
            return base::Unexpected(NotificationError{error ? std::string(error_message(error))
                                                            : "There is no notification server."});
        }
        const GVariantPtr caps(g_variant_get_child_value(reply.get(), 0));
        for (gsize i = 0; i < g_variant_n_children(caps.get()); ++i) {
            const GVariantPtr cap(g_variant_get_child_value(caps.get(), i));
            if (std::string_view(g_variant_get_string(cap.get(), nullptr)) == "body-markup") {
                return true;
            }
        }
        return false;
    }

    std::string m_application_id;
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_quiet_until;
};

}  // namespace

std::unique_ptr<Notifications> create_notifications(std::string application_id) {
    return std::make_unique<LibnotifyNotifications>(std::move(application_id));
}

}  // namespace quorvanta::platform::gtk
