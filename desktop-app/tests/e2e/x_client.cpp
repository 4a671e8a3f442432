// Another X client for end-to-end tests, kept apart from the test binary so that its
// grabs and its focus belong to a different connection, as another program's would.
//
//   quorvanta_e2e_x_client grab KEYS   holds a passive grab of KEYS ("ctrl+alt+g") on the root
//   quorvanta_e2e_x_client window      maps a small window and gives it the input focus
//
// Prints "ready" once the server has the grab or the focus, then stays until SIGTERM.
//
//   quorvanta_e2e_x_client free KEYS   exits 0 when no other client grabs KEYS, 1 when one does
//   quorvanta_e2e_x_client close ID    asks window ID to close, as a window manager's close
//                                      button does (WM_DELETE_WINDOW), and exits

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

bool grab_failed = false;

int on_x_error(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) {
        grab_failed = true;
    }
    return 0;
}

// "ctrl+alt+g": modifier names, then one key name as XStringToKeysym spells it.
bool parse_keys(const std::string& text, unsigned int& mask, KeySym& keysym) {
    mask = 0;
    keysym = NoSymbol;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t plus = rest.find('+');
        const std::string part(rest.substr(0, plus));
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        if (part == "ctrl") {
            mask |= ControlMask;
        } else if (part == "alt") {
            mask |= Mod1Mask;
        } else if (part == "shift") {
            mask |= ShiftMask;
        } else {
            keysym = XStringToKeysym(part.c_str());
        }
    }
    return keysym != NoSymbol;
}

// Waits for SIGTERM while the connection stays served.
void stay(Display* display) {
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    while (g_stop == 0) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        (void)poll(&descriptor, 1, 100);
    }
}

int grab(Display* display, const std::string& keys) {
    unsigned int mask = 0;
    KeySym keysym = NoSymbol;
    if (!parse_keys(keys, mask, keysym)) {
        std::fprintf(stderr, "unknown keys '%s'\n", keys.c_str());
        return 2;
    }
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XSetErrorHandler(&on_x_error);
    // With and without CapsLock and NumLock (Mod2 on the virtual server).
    for (const unsigned int variant :
         {0u, static_cast<unsigned int>(LockMask), static_cast<unsigned int>(Mod2Mask),
          static_cast<unsigned int>(LockMask | Mod2Mask)}) {
        XGrabKey(display, code, mask | variant, DefaultRootWindow(display), False, GrabModeAsync,
                 GrabModeAsync);
    }
    XSync(display, False);
    if (grab_failed) {
        std::fprintf(stderr, "'%s' is grabbed already\n", keys.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    stay(display);
    return 0;
}

// Takes the grab for a moment: BadAccess means another client holds it.
int probe_free(Display* display, const std::string& keys) {
    unsigned int mask = 0;
    KeySym keysym = NoSymbol;
    if (!parse_keys(keys, mask, keysym)) {
        std::fprintf(stderr, "unknown keys '%s'\n", keys.c_str());
        return 2;
    }
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XSetErrorHandler(&on_x_error);
    XGrabKey(display, code, mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    if (grab_failed) {
        std::printf("held\n");
        return 1;
    }
    XUngrabKey(display, code, mask, DefaultRootWindow(display));
    XSync(display, False);
    std::printf("free\n");
    return 0;
}

int close_window(Display* display, const std::string& id) {
    const Window handle = std::stoul(id, nullptr, 0);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = handle;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, handle, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
}

int window(Display* display) {
    const int screen = DefaultScreen(display);
    const Window handle =
        XCreateSimpleWindow(display, RootWindow(display, screen), 900, 600, 200, 100, 0,
                            BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, handle, "Another program");
    // A class, so that tools that look for top-level windows (xdotool) accept it.
    char name[] = "another-program";
    XClassHint hint{name, name};
    XSetClassHint(display, handle, &hint);
    XSelectInput(display, handle, StructureNotifyMask);
    XMapRaised(display, handle);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) {
            break;
        }
    }
    XSetInputFocus(display, handle, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    std::printf("ready 0x%lx\n", handle);
    std::fflush(stdout);
    stay(display);
    XDestroyWindow(display, handle);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGTERM, &on_signal);
    signal(SIGINT, &on_signal);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    int status = 2;
    if (argc == 3 && std::strcmp(argv[1], "grab") == 0) {
        status = grab(display, argv[2]);
    } else if (argc == 2 && std::strcmp(argv[1], "window") == 0) {
        status = window(display);
    } else if (argc == 3 && std::strcmp(argv[1], "free") == 0) {
        status = probe_free(display, argv[2]);
    } else if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
        status = close_window(display, argv[2]);
    } else {
        std::fprintf(stderr, "usage: %s grab KEYS | window | free KEYS | close ID\n", argv[0]);
    }
    XCloseDisplay(display);
    return status;
}
