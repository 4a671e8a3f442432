/*
 * Runs jobs on the thread that iterates the GLib default main context by giving each one a
 * one-shot idle source. post_to_main_loop moves the job into a heap-held std::function and hands
 * it to the source as callback data. run_job calls it once under guard_callback, so an exception
 * is logged rather than thrown through GLib. free_job deletes the function when GLib destroys the
 * source, whether or not it ran.
 */
#include <glib.h>

#include <memory>

#include "glib_ptr.hpp"
#include "services_main_loop.hpp"

namespace quorvanta::platform::gtk::services {
namespace {

gboolean run_job(gpointer data) {
    guard_callback("main-loop job", [data] { (*static_cast<std::function<void()>*>(data))(); });
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

struct SourceRelease {
    void operator()(GSource* source) const noexcept { g_source_unref(source); }
};
using SourcePtr = GHandle<GSource, SourceRelease>;

}  // namespace

void post_to_main_loop(std::function<void()> job) {
    auto owned = std::make_unique<std::function<void()>>(std::move(job));
    // The context keeps its own reference to an attached source, so releasing this handle at the
    // end of the function leaves the job queued.
    const SourcePtr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), run_job, owned.release(), free_job);
    g_source_attach(source.get(), nullptr);  // the global default context; wakes it up
}

}  // namespace quorvanta::platform::gtk::services
