// The GTK shell's test hooks of a build that asks for them.

#include "test_hooks_gtk.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <quorvanta/platform/gtk/first_paint_gtk.hpp>

#include "glib_ptr.hpp"
#include "webkit_ptr.hpp"

namespace quorvanta::platform::gtk {

bool automation_requested(const std::vector<std::string>& arguments) {
    // WebKitWebDriver starts the program with "--automation" (or the test sets
    // QUORVANTA_AUTOMATION=1); the session then drives the existing windows.
    const char* automation = std::getenv("QUORVANTA_AUTOMATION");
    return (automation != nullptr && std::string_view(automation) == "1") ||
           std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end();
}

// Web views reach a loopback stand-in under the release host names
// through its proxy, and take its server certificate for those hosts.
//   QUORVANTA_TEST_WEB_PROXY            proxy URL for every web request
//   QUORVANTA_TEST_WEB_TLS_CERTIFICATE  PEM file of the certificate to accept
//   QUORVANTA_TEST_WEB_TLS_HOSTS        host names it is accepted for, separated by ","
void apply_web_test_overrides(WebKitWebContext* context) {
    if (const char* proxy = std::getenv("QUORVANTA_TEST_WEB_PROXY"); proxy && *proxy) {
        WebKitNetworkProxySettingsPtr settings(webkit_network_proxy_settings_new(proxy, nullptr));
        webkit_website_data_manager_set_network_proxy_settings(
            webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
            settings.get());
    }
    const char* certificate_file = std::getenv("QUORVANTA_TEST_WEB_TLS_CERTIFICATE");
    const char* hosts = std::getenv("QUORVANTA_TEST_WEB_TLS_HOSTS");
    if (!certificate_file || !*certificate_file || !hosts) {
        return;
    }
    GErrorPtr error;
    GObjectPtr<GTlsCertificate> certificate(
        g_tls_certificate_new_from_file(certificate_file, error.out()));
    if (!certificate) {
        std::fprintf(stderr, "quorvanta: test certificate not loaded: %s\n",
                     error ? error->message : "unknown error");
        return;
    }
    std::string_view rest(hosts);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string host(rest.substr(0, comma));
        if (!host.empty()) {
            webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(),
                                                              host.c_str());
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
}

void add_test_page_scripts(WebKitUserContentManager* content, std::string_view scheme,
                           const char* world) {
    report_first_paint(content, scheme, world);
}

bool report_download_ends() {
    return true;
}

std::optional<std::string> test_web_guard_directory() {
    return std::string(QUORVANTA_WEB_GUARD_BUILD_DIR);
}

}  // namespace quorvanta::platform::gtk
