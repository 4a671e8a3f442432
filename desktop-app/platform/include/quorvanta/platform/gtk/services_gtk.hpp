#pragma once

// The Linux backend of the system services: libsecret, libnotify, X11 key grabs, GIO's
// default handlers and GTK message dialogs. Toolkit headers stay in the sources.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <quorvanta/platform/credentials.hpp>
#include <quorvanta/platform/dialogs.hpp>
#include <quorvanta/platform/global_shortcuts.hpp>
#include <quorvanta/platform/notifications.hpp>
#include <quorvanta/platform/opener.hpp>
#include <quorvanta/platform/system_facts.hpp>

namespace quorvanta::platform::gtk {

// The Secret Service on the session bus; items carry the string attributes "service"
// and "user" and are found whatever schema wrote them.
std::unique_ptr<CredentialStore> create_credential_store();

// libnotify, with the application identifier as app name and desktop-entry hint.
std::unique_ptr<Notifications> create_notifications(std::string application_id);

// Key grabs on the X11 root window of GDK's default display. GTK must be initialised
// with the X11 backend (gdk_set_allowed_backends("x11") before gtk_init); otherwise every
// registration fails with Unavailable. Presses arrive on the GLib default main context.
// Create and destroy it on the event-loop thread; calls from other threads wait for that
// loop (up to 10 s, then Unavailable).
std::unique_ptr<GlobalShortcuts> create_global_shortcuts();

// g_app_info_launch_default_for_uri.
std::unique_ptr<Opener> create_opener();

// GtkMessageDialog shown on the GLib default main context.
std::unique_ptr<MessageDialogs> create_message_dialogs();

// /etc/os-release (or /usr/lib/os-release), uname and the host name.
std::unique_ptr<SystemFacts> create_system_facts();
// The same with the first readable of `os_release_files` in place of the system's.
std::unique_ptr<SystemFacts> create_system_facts(
    std::vector<std::filesystem::path> os_release_files);

}  // namespace quorvanta::platform::gtk
