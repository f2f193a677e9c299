#include "platform/keychain/keychain.h"

// Qt's "signals" keyword clashes with a member name in GLib's headers.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>
#include <string>
#include <utility>

namespace platform {

// ---- the process-wide keychain -----------------------------------------------------------------

namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Keychain>& sharedSlot() {
    static auto* slot = new std::shared_ptr<Keychain>();  // never destroyed: usable until exit
    return *slot;
}

}  // namespace

std::shared_ptr<Keychain> Keychain::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<SecretServiceKeychain>();
    return slot;
}

void Keychain::setShared(std::shared_ptr<Keychain> keychain) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(keychain);
}

// ---- in memory -----------------------------------------------------------------------------------

Expected<std::optional<QByteArray>, KeychainError> InMemoryKeychain::read(const std::string& service, const std::string& accessGroup,
                                                                          const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, accessGroup, account});
    if (it == items_.end()) return std::optional<QByteArray>();
    return std::optional<QByteArray>(it->second);
}

Status<KeychainError> InMemoryKeychain::write(const std::string& service, const std::string& accessGroup, const std::string& account,
                                              const QByteArray& data) {
    std::lock_guard lock(mutex_);
    items_[{service, accessGroup, account}] = data;
    return {};
}

Status<KeychainError> InMemoryKeychain::remove(const std::string& service, const std::string& accessGroup, const std::string& account) {
    std::lock_guard lock(mutex_);
    items_.erase({service, accessGroup, account});
    return {};
}

// ---- Secret Service --------------------------------------------------------------------------------

namespace {

const SecretSchema* passwordSchema() {
    static const SecretSchema schema = {
        "app.quillon.corvane.Password",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

constexpr const char* kSecretServiceBusName = "org.freedesktop.secrets";
constexpr const char* kSecretServicePath = "/org/freedesktop/secrets";
constexpr int kDBusTimeoutMs = 25000;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GObjectDeleter {
    void operator()(gpointer o) const { g_object_unref(o); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

struct VariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

struct SecretValueDeleter {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

// The strings must outlive the table (it borrows them).
AttributesPtr attributes(const std::string& service, const std::string& accessGroup, const std::string& account) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("accessGroup"), const_cast<char*>(accessGroup.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return AttributesPtr(table);
}

bool isUnavailableError(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_NETWORK:
        case G_DBUS_ERROR_ADDRESS_IN_USE:
        case G_DBUS_ERROR_BAD_ADDRESS:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_BROKEN_PIPE:
        case G_IO_ERROR_TIMED_OUT:
            return true;
        default:
            return false;
        }
    }
    return false;
}

KeychainError makeError(KeychainError::Code code, const std::string& message) { return KeychainError{code, message}; }

// Maps a failure of an operation on a connected service.
KeychainError mapError(const GError* error, const char* during) {
    std::string message = std::string(during) + ": " + (error && error->message ? error->message : "unknown error");
    if (!error) return makeError(KeychainError::Code::failed, message);
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return makeError(KeychainError::Code::locked, message);
    if (isUnavailableError(error)) return makeError(KeychainError::Code::unavailable, message);
    return makeError(KeychainError::Code::failed, message);
}

// The connected Secret Service, or why there is none. libsecret keeps one instance per process;
// it is dropped after a failure that says the service went away, so the next call reconnects.
Expected<ObjectPtr<SecretService>, KeychainError> connect() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) {
        return Expected<ObjectPtr<SecretService>, KeychainError>::failure(makeError(
            KeychainError::Code::unavailable,
            std::string("The Secret Service is not available: ") + (error && error->message ? error->message : "unknown error")));
    }
    return ObjectPtr<SecretService>(service);
}

void forgetServiceIfGone(const KeychainError& error) {
    if (error.code == KeychainError::Code::unavailable) secret_service_disconnect();
}

// Whether the default collection is locked, read straight from the service so that nothing prompts.
// Creating or unlocking it would need the user: both read as `locked`.
std::optional<KeychainError> defaultCollectionState(SecretService* service, bool* exists) {
    *exists = false;
    GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    const char* name = g_dbus_proxy_get_name(G_DBUS_PROXY(service));
    if (!name) name = kSecretServiceBusName;

    GError* raw = nullptr;
    VariantPtr alias(g_dbus_connection_call_sync(connection, name, kSecretServicePath, "org.freedesktop.Secret.Service", "ReadAlias",
                                                 g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                 kDBusTimeoutMs, nullptr, &raw));
    ErrorPtr error(raw);
    if (!alias) return mapError(error.get(), "Could not find the default keyring");
    const gchar* path = nullptr;
    g_variant_get(alias.get(), "(&o)", &path);
    if (!path || std::string(path) == "/") return std::nullopt;
    *exists = true;

    raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection, name, path, "org.freedesktop.DBus.Properties", "Get",
                                                 g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                                 G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kDBusTimeoutMs, nullptr, &raw));
    error.reset(raw);
    if (!reply) return mapError(error.get(), "Could not read the state of the default keyring");
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    VariantPtr innerPtr(inner);
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner))
        return makeError(KeychainError::Code::locked, "The default keyring is locked");
    return std::nullopt;
}

