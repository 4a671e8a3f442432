#pragma once

namespace quorvanta::app::bench {

// A bare WebKitGTK window the size of the program's main window, showing the program's
// built-in start page (its own HTML, script, styles and fonts from the compiled-in
// table) with a stub host that answers the sign-in screen. Runs the GTK loop until the
// process is ended.
int run_bare_window();

}  // namespace quorvanta::app::bench
