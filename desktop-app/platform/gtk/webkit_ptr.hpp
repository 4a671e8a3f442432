#pragma once

// Owners for WebKitGTK's reference-counted boxed types, on glib_ptr.hpp's template.

#include <webkit2/webkit2.h>

#include "glib_ptr.hpp"

namespace quorvanta::platform::gtk {

using WebKitApplicationInfoPtr =
    GHandle<WebKitApplicationInfo, ReleaseWith<webkit_application_info_unref>>;
using WebKitNetworkProxySettingsPtr =
    GHandle<WebKitNetworkProxySettings, ReleaseWith<webkit_network_proxy_settings_free>>;
using WebKitScriptMessageReplyPtr =
    GHandle<WebKitScriptMessageReply, ReleaseWith<webkit_script_message_reply_unref>>;
using WebKitUserScriptPtr = GHandle<WebKitUserScript, ReleaseWith<webkit_user_script_unref>>;

}  // namespace quorvanta::platform::gtk
