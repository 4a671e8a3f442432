// The Linux shell's windows: building each window and its web view, window commands,
// the facts other threads ask about, the window state and the window's signals.

#include <gdk/gdkx.h>

#include <chrono>
#include <cstdio>
#include <future>

#include <quorvanta/platform/page_origin.hpp>

#include "callback_guard.hpp"
#include "shell_gtk_private.hpp"

namespace quorvanta::platform::gtk {

namespace {

// Decodes the icon images; one that does not decode is left out.
void set_window_icon(GtkWindow* window, const std::vector<std::span<const std::uint8_t>>& images) {
    // The list head is released and re-wrapped on each append because g_list_append can return a
    // new head; each pixbuf in the list holds its own reference.
    GObjectListPtr pixbufs;
    for (const auto& image : images) {
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        GErrorPtr error;
        // An image counts only when both the write and the close succeed; a failed write still
        // closes the loader in the else branch, so every loader is closed before it is dropped.
        if (gdk_pixbuf_loader_write(loader.get(), image.data(), image.size(), error.out()) &&
            gdk_pixbuf_loader_close(loader.get(), nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
                pixbufs.reset(g_list_append(pixbufs.release(), g_object_ref(pixbuf)));
            }
        } else {
            gdk_pixbuf_loader_close(loader.get(), nullptr);
        }
    }
    // When no image decodes, the window's icon list is left untouched.
    if (pixbufs) {
        gtk_window_set_icon_list(window, pixbufs.get());
    }
}

// The monitors' areas, the first one first.
std::vector<ScreenRect> monitor_areas() {
    // Monitors come in GDK's index order; the list is empty when there is no default display.
    std::vector<ScreenRect> monitors;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        monitors.push_back(ScreenRect{area.x, area.y, area.width, area.height});
    }
    return monitors;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Windows

WindowRecord* GtkShell::record(std::string_view label) const {
    // The lock covers only the lookup. The returned pointer stays usable until forget_window
    // erases the record.
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

// Returns null for an unknown label.
WebKitWebView* GtkShell::webview(std::string_view label) const {
    WindowRecord* found = record(label);
    return found != nullptr ? found->view : nullptr;
}

bool GtkShell::has_window_impl(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    return m_windows.find(label) != m_windows.end();
}

// Copies the labels under the lock, so callers can iterate without holding it.
std::vector<std::string> GtkShell::window_labels_impl() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, record] : m_windows) {
        labels.push_back(label);
    }
    return labels;
}

// Finds a window by its view pointer with a linear scan. It returns nullopt once the view's record
// has been forgotten.
std::optional<DownloadSource> GtkShell::download_source(WebKitWebView* view) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [label, rec] : m_windows) {
        if (rec->view == view) {
            return DownloadSource{GTK_WINDOW(rec->window), rec->builder.on_download,
                                  rec->committed_url};
        }
    }
    return std::nullopt;
}

// Called off the main thread, the build is posted to the main loop and this thread waits up to 30
// seconds. The promise is shared so that it outlives this call for the posted task even after a
// timeout.
ShellResult<Window> GtkShell::build_window_impl(AppCore&, WebviewWindowBuilder builder) {
    // On the main thread the build must run directly: waiting here would block the very loop that
    // has to run the posted task.
    if (on_main_thread_impl()) {
        return build_window_on_main(std::move(builder));
    }
    auto promise = std::make_shared<std::promise<ShellResult<Window>>>();
    std::future<ShellResult<Window>> future = promise->get_future();
    post_to_main([this, promise, builder = std::move(builder)]() mutable {
        promise->set_value(build_window_on_main(std::move(builder)));
    });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        return base::Unexpected(ShellError{"the event loop did not build the window in time"});
    }
    return future.get();
}

