#pragma once

// Owners for GLib, GObject and GTK handles. Each is move-only and releases its
// handle exactly once; `release()` hands ownership back to C code that takes it.

#include <glib-object.h>
#include <glib.h>

#include <string_view>
#include <utility>

namespace quorvanta::platform::gtk {

// A handle released by `Release::operator()(T*)`.
template <typename T, typename Release>
class GHandle {
  public:
    GHandle() noexcept = default;
    explicit GHandle(T* handle) noexcept : m_handle(handle) {}
    GHandle(GHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    GHandle& operator=(GHandle&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.m_handle, nullptr));
        }
        return *this;
    }
    GHandle(const GHandle&) = delete;
    GHandle& operator=(const GHandle&) = delete;
    ~GHandle() { reset(); }

    T* get() const noexcept { return m_handle; }
    T* operator->() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != nullptr; }

    void reset(T* handle = nullptr) noexcept {
        if (T* old = std::exchange(m_handle, handle)) {
            Release{}(old);
        }
    }
    [[nodiscard]] T* release() noexcept { return std::exchange(m_handle, nullptr); }

    // For out-parameters of C functions (GError**, gchar**): the old handle goes first.
    T** out() noexcept {
        reset();
        return &m_handle;
    }

  private:
    T* m_handle = nullptr;
};

// A release that is one C function: `GHandle<GMainContext, ReleaseWith<g_main_context_unref>>`.
template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* handle) const noexcept {
        Release(handle);
    }
};

struct GObjectRelease {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GErrorRelease {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GFreeRelease {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
struct GStrvRelease {
    void operator()(gchar** strings) const noexcept { g_strfreev(strings); }
};
struct GBytesRelease {
    void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
struct GVariantRelease {
    void operator()(GVariant* variant) const noexcept { g_variant_unref(variant); }
};
struct GHashTableRelease {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct GMainLoopRelease {
    void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};
struct GObjectListRelease {
    void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};

// A GObject reference. Adopts a reference by default; `GObjectPtr<T>::ref(p)` takes a new one.
template <typename T>
class GObjectPtr : public GHandle<T, GObjectRelease> {
  public:
    using GHandle<T, GObjectRelease>::GHandle;

    static GObjectPtr ref(T* object) noexcept {
        return GObjectPtr(object != nullptr ? static_cast<T*>((g_object_ref)(object)) : nullptr);
    }
    // Floating references (fresh GtkWidgets, some GVariants) become owned ones.
    static GObjectPtr ref_sink(T* object) noexcept {
        return GObjectPtr(object != nullptr ? static_cast<T*>((g_object_ref_sink)(object))
                                            : nullptr);
    }
};

using GErrorPtr = GHandle<GError, GErrorRelease>;
using GBytesPtr = GHandle<GBytes, GBytesRelease>;
using GVariantPtr = GHandle<GVariant, GVariantRelease>;
using GHashTablePtr = GHandle<GHashTable, GHashTableRelease>;
using GMainLoopPtr = GHandle<GMainLoop, GMainLoopRelease>;
using GStrvPtr = GHandle<gchar*, GStrvRelease>;
using GMainContextPtr = GHandle<GMainContext, ReleaseWith<g_main_context_unref>>;
// A list that holds a reference to each of its objects.
using GObjectListPtr = GHandle<GList, GObjectListRelease>;

// Text allocated with g_malloc (g_strdup, g_uri_to_string, …).
class GCharPtr : public GHandle<gchar, GFreeRelease> {
  public:
    using GHandle<gchar, GFreeRelease>::GHandle;
    // The text, or "" when there is none.
    std::string_view view() const noexcept {
        return get() != nullptr ? std::string_view(get()) : std::string_view();
    }
};

// The message of an error, or "" when there is none.
inline std::string_view error_message(const GErrorPtr& error) noexcept {
    return error ? std::string_view(error->message) : std::string_view();
}

}  // namespace quorvanta::platform::gtk
