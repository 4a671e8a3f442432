// Downloads on WebKitGTK: the destination is decided asynchronously, so the engine writes
// nothing until the person has picked a place in the save dialog.

#include "downloads_gtk.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "callback_guard.hpp"
#include "glib_ptr.hpp"
#include "test_hooks_gtk.hpp"

namespace quorvanta::platform::gtk {

namespace {

using SharedLookup = std::shared_ptr<const DownloadSourceLookup>;

std::string download_url(WebKitDownload* download) {
    if (WebKitURIResponse* response = webkit_download_get_response(download)) {
        if (const char* uri = webkit_uri_response_get_uri(response); uri != nullptr && *uri) {
            return uri;
        }
    }
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

// The folder the save dialog opens in: the user's download folder, else the home folder.
std::string first_folder() {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR)) {
        return downloads;
    }
    return g_get_home_dir();
}

void on_place_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    // The dialog and the download were each held for this answer.
    GObjectPtr<GtkNativeDialog> chooser(dialog);
    GObjectPtr<WebKitDownload> download(static_cast<WebKitDownload*>(data));
    guarded_void("save dialog", [&] {
        GCharPtr path;
        if (response == GTK_RESPONSE_ACCEPT) {
            GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
            if (file) {
                path = GCharPtr(g_file_get_path(file.get()));
            }
        }
        if (!path) {
            webkit_download_cancel(download.get());
            return;
        }
        // The dialog has asked before a file there is replaced; without this the engine
        // would fail the download and delete the file it found there.
        webkit_download_set_allow_overwrite(download.get(), TRUE);
        webkit_download_set_destination(download.get(), path.get());
    });
}

void ask_for_place(WebKitDownload* download, GtkWindow* parent, const std::string& name) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Save file", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_local_only(files, TRUE);
    gtk_file_chooser_set_current_folder(files, first_folder().c_str());
    gtk_file_chooser_set_current_name(files, name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(&on_place_chosen), g_object_ref(download));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    const auto& lookup = **static_cast<SharedLookup*>(data);
    return guarded("download", TRUE, [&]() -> gboolean {
        WebKitWebView* view = webkit_download_get_web_view(download);
        std::optional<DownloadSource> source =
            view != nullptr && lookup ? lookup(view) : std::nullopt;
        std::optional<std::string> name;
        if (source && source->handler) {
            name = source->handler(DownloadRequest{download_url(download), source->page_url,
                                                   suggested != nullptr ? suggested : ""});
        }
        if (!name) {
            webkit_download_cancel(download);
            return TRUE;
        }
        ask_for_place(download, source->window, *name);
        return TRUE;  // the destination comes with the dialog's answer
    });
}

// Test builds tell when a download has ended, however it ended.
void on_download_finished(WebKitDownload* download, gpointer) {
    const char* destination = webkit_download_get_destination(download);
    std::printf("download-ended %s %s\n", download_url(download).c_str(),
                destination != nullptr ? destination : "-");
    std::fflush(stdout);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    guarded_void("download", [&] {
        auto* shared = new SharedLookup(*static_cast<SharedLookup*>(data));
        g_signal_connect_data(
            download, "decide-destination", G_CALLBACK(&on_decide_destination), shared,
            [](gpointer owned, GClosure*) { delete static_cast<SharedLookup*>(owned); },
            GConnectFlags{});
        if (report_download_ends()) {
            g_signal_connect(download, "finished", G_CALLBACK(&on_download_finished), nullptr);
        }
    });
}

}  // namespace

void connect_downloads(WebKitWebContext* context, DownloadSourceLookup lookup) {
    auto* shared =
        new SharedLookup(std::make_shared<const DownloadSourceLookup>(std::move(lookup)));
    g_signal_connect_data(
        context, "download-started", G_CALLBACK(&on_download_started), shared,
        [](gpointer owned, GClosure*) { delete static_cast<SharedLookup*>(owned); },
        GConnectFlags{});
}

}  // namespace quorvanta::platform::gtk