ShellResult<Window> GtkShell::build_window_on_main(WebviewWindowBuilder builder) {
    // Both the GTK application and the web context must already exist.
    if (!m_app || !m_web_context) {
        return base::Unexpected(ShellError{"the application is not running"});
    }
    const std::string label = builder.config.label;
    // Labels are unique keys. A duplicate fails before any widget or record is created.
    if (has_window_impl(label)) {
        return base::Unexpected(ShellError{"a window labelled \"" + label + "\" already exists"});
    }
    const WindowConfig& config = builder.config;

    auto owned = std::make_unique<WindowRecord>();
    WindowRecord* rec = owned.get();
    rec->shell = this;
    rec->label = label;
    rec->order = m_next_order++;

    // The web view with the page-to-host bridge and the services' page scripts.
    ShellResult<GObjectPtr<WebKitUserContentManager>> content = page_content(*rec);
    // A failure here returns before any widget exists, so there is nothing to tear down.
    if (!content) {
        return base::Unexpected(content.error());
    }

    // Every view shares the one web context but gets its own content manager; automation control
    // is set at creation.
    GtkWidget* view_widget = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(), "user-content-manager",
        content->get(), "is-controlled-by-automation", m_automation ? TRUE : FALSE, nullptr));
    rec->view = WEBKIT_WEB_VIEW(view_widget);
    WebKitSettings* settings = webkit_web_view_get_settings(rec->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (config.user_agent) {
        webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    }
    // The policy callbacks live inside the heap-allocated record, whose address stays fixed after
    // `owned` moves into m_windows, so &rec->policy is a stable signal data pointer.
    rec->policy.on_navigation = builder.on_navigation;
    rec->policy.on_preview = builder.on_navigation_preview;
    rec->policy.on_new_window = builder.on_new_window;
    connect_view_policy(rec->view, &rec->policy);
    // Each handler receives the record pointer as its data; on_destroy disconnects every handler
    // by that pointer.
    g_signal_connect(rec->view, "notify::title", G_CALLBACK(&GtkShell::on_title), rec);
    g_signal_connect(rec->view, "notify::uri", G_CALLBACK(&GtkShell::on_uri), rec);
    g_signal_connect(rec->view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), rec);
    g_signal_connect(rec->view, "web-process-terminated",
                     G_CALLBACK(&GtkShell::on_web_process_terminated), rec);
    connect_script_dialogs(rec->view);

    // The window.
    GtkWidget* window = gtk_application_window_new(m_app.get());
    rec->window = window;
    // An empty configured title falls back to the product name.
    const std::string title = !config.title.empty() ? config.title : m_core->context().product_name;
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    set_window_icon(GTK_WINDOW(window), m_core->context().window_icon);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focus);

    GdkGeometry hints{};
    int hint_mask = 0;
    // A size hint is set when either bound is given. A missing minimum becomes 0 and a missing
    // maximum becomes G_MAXSHORT, so a max_width of 800 alone gives a maximum of 800 × 32767.
    if (config.min_width || config.min_height) {
        hints.min_width = static_cast<int>(config.min_width.value_or(0));
        hints.min_height = static_cast<int>(config.min_height.value_or(0));
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
        hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask != 0) {
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                      static_cast<GdkWindowHints>(hint_mask));
    }

    // Size and position: the saved state replaces the entry's.
    WindowStateStore* store = m_core->window_state();
    // Monitor areas are gathered only when a saved geometry exists; otherwise initial_placement
    // receives an empty list.
    const std::optional<WindowGeometry> saved =
        store != nullptr ? store->saved(label) : std::nullopt;
    const WindowPlacement placement =
        initial_placement(config, saved, store != nullptr ? store->flags() : 0,
                          saved ? monitor_areas() : std::vector<ScreenRect>{});
    const WindowGeometry& geometry = placement.geometry;
    gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
    // An explicit position takes precedence over centring; with neither, the window manager places
    // the window.
    if (placement.place) {
        gtk_window_move(GTK_WINDOW(window), geometry.x, geometry.y);
    } else if (placement.center) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
    // normal_geometry always holds the unmaximized geometry with maximized false;
    // save_window_state adds the live maximized flag back when storing.
    rec->normal_geometry = geometry;
    rec->normal_geometry.maximized = false;
    if (geometry.maximized) {
        gtk_window_maximize(GTK_WINDOW(window));
    }
    if (config.fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window));
    }

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A menu bar is added only for a menu with items, packed above the view without expanding; the
    // view takes all the remaining space.
    if (builder.menu && !builder.menu->items.empty()) {
        gtk_box_pack_start(GTK_BOX(box), build_menu_bar(*rec, *builder.menu), FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(box), view_widget, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    g_signal_connect(window, "notify::is-active", G_CALLBACK(&GtkShell::on_active), rec);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), rec);
    g_signal_connect(window, "configure-event", G_CALLBACK(&GtkShell::on_configure), rec);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), rec);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroy), rec);

    // The URL is resolved before `builder` is moved, because `config` refers into it. After the
    // move, only rec->builder is read.
    const std::string url = resolve_page_url(config.url);
    rec->builder = std::move(builder);
    {
        // The record and its cache entry are inserted under one lock. The cache starts with the
        // resolved URL, unfocused and not minimized, so queries from other threads can answer
        // before any signal arrives.
        std::lock_guard lock(m_mutex);
        m_windows.emplace(label, std::move(owned));
        m_cache[label] = Cached{url, false, false};
    }
    // Loading starts only after the cache entry exists, so on_uri finds it.
    webkit_web_view_load_uri(rec->view, url.c_str());
    if (rec->builder.config.visible) {
        gtk_widget_show_all(window);
        if (rec->builder.config.focus) {
            gtk_window_present(GTK_WINDOW(window));
        }
    } else {
        // For a hidden window only the box's children are shown, so a later Show message that
        // shows just the window displays its full content.
        gtk_widget_show_all(box);
    }
    return Window{label};
}

