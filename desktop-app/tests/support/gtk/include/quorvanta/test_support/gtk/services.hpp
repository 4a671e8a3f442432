#pragma once

// Helpers for the Linux backend's tests on the virtual desktop: the main loop, GTK on X11,
// commands and the session bus.

#include <chrono>
#include <functional>
#include <string>

namespace quorvanta::platform::gtk::testing {

// Runs the default main context until the condition holds; false once `timeout`, scaled by
// the run's time factor, has passed.
bool iterate_until(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Initialises GTK on the X11 backend once per process; false without a display.
bool init_gtk_on_x11();

// Runs a command line to its end; true when it exits with status 0.
bool run_command(const std::string& command_line, std::string* output = nullptr);

// Whether a name has an owner on the session bus.
bool bus_name_has_owner(const char* name);

// The virtual desktop's folder; tests that write XDG files skip outside it.
const char* virtual_desktop_dir();

}  // namespace quorvanta::platform::gtk::testing
