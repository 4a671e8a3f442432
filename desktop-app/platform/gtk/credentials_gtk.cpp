// The credential store on the Secret Service (libsecret): one item per entry with the
// string attributes "service" and "user".
//
// Nothing here ever unlocks a collection: libsecret's simple lookup and store answer a
// locked collection with an unlock prompt and wait for the user, which would stall the
// caller for as long as the prompt stays unanswered (behind a game, for hours). A locked
// entry or collection is reported as Locked at once instead.

// The D-Bus path functions (secret-paths.h) read one item's secret without a prompt.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <string>
#include <vector>

#include <quorvanta/platform/gtk/services_gtk.hpp>

#include "glib_ptr.hpp"

namespace quorvanta::platform::gtk {
namespace {

constexpr const char* k_schema_name = "app.quorvanta.desktop.Credential";
// Secret Service calls answer in milliseconds; a service that has not answered in 5 s is
// treated as unavailable rather than waited for (libsecret's own calls wait 25 s each).
constexpr int k_call_timeout_ms = 5000;

// Attributes only: items written by other programs under the same service and user
// (whatever their schema) are the same entry.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = k_schema_name;
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct SecretValueRelease {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using SecretValuePtr = GHandle<SecretValue, SecretValueRelease>;

struct ItemListRelease {
    void operator()(GList* items) const noexcept { g_list_free_full(items, g_object_unref); }
};
using ItemListPtr = GHandle<GList, ItemListRelease>;

CredentialError classify(const GErrorPtr& error) {
    CredentialErrorKind kind = CredentialErrorKind::Platform;
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED) {
            kind = CredentialErrorKind::Locked;
        } else if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
            kind = CredentialErrorKind::NoEntry;
        }
    } else if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
                kind = CredentialErrorKind::Unavailable;
                break;
            default:
                break;
        }
    } else if (error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED) {
        // No session bus at all, or a bus that went away.
        kind = CredentialErrorKind::Unavailable;
    }
    std::string message(error_message(error));
    if (kind == CredentialErrorKind::Unavailable) {
        message = "The credential store is not available: " + message;
    }
    return {kind, std::move(message)};
}

base::Unexpected<CredentialError> failure(const GErrorPtr& error) {
    return base::Unexpected(classify(error));
}

GHashTablePtr attributes_for(const CredentialEntry& entry) {
    return GHashTablePtr(secret_attributes_build(credential_schema(), "service",
                                                 entry.service.c_str(), "user", entry.user.c_str(),
                                                 nullptr));
}

class SecretCredentialStore final : public CredentialStore {
  protected:
    base::Result<void, CredentialError> set_credential_password_impl(
        const CredentialEntry& entry, std::string_view password) override {
        auto collection_locked = default_collection_locked();
        if (!collection_locked) {
            return base::Unexpected(collection_locked.error());
        }
        if (*collection_locked) {
            return base::Unexpected(locked());
        }
        const std::string secret(password);
        const std::string label = entry.user + "." + entry.service;
        GErrorPtr error;
        const gboolean stored = secret_password_store_sync(
            credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
            error.out(), "service", entry.service.c_str(), "user", entry.user.c_str(), nullptr);
        if (!stored) {
            if (error) {
                return failure(error);
            }
            return base::Unexpected(
                CredentialError{CredentialErrorKind::Platform, "The secret was not stored."});
        }
        remove_foreign_duplicates(entry);
        return {};
    }