using Key = std::tuple<std::string, std::string, std::string>;

// The process-wide cache of the Secret Service backend, shared by every SecretServiceKeychain.
// backendMutex serialises service calls together with the cache updates that follow them, so a
// slow read can never put an older value into the cache after a write; cached reads take only
// cacheMutex.
struct SecretServiceState {
    std::mutex backendMutex;
    std::mutex cacheMutex;
    std::map<Key, std::optional<QByteArray>> cache;
};

SecretServiceState& state() {
    static auto* instance = new SecretServiceState();  // never destroyed
    return *instance;
}

std::optional<std::optional<QByteArray>> cached(const Key& key) {
    auto& s = state();
    std::lock_guard lock(s.cacheMutex);
    auto it = s.cache.find(key);
    if (it == s.cache.end()) return std::nullopt;
    return it->second;
}

void remember(const Key& key, std::optional<QByteArray> value) {
    auto& s = state();
    std::lock_guard lock(s.cacheMutex);
    s.cache[key] = std::move(value);
}

void forget(const Key& key) {
    auto& s = state();
    std::lock_guard lock(s.cacheMutex);
    s.cache.erase(key);
}

using ReadResult = Expected<std::optional<QByteArray>, KeychainError>;

// The connected service and every item of our schema with these attributes.
struct Search {
    ObjectPtr<SecretService> service;
    ItemListPtr items;
};

// SECRET_SEARCH_ALL without UNLOCK: locked items are listed too, and nothing prompts.
Expected<Search, KeychainError> searchItems(const std::string& service, const std::string& accessGroup,
                                            const std::string& account) {
    using Result = Expected<Search, KeychainError>;
    auto connected = connect();
    if (!connected) return Result::failure(connected.error());
    AttributesPtr attrs = attributes(service, accessGroup, account);
    GError* raw = nullptr;
    ItemListPtr items(
        secret_service_search_sync(connected.value().get(), passwordSchema(), attrs.get(), SECRET_SEARCH_ALL, nullptr, &raw));
    ErrorPtr error(raw);
    if (error) {
        auto e = mapError(error.get(), "Could not search the keyring");
        forgetServiceIfGone(e);
        return Result::failure(e);
    }
    return Result(Search{std::move(connected.value()), std::move(items)});
}

ReadResult readFromService(const std::string& service, const std::string& accessGroup, const std::string& account) {
    auto found = searchItems(service, accessGroup, account);
    if (!found) return ReadResult::failure(found.error());
    SecretService* secretService = found->service.get();
    ItemListPtr items = std::move(found->items);
    GError* raw = nullptr;

    std::optional<KeychainError> firstFailure;
    for (GList* node = items.get(); node; node = node->next) {
        SecretItem* item = SECRET_ITEM(node->data);
        raw = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
            ErrorPtr loadError(raw);
            if (!firstFailure) firstFailure = mapError(loadError.get(), "Could not read the keychain item");
            continue;
        }
        SecretValuePtr value(secret_item_get_secret(item));
        if (!value) {
            if (!firstFailure) firstFailure = makeError(KeychainError::Code::locked, "The keychain item is locked");
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::optional<QByteArray>(QByteArray(bytes, static_cast<qsizetype>(length)));
    }
    if (firstFailure) {
        forgetServiceIfGone(*firstFailure);
        return ReadResult::failure(*firstFailure);
    }

    // No such item. A locked keyring might not list what it holds, so "absent" is only trusted
    // while the keyring is open.
    bool exists = false;
    if (auto stateError = defaultCollectionState(secretService, &exists)) {
        forgetServiceIfGone(*stateError);
        return ReadResult::failure(*stateError);
    }
    return std::optional<QByteArray>();
}