// The record is erased only if the map still holds this exact record under its label, so a newer
// window registered under the same label is left alone.
void GtkShell::forget_window(WindowRecord* rec) {
    std::unique_ptr<WindowRecord> owned;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_windows.find(rec->label);
        if (found != m_windows.end() && found->second.get() == rec) {
            owned = std::move(found->second);
            m_windows.erase(found);
            m_cache.erase(rec->label);
        }
    }
    // Page listeners are cleared outside the lock; the unique_ptr then frees the record when this
    // function returns.
    if (m_core != nullptr) {
        m_core->clear_page_listeners(rec->label);
    }
    // `owned` goes here; GTK has already dropped the widgets.
}

ShellResult<void> GtkShell::post_window_message_impl(const std::string& label,
                                                     WindowMessage message) {
    // Existence is checked now, but the window may close before the task runs, so the task looks
    // the label up again and drops the message if the window is gone.
    if (!has_window_impl(label)) {
        return base::Unexpected(no_such_window(label));
    }
    run_on_main_thread_impl([this, label, message = std::move(message)] {
        if (WindowRecord* found = record(label)) {
            apply_message(*found, message);
        }
    });
    return {};
}

// Dispatches on the message's variant type. Any alternative without a branch below does nothing.
void GtkShell::apply_message(WindowRecord& rec, const WindowMessage& message) {
    GtkWindow* window = GTK_WINDOW(rec.window);
    std::visit(
        [&](const auto& command) {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, window_message::Unminimize>) {
                gtk_window_deiconify(window);
            } else if constexpr (std::is_same_v<T, window_message::Show>) {
                gtk_widget_show(rec.window);
            } else if constexpr (std::is_same_v<T, window_message::SetFocus>) {
                // GTK would stamp the request with the program's last input, which is older
                // than the focus change to the program in front (a game): the X server, and a
                // window manager's focus-stealing rule, refuse it. The server's time now is
                // that of this request (a hotkey press, a second start).
                guint32 time = GDK_CURRENT_TIME;
                // On backends other than X11 the time stays GDK_CURRENT_TIME.
                GdkWindow* gdk_window = gtk_widget_get_window(rec.window);
                if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
                    time = gdk_x11_get_server_time(gdk_window);
                }
                gtk_window_present_with_time(window, time);
            } else if constexpr (std::is_same_v<T, window_message::SetTitle>) {
                gtk_window_set_title(window, command.title.c_str());
            } else if constexpr (std::is_same_v<T, window_message::RequestAttention>) {
                // X11 has one urgency hint for both kinds; it clears when the window is
                // activated.
                gtk_window_set_urgency_hint(window, TRUE);
            } else if constexpr (std::is_same_v<T, window_message::Navigate>) {
                webkit_web_view_load_uri(rec.view, command.url.c_str());
            } else if constexpr (std::is_same_v<T, window_message::Reload>) {
                webkit_web_view_reload(rec.view);
            } else if constexpr (std::is_same_v<T, window_message::ClearBrowsingData>) {
                // The data manager belongs to the shared web context, so this clears every kind of
                // data for all windows, not only this one; a timespan of 0 means data of any age.
                WebKitWebsiteDataManager* data =
                    webkit_web_context_get_website_data_manager(m_web_context.get());
                webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
                                                  nullptr, nullptr);
            }
        },
        message);
}

