/*
 * Sends key presses and releases through the XTest extension over a display connection that the
 * keyboard owns and closes when destroyed. Each key is named by its X keysym and turned into a
 * keycode against the server's current keyboard map at every send.
 */
#include "synthetic_keyboard.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quorvanta::app::bench {

struct SyntheticKeyboard::Connection {
    struct Close {
        // A null display is never passed here, since unique_ptr skips its deleter when empty.
        void operator()(Display* display) const noexcept { XCloseDisplay(display); }
    };
    std::unique_ptr<Display, Close> display;
};

std::unique_ptr<SyntheticKeyboard> SyntheticKeyboard::open(std::string& error) {
    auto connection = std::make_unique<Connection>();
    connection->display.reset(XOpenDisplay(nullptr));
    if (!connection->display) {
        error = "cannot open the X display";
        return nullptr;
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // On this failure the connection goes out of scope and its deleter closes the display.
    if (!XTestQueryExtension(connection->display.get(), &event_base, &error_base, &major, &minor)) {
        error = "the X server has no XTest extension";
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it and new is used.
    return std::unique_ptr<SyntheticKeyboard>(new SyntheticKeyboard(std::move(connection)));
}

SyntheticKeyboard::SyntheticKeyboard(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection)) {}

// Defined here, where Connection is complete, as unique_ptr needs to destroy it.
SyntheticKeyboard::~SyntheticKeyboard() = default;

unsigned int SyntheticKeyboard::keycode(std::string_view keysym_name) const {
    const KeySym keysym = XStringToKeysym(std::string(keysym_name).c_str());
    if (keysym == NoSymbol) {
        return 0;
    }
    // 0 means no key in the current map produces this keysym, as XKeysymToKeycode gives 0 then.
    return XKeysymToKeycode(m_connection->display.get(), keysym);
}

bool SyntheticKeyboard::has_key(std::string_view keysym_name) const {
    return keycode(keysym_name) != 0;
}

void SyntheticKeyboard::send(std::string_view keysym_name, bool down) {
    Display* display = m_connection->display.get();
    // CurrentTime asks the server to apply the event without delay.
    XTestFakeKeyEvent(display, keycode(keysym_name), down ? True : False, CurrentTime);
    XFlush(display);
}

void SyntheticKeyboard::press(std::string_view keysym_name) {
    send(keysym_name, true);
}

void SyntheticKeyboard::release(std::string_view keysym_name) {
    send(keysym_name, false);
}

void SyntheticKeyboard::sync() {
    XSync(m_connection->display.get(), False);
}

}  // namespace quorvanta::app::bench