Status<KeychainError> writeToService(const std::string& service, const std::string& accessGroup, const std::string& account,
                                     const QByteArray& data) {
    using Result = Status<KeychainError>;
    auto connected = connect();
    if (!connected) return Result::failure(connected.error());
    SecretService* secretService = connected.value().get();

    bool exists = false;
    if (auto stateError = defaultCollectionState(secretService, &exists)) {
        forgetServiceIfGone(*stateError);
        return Result::failure(*stateError);
    }
    if (!exists) {
        return Result::failure(makeError(KeychainError::Code::locked,
                                         "The Secret Service has no default keyring; creating one needs the user"));
    }

    AttributesPtr attrs = attributes(service, accessGroup, account);
    SecretValuePtr value(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
    const std::string label = "Quillon: " + account + " (" + service + ")";
    GError* raw = nullptr;
    // Replaces an item with the same attributes.
    gboolean stored = secret_service_store_sync(secretService, passwordSchema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (!stored || error) {
        auto e = mapError(error.get(), "Could not store the keychain item");
        forgetServiceIfGone(e);
        return Result::failure(e);
    }
    return {};
}

Status<KeychainError> removeFromService(const std::string& service, const std::string& accessGroup, const std::string& account) {
    using Result = Status<KeychainError>;
    // secret_service_clear skips locked items and reports nothing; delete each item instead.
    auto found = searchItems(service, accessGroup, account);
    if (!found) return Result::failure(found.error());
    SecretService* secretService = found->service.get();
    ItemListPtr items = std::move(found->items);
    GError* raw = nullptr;
    for (GList* node = items.get(); node; node = node->next) {
        raw = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &raw)) {
            ErrorPtr deleteError(raw);
            auto e = mapError(deleteError.get(), "Could not delete the keychain item");
            forgetServiceIfGone(e);
            return Result::failure(e);
        }
    }
    if (!items) {
        // Nothing found: as for reads, trust that only while the keyring is open.
        bool exists = false;
        if (auto stateError = defaultCollectionState(secretService, &exists)) {
            forgetServiceIfGone(*stateError);
            return Result::failure(*stateError);
        }
    }
    return {};
}

}  // namespace

Expected<std::optional<QByteArray>, KeychainError> SecretServiceKeychain::read(const std::string& service, const std::string& accessGroup,
                                                                               const std::string& account) {
    const Key key{service, accessGroup, account};
    if (auto hit = cached(key)) return *hit;
    auto& s = state();
    std::lock_guard backend(s.backendMutex);
    if (auto hit = cached(key)) return *hit;  // filled while we waited
    auto result = readFromService(service, accessGroup, account);
    if (result) remember(key, *result);
    return result;
}

Status<KeychainError> SecretServiceKeychain::write(const std::string& service, const std::string& accessGroup, const std::string& account,
                                                   const QByteArray& data) {
    const Key key{service, accessGroup, account};
    auto& s = state();
    std::lock_guard backend(s.backendMutex);
    auto result = writeToService(service, accessGroup, account, data);
    if (result) remember(key, data);
    else forget(key);  // the stored state is unknown now
    return result;
}

Status<KeychainError> SecretServiceKeychain::remove(const std::string& service, const std::string& accessGroup, const std::string& account) {
    const Key key{service, accessGroup, account};
    auto& s = state();
    std::lock_guard backend(s.backendMutex);
    auto result = removeFromService(service, accessGroup, account);
    if (result) remember(key, std::nullopt);
    else forget(key);
    return result;
}

void SecretServiceKeychain::clearCache() {
    auto& s = state();
    std::lock_guard backend(s.backendMutex);
    std::lock_guard lock(s.cacheMutex);
    s.cache.clear();
}

}  // namespace platform