// These queries read m_cache, which the signal handlers keep current, so any thread can answer
// without touching GTK.
ShellResult<bool> GtkShell::is_window_focused_impl(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_cache.find(label);
    if (found == m_cache.end()) {
        return base::Unexpected(no_such_window(label));
    }
    return found->second.focused;
}

ShellResult<bool> GtkShell::is_window_minimized_impl(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_cache.find(label);
    if (found == m_cache.end()) {
        return base::Unexpected(no_such_window(label));
    }
    return found->second.minimized;
}

ShellResult<std::string> GtkShell::webview_url_impl(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_cache.find(label);
    if (found == m_cache.end()) {
        return base::Unexpected(no_such_window(label));
    }
    // An empty cached address is reported as an error rather than returned as an empty string.
    if (found->second.url.empty()) {
        return base::Unexpected(ShellError{"the web view has no address yet"});
    }
    return found->second.url;
}

// ---------------------------------------------------------------------------------------
// Window state

void GtkShell::track_geometry(WindowRecord& rec) {
    // While the window is maximized, its position and size are the maximized ones, so
    // normal_geometry keeps the last unmaximized values. An unrealized window has no real position
    // yet.
    if (rec.maximized || !gtk_widget_get_realized(rec.window)) {
        return;
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gtk_window_get_position(GTK_WINDOW(rec.window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(rec.window), &width, &height);
    rec.normal_geometry = WindowGeometry{x, y, width, height, false};
}

// The store's in-memory state is updated on every call; the file is written only when write_file
// is true, and a failed write is only logged.
void GtkShell::save_window_state(WindowRecord& rec, bool write_file) {
    WindowStateStore* store = m_core != nullptr ? m_core->window_state() : nullptr;
    if (store == nullptr) {
        return;
    }
    track_geometry(rec);
    WindowGeometry geometry = rec.normal_geometry;
    geometry.maximized = rec.maximized;
    store->update(rec.label, geometry);
    if (write_file) {
        if (ShellResult<void> saved = store->save(); !saved) {
            std::fprintf(stderr, "quorvanta: window state not saved: %s\n",
                         saved.error().message.c_str());
        }
    }
}

// ---------------------------------------------------------------------------------------
// Signal handlers

void GtkShell::on_title(GObject*, GParamSpec*, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("title", [&] {
        const char* title = webkit_web_view_get_title(rec->view);
        // The handler is copied before the call; a null title is passed as "".
        if (const DocumentTitleHandler handler = rec->builder.on_document_title_changed) {
            handler(Window{rec->label}, title != nullptr ? title : "");
        }
    });
}

void GtkShell::on_uri(GObject*, GParamSpec*, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("address", [&] {
        const char* uri = webkit_web_view_get_uri(rec->view);
        // The shell's mutex guards the cache because other threads read it.
        std::lock_guard lock(rec->shell->m_mutex);
        const auto found = rec->shell->m_cache.find(rec->label);
        if (found != rec->shell->m_cache.end()) {
            found->second.url = uri != nullptr ? uri : "";
        }
    });
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("load", [&] {
        // Only a committed load counts. committed_url then feeds download_source and the
        // page-process-ended handler.
        if (event == WEBKIT_LOAD_COMMITTED) {
            // A new document: the old one's listeners are gone with it.
            rec->shell->m_core->clear_page_listeners(rec->label);
            const char* uri = webkit_web_view_get_uri(rec->view);
            rec->committed_url = uri != nullptr ? uri : "";
        }
    });
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("page process", [&] {
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
            return;  // the shell ended it itself
        }
        // The page's document is gone, and its listeners with it.
        rec->shell->m_core->clear_page_listeners(rec->label);
        if (!rec->builder.on_page_process_ended) {
            return;
        }
        // Outside the engine's signal: the handler may load the view again. The view's
        // address went with its process; the last committed one is the page it showed.
        GtkShell* shell = rec->shell;
        // The label and URL are captured by value, and the task looks the record up again, because
        // the window may be destroyed before the task runs.
        post_to_main([shell, label = rec->label, url = rec->committed_url] {
            WindowRecord* found = shell->record(label);
            if (found != nullptr && found->builder.on_page_process_ended) {
                const PageProcessEndedHandler handler = found->builder.on_page_process_ended;
                handler(Window{label}, url);
            }
        });
    });
}

void GtkShell::on_active(GObject*, GParamSpec*, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("focus", [&] {
        // Becoming active clears the urgency hint that RequestAttention set.
        const bool active = gtk_window_is_active(GTK_WINDOW(rec->window));
        if (active) {
            gtk_window_set_urgency_hint(GTK_WINDOW(rec->window), FALSE);
        }
        std::lock_guard lock(rec->shell->m_mutex);
        const auto found = rec->shell->m_cache.find(rec->label);
        if (found != rec->shell->m_cache.end()) {
            found->second.focused = active;
        }
    });
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    return guarded("window state", FALSE, [&]() -> gboolean {
        // The minimized flag only updates the cache; a change in maximization is written to the
        // file immediately. Returning FALSE lets GTK's default handling continue.
        const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        const bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        {
            std::lock_guard lock(rec->shell->m_mutex);
            const auto found = rec->shell->m_cache.find(rec->label);
            if (found != rec->shell->m_cache.end()) {
                found->second.minimized = minimized;
            }
        }
        if (maximized != rec->maximized) {
            rec->maximized = maximized;
            rec->shell->save_window_state(*rec, true);
        }
        return FALSE;
    });
}

gboolean GtkShell::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    return guarded("configure", FALSE, [&]() -> gboolean {
        rec->shell->track_geometry(*rec);
        // Moves and resizes reach the file a moment after they settle, so a program that
        // is killed keeps all but the last second of them.
        if (rec->save_source == 0 && rec->shell->m_core->window_state() != nullptr) {
            rec->save_source = g_timeout_add(
                1000,
                [](gpointer user) -> gboolean {
                    auto* target = static_cast<WindowRecord*>(user);
                    // The id is cleared before saving, so the next configure event can schedule a
                    // new write.
                    target->save_source = 0;
                    guarded_void("window state",
                                 [&] { target->shell->save_window_state(*target, true); });
                    return G_SOURCE_REMOVE;
                },
                rec);
        }
        return FALSE;
    });
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    return guarded("close", FALSE, [&]() -> gboolean {
        // The state is saved on every close request; returning FALSE lets the window close.
        rec->shell->save_window_state(*rec, true);
        return FALSE;
    });
}

void GtkShell::on_destroy(GtkWidget* window, gpointer data) {
    auto* rec = static_cast<WindowRecord*>(data);
    guarded_void("destroy", [&] {
        // Nothing may reach the record once it is gone.
        g_signal_handlers_disconnect_by_data(window, rec);
        if (rec->save_source != 0) {
            g_source_remove(std::exchange(rec->save_source, 0U));
        }
        g_signal_handlers_disconnect_by_data(rec->view, rec);
        g_signal_handlers_disconnect_by_data(rec->view, &rec->policy);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(rec->view),
                                             rec);
        // The record goes with the window.
        const Window closed{rec->label};
        const WindowClosedHandler handler = rec->builder.on_window_closed;
        rec->shell->forget_window(rec);
        if (handler) {
            handler(closed);
        }
    });
}

}  // namespace quorvanta::platform::gtk
