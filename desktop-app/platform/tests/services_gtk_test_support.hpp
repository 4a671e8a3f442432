#pragma once

// Helpers for the Linux backend's tests on the virtual desktop.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <quorvanta/test_support/time_factor.hpp>

#include "../gtk/glib_ptr.hpp"

namespace quorvanta::platform::gtk::testing {

// Runs the default main context until the condition holds; false once `timeout`, scaled by
// the run's time factor, has passed.
template <typename Condition>
bool iterate_until(Condition condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(timeout);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

// Initialises GTK on the X11 backend once per process; false without a display.
inline bool init_gtk_on_x11() {
    static const bool initialised = [] {
        gdk_set_allowed_backends("x11");
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return initialised;
}

// Runs a command line to its end; true when it exits with status 0.
inline bool run_command(const std::string& command_line, std::string* output = nullptr) {
    GCharPtr out;
    gint status = 0;
    GErrorPtr error;
    const bool started = g_spawn_command_line_sync(command_line.c_str(), out.out(), nullptr,
                                                   &status, error.out()) != FALSE;
    if (output != nullptr) {
        *output = std::string(out.view());
    }
    if (error) {
        ADD_FAILURE() << command_line << ": " << error_message(error);
    }
    return started && g_spawn_check_wait_status(status, nullptr);
}

// Whether a name has an owner on the session bus.
inline bool bus_name_has_owner(const char* name) {
    const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) {
        return false;
    }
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

// The virtual desktop's folder; tests that write XDG files skip outside it.
inline const char* virtual_desktop_dir() {
    return std::getenv("QUORVANTA_VD_DIR");
}

}  // namespace quorvanta::platform::gtk::testing
