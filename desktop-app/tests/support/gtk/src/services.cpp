/*
 * Blocking helpers for GTK tests on the virtual desktop. They provide a bounded loop over the
 * default main context, a one-time GTK initialisation forced onto X11, synchronous command runs, a
 * session-bus name-owner query, and the virtual desktop's folder read from the environment.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

#include <quorvanta/test_support/gtk/services.hpp>
#include <quorvanta/test_support/time_factor.hpp>

#include "glib_ptr.hpp"

namespace quorvanta::platform::gtk::testing {

bool iterate_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // The timeout is stretched by test_support::scaled, so slower runs get proportionally more
    // time.
    const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(timeout);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // A non-blocking iteration; when nothing was dispatched, sleeping 5 ms avoids a busy spin.
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

bool init_gtk_on_x11() {
    // The static lambda runs once, so every later call returns the first result, false included.
    static const bool initialised = [] {
        // Must come before gtk_init_check so that GDK opens only the X11 backend.
        gdk_set_allowed_backends("x11");
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return initialised;
}

bool run_command(const std::string& command_line, std::string* output) {
    GCharPtr out;
    gint status = 0;
    GErrorPtr error;
    const bool started = g_spawn_command_line_sync(command_line.c_str(), out.out(), nullptr,
                                                   &status, error.out()) != FALSE;
    if (output != nullptr) {
        *output = std::string(out.view());
    }
    // A spawn error fails the calling test and also makes the return false.
    if (error) {
        ADD_FAILURE() << command_line << ": " << error_message(error);
    }
    // True only if the child started and its wait status shows a normal exit with status 0.
    return started && g_spawn_check_wait_status(status, nullptr);
}

bool bus_name_has_owner(const char* name) {
    const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) {
        return false;
    }
    // Asks the bus daemon's NameHasOwner with a 5000 ms timeout; a missing reply leaves owned
    // FALSE.
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply.get(), "(b)", &owned);
    }
    return owned != FALSE;
}

const char* virtual_desktop_dir() {
    return std::getenv("QUORVANTA_VD_DIR");
}

}  // namespace quorvanta::platform::gtk::testing
