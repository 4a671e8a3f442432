// The opener on GIO's default handler for a URI scheme (the user's browser, mail or
// phone program, as chosen in mimeapps.list).

#include <gio/gio.h>

#include <quorvanta/platform/gtk/services_gtk.hpp>

#include "glib_ptr.hpp"

namespace quorvanta::platform::gtk {
namespace {

class GioOpener final : public Opener {
  protected:
    base::Result<void, OpenerError> open_url_impl(const std::string& url) override {
        GErrorPtr error;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
            return base::Unexpected(OpenerError{error ? std::string(error_message(error))
                                                      : "The address could not be opened."});
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<Opener> create_opener() {
    return std::make_unique<GioOpener>();
}

}  // namespace quorvanta::platform::gtk