    base::Result<std::string, CredentialError> get_credential_password_impl(
        const CredentialEntry& entry) override {
        auto paths = search_item_paths(entry);
        if (!paths) {
            return base::Unexpected(paths.error());
        }
        if (paths->unlocked.empty()) {
            if (!paths->locked.empty()) {
                return base::Unexpected(locked());
            }
            return base::Unexpected(no_entry());
        }
        GErrorPtr error;
        const GObjectPtr<SecretService> service(
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
        if (!service) {
            return error ? failure(error) : base::Unexpected(unavailable());
        }
        // The bytes as stored: the text lookup would report a secret that is not UTF-8 as
        // missing, while the caller must see it as undecodable. A collection locked since
        // the search answers with an error here, not with a prompt.
        const SecretValuePtr value(secret_service_get_secret_for_dbus_path_sync(
            service.get(), paths->unlocked.front().c_str(), nullptr, error.out()));
        if (error) {
            return failure(error);
        }
        if (!value) {
            return base::Unexpected(no_entry());
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::string(bytes, length);
    }

    base::Result<void, CredentialError> erase_credential_impl(
        const CredentialEntry& entry) override {
        // Asked first, so that a service that does not answer costs one short wait.
        auto before = search_item_paths(entry);
        if (!before) {
            return base::Unexpected(before.error());
        }
        if (before->unlocked.empty()) {
            if (!before->locked.empty()) {
                return base::Unexpected(locked());
            }
            return base::Unexpected(no_entry());
        }
        GErrorPtr error;
        const gboolean removed =
            secret_password_clear_sync(credential_schema(), nullptr, error.out(), "service",
                                       entry.service.c_str(), "user", entry.user.c_str(), nullptr);
        if (error) {
            return failure(error);
        }
        if (!removed) {
            // The clear deletes unlocked items only, and never prompts.
            auto paths = search_item_paths(entry);
            if (paths && !paths->locked.empty()) {
                return base::Unexpected(locked());
            }
            return base::Unexpected(no_entry());
        }
        return {};
    }

  private:
    static CredentialError no_entry() {
        return {CredentialErrorKind::NoEntry, "No credential is stored for this service and user."};
    }

    // Items of the entry, locked ones included, without unlocking anything.
    static ItemListPtr find_items(const CredentialEntry& entry) {
        GErrorPtr error;
        const GObjectPtr<SecretService> service(
            secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
        if (!service) {
            return {};
        }
        const GHashTablePtr attributes = attributes_for(entry);
        return ItemListPtr(secret_service_search_sync(service.get(), credential_schema(),
                                                      attributes.get(), SECRET_SEARCH_ALL, nullptr,
                                                      error.out()));
    }

    static CredentialError locked() {
        return {CredentialErrorKind::Locked, "The credential store is locked."};
    }
    static CredentialError unavailable() {
        return {CredentialErrorKind::Unavailable, "The credential store is not available."};
    }

    struct ItemPaths {
        std::vector<std::string> unlocked;
        std::vector<std::string> locked;
    };

    // Secret Service API calls made directly: libsecret's cached item objects only learn
    // of a lock when the main loop dispatches the change, which a blocking thread cannot
    // wait for. The bus may start the service (D-Bus activation), as libsecret would.
    static base::Result<GVariantPtr, CredentialError> call_service(const char* path,
                                                                   const char* interface,
                                                                   const char* method,
                                                                   GVariant* parameters,
                                                                   const GVariantType* reply) {
        GErrorPtr error;
        const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr,
                                                             error.out()));
        if (!bus) {
            if (parameters != nullptr) {
                g_variant_unref(g_variant_ref_sink(parameters));
            }
            return error ? failure(error) : base::Unexpected(unavailable());
        }
        GVariantPtr answer(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.secrets", path, interface, method, parameters, reply,
            G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, error.out()));
        if (!answer) {
            return error ? failure(error) : base::Unexpected(unavailable());
        }
        return answer;
    }

    // org.freedesktop.Secret.Service.SearchItems: (unlocked, locked) item paths.
    static base::Result<ItemPaths, CredentialError> search_item_paths(
        const CredentialEntry& entry) {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", entry.service.c_str());
        g_variant_builder_add(&attributes, "{ss}", "user", entry.user.c_str());
        auto reply = call_service("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                  "SearchItems", g_variant_new("(a{ss})", &attributes),
                                  G_VARIANT_TYPE("(aoao)"));
        if (!reply) {
            return base::Unexpected(reply.error());
        }
        ItemPaths paths;
        for (gsize part = 0; part < 2; ++part) {
            const GVariantPtr list(g_variant_get_child_value(reply->get(), part));
            auto& into = part == 0 ? paths.unlocked : paths.locked;
            for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
                const GVariantPtr item(g_variant_get_child_value(list.get(), i));
                into.emplace_back(g_variant_get_string(item.get(), nullptr));
            }
        }
        return paths;
    }

    // Whether the collection behind the "default" alias exists and is locked. Without a
    // default collection the store goes ahead: the service makes one on its own terms.
    static base::Result<bool, CredentialError> default_collection_locked() {
        auto alias = call_service("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                  "ReadAlias", g_variant_new("(s)", "default"),
                                  G_VARIANT_TYPE("(o)"));
        if (!alias) {
            return base::Unexpected(alias.error());
        }
        const gchar* path = nullptr;
        g_variant_get(alias->get(), "(&o)", &path);
        if (path == nullptr || std::string_view(path) == "/") {
            return false;
        }
        auto property = call_service(path, "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.freedesktop.Secret.Collection",
                                                   "Locked"),
                                     G_VARIANT_TYPE("(v)"));
        if (!property) {
            return base::Unexpected(property.error());
        }
        GVariant* boxed = nullptr;
        g_variant_get(property->get(), "(v)", &boxed);
        const GVariantPtr value(boxed);
        return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
               g_variant_get_boolean(value.get());
    }

    // A store replaces only the item of our own schema; items with the same service and
    // user written by another program would make later reads ambiguous, so they go.
    static void remove_foreign_duplicates(const CredentialEntry& entry) {
        const ItemListPtr items = find_items(entry);
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            const GHashTablePtr attributes(secret_item_get_attributes(item));
            const auto* schema =
                static_cast<const char*>(g_hash_table_lookup(attributes.get(), "xdg:schema"));
            // Deleting a locked item would ask for an unlock.
            if ((schema != nullptr && std::string_view(schema) == k_schema_name) ||
                secret_item_get_locked(item)) {
                continue;
            }
            GErrorPtr error;
            secret_item_delete_sync(item, nullptr, error.out());
        }
    }
};

}  // namespace

std::unique_ptr<CredentialStore> create_credential_store() {
    return std::make_unique<SecretCredentialStore>();
}

}  // namespace quorvanta::platform::gtk
