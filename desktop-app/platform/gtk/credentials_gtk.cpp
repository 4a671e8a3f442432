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

#include <mutex>
#include <optional>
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
  public:
    // Registers libsecret's names for the service's errors, so that the answers of calls
    // made directly (a locked item, say) arrive as SECRET_ERROR.
    SecretCredentialStore() { (void)SECRET_ERROR; }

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
        remove_other_items(entry);
        return {};
    }

    // Every read searches afresh. Once a session is open (libsecret keeps the service, its
    // connection and the session for the process), the secret of the item found last is
    // asked for in the same breath: when the search finds that item first again, the read
    // took one round trip instead of two.
    base::Result<std::string, CredentialError> get_credential_password_impl(
        const CredentialEntry& entry) override {
        const std::string guess = last_item();
        GObjectPtr<SecretService> service;
        std::vector<base::Result<GVariantPtr, CredentialError>> answers;
        if (guess.empty()) {
            answers.push_back(search_item_paths_call(entry).run());
        } else {
            GErrorPtr error;
            service.reset(
                secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
            if (!service) {
                return error ? failure(error) : base::Unexpected(unavailable());
            }
            std::vector<ServiceCall> calls;
            calls.push_back(search_item_paths_call(entry));
            calls.push_back(get_secrets_call(service.get(), guess));
            answers = ServiceCall::run_together(std::move(calls));
        }
        if (!answers[0]) {
            return base::Unexpected(answers[0].error());
        }
        const ItemPaths paths = item_paths(answers[0]->get());
        if (paths.unlocked.empty()) {
            if (!paths.locked.empty()) {
                return base::Unexpected(locked());
            }
            return base::Unexpected(no_entry());
        }
        const std::string& item = paths.unlocked.front();
        if (item == guess && answers[1]) {
            return secret_from(service.get(), answers[1]->get(), item);
        }
        if (!service) {
            GErrorPtr error;
            service.reset(
                secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
            if (!service) {
                return error ? failure(error) : base::Unexpected(unavailable());
            }
        }
        auto answer = get_secrets_call(service.get(), item).run();
        if (!answer) {
            return base::Unexpected(answer.error());
        }
        auto secret = secret_from(service.get(), answer->get(), item);
        if (secret) {
            remember_item(item);
        }
        return secret;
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
    std::string last_item() {
        std::lock_guard lock(m_mutex);
        return m_last_item;
    }
    void remember_item(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_last_item = path;
    }

    static CredentialError no_entry() {
        return {CredentialErrorKind::NoEntry, "No credential is stored for this service and user."};
    }

    // Items of the entry, locked ones included, without unlocking anything.
    static GObjectListPtr find_items(const CredentialEntry& entry) {
        GErrorPtr error;
        const GObjectPtr<SecretService> service(
            secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
        if (!service) {
            return {};
        }
        const GHashTablePtr attributes = attributes_for(entry);
        return GObjectListPtr(secret_service_search_sync(service.get(), credential_schema(),
                                                         attributes.get(), SECRET_SEARCH_ALL,
                                                         nullptr, error.out()));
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

    // A Secret Service API call made directly: libsecret's cached item objects only learn
    // of a lock when the main loop dispatches the change, which a blocking thread cannot
    // wait for. The bus may start the service (D-Bus activation), as libsecret would.
    // Every call gives up after k_call_timeout_ms.
    class ServiceCall {
      public:
        ServiceCall(std::string path, const char* interface, const char* method,
                    GVariant* parameters, const GVariantType* reply)
            : m_path(std::move(path)),
              m_interface(interface),
              m_method(method),
              m_parameters(g_variant_ref_sink(parameters)),
              m_reply(reply) {}

        base::Result<GVariantPtr, CredentialError> run() {
            auto bus = session_bus();
            if (!bus) {
                return base::Unexpected(bus.error());
            }
            GErrorPtr error;
            GVariantPtr answer(g_dbus_connection_call_sync(
                bus->get(), "org.freedesktop.secrets", m_path.c_str(), m_interface, m_method,
                m_parameters.get(), m_reply, G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr,
                error.out()));
            return answer_or_failure(std::move(answer), error);
        }

        // Sends every call before waiting for any; answers in the calls' order. The
        // service handles them in that order too (one connection).
        static std::vector<base::Result<GVariantPtr, CredentialError>> run_together(
            std::vector<ServiceCall> calls) {
            std::vector<base::Result<GVariantPtr, CredentialError>> answers;
            auto bus = session_bus();
            if (!bus) {
                for (std::size_t i = 0; i < calls.size(); ++i) {
                    answers.push_back(base::Unexpected(bus.error()));
                }
                return answers;
            }
            struct Pending {
                GVariantPtr answer;
                GErrorPtr error;
                bool done = false;
            };
            std::vector<Pending> pending(calls.size());
            // The answers arrive on a main context of this thread's own.
            GMainContextPtr context(g_main_context_new());
            g_main_context_push_thread_default(context.get());
            for (std::size_t i = 0; i < calls.size(); ++i) {
                const ServiceCall& call = calls[i];
                g_dbus_connection_call(
                    bus->get(), "org.freedesktop.secrets", call.m_path.c_str(), call.m_interface,
                    call.m_method, call.m_parameters.get(), call.m_reply, G_DBUS_CALL_FLAGS_NONE,
                    k_call_timeout_ms, nullptr,
                    [](GObject* source, GAsyncResult* result, gpointer data) {
                        auto* into = static_cast<Pending*>(data);
                        into->answer.reset(g_dbus_connection_call_finish(
                            G_DBUS_CONNECTION(source), result, into->error.out()));
                        into->done = true;
                    },
                    &pending[i]);
            }
            for (const Pending& call : pending) {
                while (!call.done) {
                    g_main_context_iteration(context.get(), TRUE);
                }
            }
            g_main_context_pop_thread_default(context.get());
            context.reset();
            for (Pending& call : pending) {
                answers.push_back(answer_or_failure(std::move(call.answer), call.error));
            }
            return answers;
        }

      private:
        static base::Result<GObjectPtr<GDBusConnection>, CredentialError> session_bus() {
            GErrorPtr error;
            GObjectPtr<GDBusConnection> bus(
                g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
            if (!bus) {
                return error ? failure(error) : base::Unexpected(unavailable());
            }
            return bus;
        }
        static base::Result<GVariantPtr, CredentialError> answer_or_failure(
            GVariantPtr answer, const GErrorPtr& error) {
            if (!answer) {
                return error ? failure(error) : base::Unexpected(unavailable());
            }
            return answer;
        }

        std::string m_path;
        const char* m_interface;
        const char* m_method;
        GVariantPtr m_parameters;
        const GVariantType* m_reply;
    };

    static base::Result<GVariantPtr, CredentialError> call_service(const char* path,
                                                                   const char* interface,
                                                                   const char* method,
                                                                   GVariant* parameters,
                                                                   const GVariantType* reply) {
        return ServiceCall(path, interface, method, parameters, reply).run();
    }

    // org.freedesktop.Secret.Service.SearchItems: (unlocked, locked) item paths.
    static ServiceCall search_item_paths_call(const CredentialEntry& entry) {
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", entry.service.c_str());
        g_variant_builder_add(&attributes, "{ss}", "user", entry.user.c_str());
        return ServiceCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "SearchItems", g_variant_new("(a{ss})", &attributes),
                           G_VARIANT_TYPE("(aoao)"));
    }
    static ItemPaths item_paths(GVariant* reply) {
        ItemPaths paths;
        for (gsize part = 0; part < 2; ++part) {
            const GVariantPtr list(g_variant_get_child_value(reply, part));
            auto& into = part == 0 ? paths.unlocked : paths.locked;
            for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
                const GVariantPtr item(g_variant_get_child_value(list.get(), i));
                into.emplace_back(g_variant_get_string(item.get(), nullptr));
            }
        }
        return paths;
    }
    static base::Result<ItemPaths, CredentialError> search_item_paths(
        const CredentialEntry& entry) {
        auto reply = search_item_paths_call(entry).run();
        if (!reply) {
            return base::Unexpected(reply.error());
        }
        return item_paths(reply->get());
    }

    // org.freedesktop.Secret.Service.GetSecrets for one item, in the service's session.
    static ServiceCall get_secrets_call(SecretService* service, const std::string& item) {
        const char* session = secret_service_get_session_dbus_path(service);
        const char* items[] = {item.c_str(), nullptr};
        return ServiceCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "GetSecrets",
                           g_variant_new("(^aoo)", items, session != nullptr ? session : "/"),
                           G_VARIANT_TYPE("(a{o(oayays)})"));
    }
    // The item's secret in a GetSecrets answer, as the bytes stored: the caller must see
    // a secret that is not UTF-8 as undecodable, not as missing. An item left out of the
    // answer could not be read (locked since the search) and reads as missing.
    static base::Result<std::string, CredentialError> secret_from(SecretService* service,
                                                                  GVariant* reply,
                                                                  const std::string& item) {
        const GVariantPtr secrets(g_variant_get_child_value(reply, 0));
        const GVariantPtr secret(
            g_variant_lookup_value(secrets.get(), item.c_str(), G_VARIANT_TYPE("(oayays)")));
        if (!secret) {
            return base::Unexpected(no_entry());
        }
        const SecretValuePtr value(secret_service_decode_dbus_secret(service, secret.get()));
        if (!value) {
            return base::Unexpected(
                CredentialError{CredentialErrorKind::Platform, "The secret could not be decoded."});
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::string(bytes, length);
    }

    // The collection behind the "default" alias; none when there is no such collection.
    static base::Result<std::optional<std::string>, CredentialError> default_collection() {
        auto alias =
            call_service("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                         g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
        if (!alias) {
            return base::Unexpected(alias.error());
        }
        const gchar* path = nullptr;
        g_variant_get(alias->get(), "(&o)", &path);
        if (path == nullptr || std::string_view(path) == "/") {
            return std::optional<std::string>();
        }
        return std::optional<std::string>(path);
    }

    // Whether the default collection exists and is locked. Without a default collection
    // the store goes ahead: the service makes one on its own terms.
    static base::Result<bool, CredentialError> default_collection_locked() {
        auto collection = default_collection();
        if (!collection) {
            return base::Unexpected(collection.error());
        }
        if (!*collection) {
            return false;
        }
        auto property =
            call_service(collection->value().c_str(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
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

    // A store replaces the item of our own schema in the default collection; any other
    // unlocked item with the same service and user (another program's, or an older one
    // of ours in another collection) would make later reads pick one at random, so it
    // goes. Locked items stay (deleting one would ask for an unlock); reads pass them by.
    static void remove_other_items(const CredentialEntry& entry) {
        const auto collection = default_collection();
        const std::string prefix =
            collection && *collection ? collection->value() + "/" : std::string();
        bool kept = false;
        const GObjectListPtr items = find_items(entry);
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) {
                continue;
            }
            const GHashTablePtr attributes(secret_item_get_attributes(item));
            const auto* schema =
                static_cast<const char*>(g_hash_table_lookup(attributes.get(), "xdg:schema"));
            if (schema != nullptr && std::string_view(schema) == k_schema_name) {
                const std::string_view path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
                // Without a known default collection, no item of ours can be told apart
                // from the one just written.
                if (prefix.empty() || (!kept && path.starts_with(prefix))) {
                    kept = kept || !prefix.empty();
                    continue;
                }
            }
            GErrorPtr error;
            secret_item_delete_sync(item, nullptr, error.out());
        }
    }

    std::mutex m_mutex;
    std::string m_last_item;  // the item whose secret the last read gave
};

}  // namespace

std::unique_ptr<CredentialStore> create_credential_store() {
    return std::make_unique<SecretCredentialStore>();
}

}  // namespace quorvanta::platform::gtk
