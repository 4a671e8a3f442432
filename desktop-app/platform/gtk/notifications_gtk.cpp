// Notifications through libnotify (freedesktop Desktop Notifications over D-Bus).

#include <libnotify/notify.h>

#include <mutex>
#include <optional>

#include <quorvanta/platform/gtk/services_gtk.hpp>

#include "glib_ptr.hpp"

namespace quorvanta::platform::gtk {
namespace {

struct CapsRelease {
    void operator()(GList* caps) const noexcept { g_list_free_full(caps, g_free); }
};
using CapsPtr = GHandle<GList, CapsRelease>;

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
        if (!notify_is_initted() && !notify_init(m_application_id.c_str())) {
            return base::Unexpected(NotificationError{"The notification library did not start."});
        }
        // The body is markup only for servers that say so (Desktop Notifications
        // Specification, "Markup"); outside text must not become markup there.
        std::string body = notification.body;
        if (server_renders_markup()) {
            const GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
            body = escaped.view();
        }
        const GObjectPtr<NotifyNotification> shown(
            notify_notification_new(notification.title.c_str(), body.c_str(), nullptr));
        notify_notification_set_app_name(shown.get(), m_application_id.c_str());
        notify_notification_set_hint_string(shown.get(), "desktop-entry", m_application_id.c_str());
        GErrorPtr error;
        if (!notify_notification_show(shown.get(), error.out())) {
            return base::Unexpected(NotificationError{error ? std::string(error_message(error))
                                                            : "The notification was not shown."});
        }
        return {};
    }

  private:
    bool server_renders_markup() {
        if (!m_body_markup) {
            const CapsPtr caps(notify_get_server_caps());
            if (!caps) {
                return false;  // no server; the show reports it
            }
            m_body_markup = false;
            for (GList* cap = caps.get(); cap != nullptr; cap = cap->next) {
                if (std::string_view(static_cast<const char*>(cap->data)) == "body-markup") {
                    m_body_markup = true;
                }
            }
        }
        return *m_body_markup;
    }

    std::string m_application_id;
    std::mutex m_mutex;
    std::optional<bool> m_body_markup;
};

}  // namespace

std::unique_ptr<Notifications> create_notifications(std::string application_id) {
    return std::make_unique<LibnotifyNotifications>(std::move(application_id));
}

}  // namespace quorvanta::platform::gtk
