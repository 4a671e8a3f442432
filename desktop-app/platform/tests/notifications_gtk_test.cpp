// Notifications reach the virtual desktop's notification server over D-Bus; without a
// server, showing one fails.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/test_support/gtk/services.hpp>

#include "glib_ptr.hpp"

namespace quorvanta::platform::gtk {
namespace {

// Reads the recorder's log as one JSON value per line, in file order. A missing file gives an
// empty vector, and a line that is not JSON makes nlohmann::json::parse throw, which fails the
// test.
std::vector<nlohmann::json> recorded(const char* log_path) {
    std::vector<nlohmann::json> lines;
    std::ifstream log(log_path);
    for (std::string line; std::getline(log, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// Needs a recording notification server whose log path is in QUORVANTA_NOTIFY_LOG. Because exactly
// two lines are expected, the log must hold only what this test sends.
TEST(LibnotifyNotifications, ReachTheServerUnderTheApplicationIdentifier) {
    const char* log_path = std::getenv("QUORVANTA_NOTIFY_LOG");
    if (log_path == nullptr) {
        GTEST_SKIP() << "no notification recorder (QUORVANTA_NOTIFY_LOG is not set)";
    }
    // The identifier given here is expected back both as the D-Bus app_name and inside the
    // desktop-entry hint.
    const auto notifications = create_notifications("app.quorvanta.desktop");
    auto notification = notifications->notification_builder();
    notification.title = "Panic";
    notification.body = "Unit 12 <b>needs</b> help & more";
    // show_notification_builder returns an expected-like result that converts to true when the
    // server took the Notify call.
    ASSERT_TRUE(notifications->show_notification_builder(notification));
    // The same builder is reused for the second notification; only its title and body change.
    notification.title = "Status";
    // The escaped bytes are above 0x7F and must reach the server byte for byte.
    notification.body = "10-8 \xE2\x80\x94 in service";
    ASSERT_TRUE(notifications->show_notification_builder(notification));

    const auto lines = recorded(log_path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["app_name"], "app.quorvanta.desktop");
    EXPECT_EQ(lines[0]["summary"], "Panic");
    // The recorder does not render markup, so the body arrives as written.
    EXPECT_EQ(lines[0]["body"], "Unit 12 <b>needs</b> help & more");
    // Containment rather than equality, so the hint may carry more text around the identifier.
    EXPECT_NE(lines[0]["hints"]["desktop-entry"].get<std::string>().find("app.quorvanta.desktop"),
              std::string::npos);
    EXPECT_EQ(lines[1]["summary"], "Status");
    EXPECT_EQ(lines[1]["body"], "10-8 \xE2\x80\x94 in service");
}

// A notification server of our own that renders markup, on a thread and a bus connection
// of its own (closing the connection drops the name at once).
class MarkupServer {
  public:
    // The context and loop are made before the thread starts, so the destructor can always quit
    // and release them. The thread pushes the context as its default, so name and method callbacks
    // are dispatched on that thread.
    MarkupServer() : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
        // The whole server lives on this thread. It opens a private session-bus connection,
        // exports the object, requests the name, and runs the loop until the destructor quits it.
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            // Only the bus address is resolved here, so that a fresh connection can be opened
            // instead of sharing the process's session connection.
            GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
            // These flags make a bus client that sends Hello. If connecting fails, connection is
            // empty and the thread only pops the context; m_named stays false and wait_until_named
            // fails.
            const GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
                address.get(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr));
            if (connection) {
                // The object is exported before the name is requested, so a client that sees the
                // name owned can call Notify straight away.
                on_bus(connection.get(), nullptr, this);
                // Only a name-acquired handler is passed, so if the name is not obtained, m_named
                // simply stays false.
                m_owner = g_bus_own_name_on_connection(
                    connection.get(), "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                    &MarkupServer::on_name, nullptr, this, nullptr);
                // Blocks here until the destructor calls g_main_loop_quit; the name is released
                // and the connection closed only afterwards.
                g_main_loop_run(m_loop);
                g_bus_unown_name(m_owner);
                g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
            }
            g_main_context_pop_thread_default(m_context);
        });
    }
    // The loop is quit and the thread joined before the loop and context it uses are released.
    ~MarkupServer() {
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    // Polls through testing::iterate_until. The lock is needed because on_name writes m_named on
    // the server thread.
    bool wait_until_named() {
        return testing::iterate_until([this] {
            std::lock_guard lock(m_mutex);
            return m_named;
        });
    }
    // Returns a copy taken under the lock, so the caller never reads the vector while on_call
    // appends to it.
    std::vector<std::string> bodies() {
        std::lock_guard lock(m_mutex);
        return m_bodies;
    }

  private:
    static void on_bus(GDBusConnection* connection, const char*, gpointer data) {
        // Introspection data for the three methods answered in on_call. Notify's fifth argument,
        // index 4, is the body that is recorded.
        static const char* k_xml =
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='GetServerInformation'><arg type='s' direction='out'/>"
            "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
            "<arg type='s' direction='out'/></method>"
            "</interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_xml, nullptr);
        // Static because the registration keeps a pointer to the vtable; only the method-call
        // handler is set.
        static const GDBusInterfaceVTable k_vtable = {&MarkupServer::on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                          node->interfaces[0], &k_vtable, data, nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }
    static void on_name(GDBusConnection*, const char*, gpointer data) {
        auto* self = static_cast<MarkupServer*>(data);
        std::lock_guard lock(self->m_mutex);
        self->m_named = true;
    }
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<MarkupServer*>(data);
        const std::string_view name(method);
        if (name == "Notify") {
            const char* body = nullptr;
            // "&s" borrows the string from parameters without copying. It is copied into m_bodies
            // before the invocation is answered.
            g_variant_get_child(parameters, 4, "&s", &body);
            {
                std::lock_guard lock(self->m_mutex);
                self->m_bodies.emplace_back(body);
            }
            // Every Notify gets id 1; only the bodies are checked.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        } else if (name == "GetCapabilities") {
            // Advertising body-markup is what the test expects to make the client escape body
            // text.
            const char* caps[] = {"body", "body-markup", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "markup", "test", "1", "1.2"));
        }
    }

    GMainContext* m_context;
    GMainLoop* m_loop;
    // Ownership id from g_bus_own_name_on_connection, released after the loop ends.
    guint m_owner = 0;
    std::thread m_thread;
    // Guards m_named and m_bodies, which are written on the server thread and read on the test
    // thread.
    std::mutex m_mutex;
    bool m_named = false;
    std::vector<std::string> m_bodies;
};

// Skips when another process already owns the name, since this server could not take it.
TEST(LibnotifyNotifications, BodyTextIsEscapedForAServerThatRendersMarkup) {
    if (testing::bus_name_has_owner("org.freedesktop.Notifications")) {
        GTEST_SKIP() << "another notification server runs (run with virtual-desktop.sh "
                        "--no-notifications)";
    }
    MarkupServer server;
    // Without this wait, the notification could be sent before the name is owned by this server.
    ASSERT_TRUE(server.wait_until_named());
    const auto notifications = create_notifications("app.quorvanta.desktop");
    auto notification = notifications->notification_builder();
    notification.title = "Call";
    notification.body = "<b>Shots</b> fired & <a href='x'>more</a>";
    ASSERT_TRUE(notifications->show_notification_builder(notification));
    // Each <, >, & and ' in the body is expected as its XML entity.
    EXPECT_EQ(
        server.bodies(),
        std::vector<std::string>{
            "&lt;b&gt;Shots&lt;/b&gt; fired &amp; &lt;a href=&apos;x&apos;&gt;more&lt;/a&gt;"});
}

// With no owner of the notifications name, showing must fail with a non-empty error message
// instead of succeeding silently.
TEST(LibnotifyNotifications, FailWhenNoServerAnswers) {
    if (testing::bus_name_has_owner("org.freedesktop.Notifications")) {
        GTEST_SKIP() << "a notification server runs (run with virtual-desktop.sh "
                        "--no-notifications)";
    }
    const auto notifications = create_notifications("app.quorvanta.desktop");
    auto notification = notifications->notification_builder();
    notification.title = "Panic";
    const auto shown = notifications->show_notification_builder(notification);
    ASSERT_FALSE(shown);
    EXPECT_FALSE(shown.error().message.empty());
}

}  // namespace
}  // namespace quorvanta::platform::gtk
