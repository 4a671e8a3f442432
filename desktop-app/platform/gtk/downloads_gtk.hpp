#pragma once

// The downloads of the web context: each one is put to the download handler of the window
// whose web view began it, and saved only at the place the person picks in the desktop's
// save dialog. Nothing is written before that, and a refused or cancelled download is
// cancelled before the engine opens any file.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include <quorvanta/platform/shell.hpp>

namespace quorvanta::platform::gtk {

// The window a download's web view belongs to, as it was when the download's answer came.
struct DownloadSource {
    GtkWindow* window = nullptr;  // the save dialog's parent
    DownloadHandler handler;
    std::string page_url;  // the address of the page the view last committed
};

// Finds the window of a web view; none for a view that is no window's.
using DownloadSourceLookup = std::function<std::optional<DownloadSource>(WebKitWebView* view)>;

// Handles every download of `context`; `lookup` is kept as long as the context.
void connect_downloads(WebKitWebContext* context, DownloadSourceLookup lookup);

}  // namespace quorvanta::platform::gtk
