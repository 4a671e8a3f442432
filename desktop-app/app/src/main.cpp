// Process entry of the desktop program on the Linux backend.

#include <quorvanta/app/lib.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/platform/http.hpp>
#include <quorvanta/platform/test_hooks.hpp>

int main() {
    namespace gtk = quorvanta::platform::gtk;
    // A test build reaches the loopback stand-in under the release host names; any other
    // build reads nothing and sets no override.
    quorvanta::platform::set_http_test_overrides(
        quorvanta::platform::http_test_overrides_from_environment());
    quorvanta::app::PlatformServices services;
    services.credentials = gtk::create_credential_store();
    services.notifications =
        gtk::create_notifications(std::string(quorvanta::core::k_app_identifier));
    services.shortcuts = gtk::create_global_shortcuts();
    services.opener = gtk::create_opener();
    services.dialogs = gtk::create_message_dialogs();
    services.system = gtk::create_system_facts();
    return quorvanta::app::run(std::move(services));
}
