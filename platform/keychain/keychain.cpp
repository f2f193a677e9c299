#include "platform/keychain/keychain.h"

// Qt's "signals" keyword clashes with a member name in GLib's headers.
#pragma push_macro("signals")
#undef signals
// The search by object paths (so that an item deleted meanwhile drops out alone) is in the part of
// libsecret's interface that it marks as subject to change.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"

namespace platform {

// ---- the process-wide keychain -----------------------------------------------------------------

namespace {

std::mutex& keychainMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Keychain>& sharedSlot() {
    static auto* slot = new std::shared_ptr<Keychain>();  // never destroyed: usable until exit
    return *slot;
}

}  // namespace

const char* keychainErrorCodeName(KeychainError::Code code) {
    switch (code) {
        case KeychainError::Code::unavailable:
            return "unavailable";
        case KeychainError::Code::notAnswering:
            return "notAnswering";
        case KeychainError::Code::locked:
            return "locked";
        case KeychainError::Code::dismissed:
            return "dismissed";
        case KeychainError::Code::refused:
            return "refused";
        case KeychainError::Code::failed:
            break;
    }
    return "failed";
}

std::optional<KeychainError::Code> keychainErrorCodeNamed(std::string_view name) {
    for (auto code : {KeychainError::Code::unavailable, KeychainError::Code::notAnswering, KeychainError::Code::locked,
                      KeychainError::Code::dismissed, KeychainError::Code::refused, KeychainError::Code::failed}) {
        if (name == keychainErrorCodeName(code)) return code;
    }
    return std::nullopt;
}

std::shared_ptr<Keychain> Keychain::shared() {
    std::lock_guard lock(keychainMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<SecretServiceKeychain>();
    return slot;
}

void Keychain::setShared(std::shared_ptr<Keychain> keychain) {
    std::lock_guard lock(keychainMutex());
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

// A call that got no reply in time: the service is there (a call to a name without an owner fails
// at once) but does not answer, as a stopped or busy daemon does.
bool isTimeOutError(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        return error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT || error->code == G_DBUS_ERROR_TIMED_OUT;
    }
    return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT;
}

bool isUnavailableError(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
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
            return true;
        default:
            return false;
        }
    }
    return false;
}

// What the service answers for an object path that no longer holds an item.
bool isVanishedItemError(const GError* error) {
    if (!error) return false;
    if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_NO_SUCH_OBJECT;
    return error->domain == G_DBUS_ERROR &&
           (error->code == G_DBUS_ERROR_UNKNOWN_OBJECT || error->code == G_DBUS_ERROR_UNKNOWN_INTERFACE ||
            error->code == G_DBUS_ERROR_UNKNOWN_METHOD);
}

KeychainError makeError(KeychainError::Code code, const std::string& message) { return KeychainError{code, message}; }

// Maps a failure of an operation on a connected service.
KeychainError mapError(const GError* error, const char* during) {
    std::string message = std::string(during) + ": " + (error && error->message ? error->message : "unknown error");
    if (!error) return makeError(KeychainError::Code::failed, message);
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return makeError(KeychainError::Code::locked, message);
    if (isTimeOutError(error)) return makeError(KeychainError::Code::notAnswering, message);
    if (isUnavailableError(error)) return makeError(KeychainError::Code::unavailable, message);
    return makeError(KeychainError::Code::failed, message);
}

// The connected Secret Service, or why there is none. libsecret keeps one instance per process.
Expected<ObjectPtr<SecretService>, KeychainError> connect() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) {
        // Opening the session is the service's first answer: one that does not come is a service
        // that is there and hangs; any other failure means that there is none to be had.
        const bool hangs = error && isTimeOutError(error.get());
        return Expected<ObjectPtr<SecretService>, KeychainError>::failure(
            makeError(hangs ? KeychainError::Code::notAnswering : KeychainError::Code::unavailable,
                      std::string(hangs ? "The Secret Service did not answer: " : "The Secret Service is not available: ") +
                          (error && error->message ? error->message : "unknown error")));
    }
    return ObjectPtr<SecretService>(service);
}

void forgetServiceIfGone(const KeychainError& error) {
    if (error.code == KeychainError::Code::unavailable) secret_service_disconnect();
}

// One method call to the Secret Service's bus name, without prompting.
VariantPtr callService(SecretService* service, const char* path, const char* interface, const char* method, GVariant* parameters,
                       const GVariantType* replyType, ErrorPtr& error) {
    GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    const char* name = g_dbus_proxy_get_name(G_DBUS_PROXY(service));
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection, name ? name : kSecretServiceBusName, path, interface, method, parameters,
                                                 replyType, G_DBUS_CALL_FLAGS_NONE, kDBusTimeoutMs, nullptr, &raw));
    error.reset(raw);
    return reply;
}

// The default collection as the service reports it now. `path` is empty when there is none.
struct DefaultCollection {
    std::string path;
    bool locked = false;
};

Expected<DefaultCollection, KeychainError> defaultCollection(SecretService* service) {
    using Result = Expected<DefaultCollection, KeychainError>;
    ErrorPtr error;
    VariantPtr alias = callService(service, kSecretServicePath, "org.freedesktop.Secret.Service", "ReadAlias",
                                   g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), error);
    if (!alias) return Result::failure(mapError(error.get(), "Could not find the default keyring"));
    const gchar* path = nullptr;
    g_variant_get(alias.get(), "(&o)", &path);
    DefaultCollection collection;
    if (!path || std::string(path) == "/") return collection;
    collection.path = path;

    VariantPtr reply = callService(service, collection.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"), error);
    if (!reply) return Result::failure(mapError(error.get(), "Could not read the state of the default keyring"));
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    VariantPtr innerPtr(inner);
    collection.locked = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
    return collection;
}

// ---- unlocking through the service's prompt ----------------------------------------------------

// How long a prompt may stay unanswered before it is dismissed.
constexpr guint kPromptTimeoutSeconds = 120;

std::mutex& promptMutex() {
    static std::mutex mutex;
    return mutex;
}

// What the private main context of one prompt has seen. Touched only by the prompting thread.
struct PromptWait {
    bool completed = false;
    bool dismissed = false;
    VariantPtr result;
    bool vanished = false;
    bool timedOut = false;
    bool subscriptionReleased = false;
    bool watchReleased = false;
};

void onPromptCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
    auto* wait = static_cast<PromptWait*>(data);
    if (wait->completed) return;
    wait->completed = true;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
        wait->dismissed = true;
        return;
    }
    gboolean dismissed = FALSE;
    GVariant* result = nullptr;
    g_variant_get(parameters, "(bv)", &dismissed, &result);
    wait->dismissed = dismissed;
    wait->result.reset(result);
}

void onServiceVanished(GDBusConnection*, const gchar*, gpointer data) { static_cast<PromptWait*>(data)->vanished = true; }

gboolean onPromptTimeout(gpointer data) {
    static_cast<PromptWait*>(data)->timedOut = true;
    return G_SOURCE_REMOVE;
}

void onSubscriptionReleased(gpointer data) { static_cast<PromptWait*>(data)->subscriptionReleased = true; }
void onWatchReleased(gpointer data) { static_cast<PromptWait*>(data)->watchReleased = true; }

// Whether an "ao" value names every path.
bool namesAll(GVariant* list, const std::vector<std::string>& paths) {
    if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("ao"))) return false;
    for (const std::string& path : paths) {
        bool found = false;
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const gchar* entry = nullptr;
        while (!found && g_variant_iter_next(&iter, "&o", &entry)) found = path == entry;
        if (!found) return false;
    }
    return true;
}

// Shows the service's prompt at promptPath and waits on a private main context of this thread for
// its answer, for the service to go away, or for the time-out (then the prompt is dismissed).
std::optional<KeychainError> runPrompt(SecretService* service, const std::string& promptPath, const std::vector<std::string>& paths) {
    GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    const char* proxyName = g_dbus_proxy_get_name(G_DBUS_PROXY(service));
    const char* name = proxyName ? proxyName : kSecretServiceBusName;

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    PromptWait wait;
    // Subscribed before the prompt starts, so its answer cannot be missed.
    const guint subscription =
        g_dbus_connection_signal_subscribe(connection, name, "org.freedesktop.Secret.Prompt", "Completed", promptPath.c_str(), nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onPromptCompleted, &wait, onSubscriptionReleased);
    const guint watch = g_bus_watch_name_on_connection(connection, name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, onServiceVanished, &wait,
                                                       onWatchReleased);
    GSource* timer = g_timeout_source_new_seconds(kPromptTimeoutSeconds);
    g_source_set_callback(timer, onPromptTimeout, &wait, nullptr);
    g_source_attach(timer, context);

    std::optional<KeychainError> failure;
    ErrorPtr error;
    // An empty window id: the prompt has no parent window.
    VariantPtr started = callService(service, promptPath.c_str(), "org.freedesktop.Secret.Prompt", "Prompt", g_variant_new("(s)", ""),
                                     nullptr, error);
    if (!started) {
        failure = mapError(error.get(), "The Secret Service could not show its unlock prompt");
        if (failure->code == KeychainError::Code::failed) failure->code = KeychainError::Code::refused;
    } else {
        while (!wait.completed && !wait.vanished && !wait.timedOut) g_main_context_iteration(context, TRUE);
        if (wait.completed && wait.dismissed) {
            failure = makeError(KeychainError::Code::dismissed, "The unlock prompt of the keyring was dismissed");
        } else if (wait.completed) {
            if (!namesAll(wait.result.get(), paths))
                failure = makeError(KeychainError::Code::refused, "The Secret Service did not unlock the keyring");
        } else if (wait.vanished) {
            failure = makeError(KeychainError::Code::unavailable, "The Secret Service went away while it prompted to unlock the keyring");
        } else {
            ErrorPtr ignored;
            callService(service, promptPath.c_str(), "org.freedesktop.Secret.Prompt", "Dismiss", g_variant_new("()"), nullptr, ignored);
            failure = makeError(KeychainError::Code::dismissed, "The unlock prompt of the keyring was not answered in time");
        }
    }

    g_source_destroy(timer);
    g_source_unref(timer);
    g_bus_unwatch_name(watch);
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    // Both release `wait` from this context; run it until they have.
    while (!wait.subscriptionReleased || !wait.watchReleased) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return failure;
}

// Asks the service to unlock the collections or items at these paths, prompting the user when it
// wants to. Never from the main thread, which must not wait for a person.
std::optional<KeychainError> unlock(SecretService* service, const std::vector<std::string>& paths) {
    if (isMainThread()) {
        return makeError(KeychainError::Code::locked,
                         "The keyring is locked; it is not unlocked from the main thread, which must not wait for the unlock prompt");
    }
    // One prompt at a time: a caller that finds the keyring locked while another prompts waits for
    // that answer; its own request then finds the keyring open, or prompts again.
    std::lock_guard one(promptMutex());
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
    for (const std::string& path : paths) g_variant_builder_add(&builder, "o", path.c_str());
    ErrorPtr error;
    VariantPtr reply = callService(service, kSecretServicePath, "org.freedesktop.Secret.Service", "Unlock", g_variant_new("(ao)", &builder),
                                   G_VARIANT_TYPE("(aoo)"), error);
    if (!reply) return mapError(error.get(), "Could not ask the Secret Service to unlock the keyring");
    GVariant* unlocked = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply.get(), "(@ao&o)", &unlocked, &prompt);
    VariantPtr unlockedPtr(unlocked);
    const std::string promptPath = prompt ? prompt : "/";
    if (promptPath != "/") return runPrompt(service, promptPath, paths);
    if (!namesAll(unlocked, paths)) return makeError(KeychainError::Code::refused, "The Secret Service did not unlock the keyring");
    return std::nullopt;
}

// ---- items -------------------------------------------------------------------------------------

using ReadResult = Expected<std::optional<QByteArray>, KeychainError>;

// The connected service and every item of our schema with these attributes.
struct Search {
    ObjectPtr<SecretService> service;
    ItemListPtr items;
};

// Every item of our schema with these attributes, locked ones too; nothing here prompts. The
// search answers object paths, and each item is then looked at on its own: one deleted in between
// (by another thread or client) is absent, not a failure of the whole search.
Expected<Search, KeychainError> searchItems(const std::string& service, const std::string& accessGroup,
                                            const std::string& account) {
    using Result = Expected<Search, KeychainError>;
    auto connected = connect();
    if (!connected) return Result::failure(connected.error());
    SecretService* secretService = connected.value().get();
    AttributesPtr attrs = attributes(service, accessGroup, account);
    GError* raw = nullptr;
    gchar** unlockedPaths = nullptr;
    gchar** lockedPaths = nullptr;
    const gboolean searched = secret_service_search_for_dbus_paths_sync(secretService, passwordSchema(), attrs.get(), nullptr,
                                                                        &unlockedPaths, &lockedPaths, &raw);
    ErrorPtr error(raw);
    std::unique_ptr<gchar*, decltype(&g_strfreev)> unlocked(unlockedPaths, &g_strfreev);
    std::unique_ptr<gchar*, decltype(&g_strfreev)> locked(lockedPaths, &g_strfreev);
    if (!searched || error) return Result::failure(mapError(error.get(), "Could not search the keyring"));

    ItemListPtr items;
    for (gchar** paths : {unlocked.get(), locked.get()}) {
        for (gchar** path = paths; path && *path; ++path) {
            SecretItem* item = secret_item_new_for_dbus_path_sync(secretService, *path, SECRET_ITEM_NONE, nullptr, &raw);
            ErrorPtr itemError(raw);
            raw = nullptr;
            if (!item) {
                if (isVanishedItemError(itemError.get())) continue;
                return Result::failure(mapError(itemError.get(), "Could not search the keyring"));
            }
            items.reset(g_list_append(items.release(), item));
        }
    }
    return Result(Search{std::move(connected.value()), std::move(items)});
}

// The search, with whatever it needs unlocked first: the locked items it found or, when it found
// none, a locked default collection (a locked keyring might not list what it holds), after which
// it searches again.
Expected<Search, KeychainError> searchUnlocked(const std::string& service, const std::string& accessGroup,
                                               const std::string& account) {
    using Result = Expected<Search, KeychainError>;
    auto found = searchItems(service, accessGroup, account);
    if (!found) return found;
    SecretService* secretService = found->service.get();
    std::vector<std::string> locked;
    for (GList* node = found->items.get(); node; node = node->next) {
        SecretItem* item = SECRET_ITEM(node->data);
        if (secret_item_get_locked(item)) locked.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)));
    }
    if (!locked.empty()) {
        if (auto failure = unlock(secretService, locked)) return Result::failure(*failure);
        return found;
    }
    if (found->items) return found;

    auto collection = defaultCollection(secretService);
    if (!collection) return Result::failure(collection.error());
    if (!collection->locked) return found;
    if (auto failure = unlock(secretService, {collection->path})) return Result::failure(*failure);
    return searchItems(service, accessGroup, account);
}

ReadResult readFromService(const std::string& service, const std::string& accessGroup, const std::string& account) {
    auto found = searchUnlocked(service, accessGroup, account);
    if (!found) return ReadResult::failure(found.error());
    // The first item that loads answers; a failure counts only when none does.
    std::optional<KeychainError> firstFailure;
    for (GList* node = found->items.get(); node; node = node->next) {
        SecretItem* item = SECRET_ITEM(node->data);
        GError* raw = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
            ErrorPtr error(raw);
            // The item was deleted between the search and the load (by another thread or
            // client): it is absent, not a failure.
            if (isVanishedItemError(error.get())) continue;
            if (!firstFailure) firstFailure = mapError(error.get(), "Could not read the keychain item");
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
    if (firstFailure) return ReadResult::failure(*firstFailure);
    return std::optional<QByteArray>();
}

Status<KeychainError> writeToService(const std::string& service, const std::string& accessGroup, const std::string& account,
                                     const QByteArray& data) {
    using Result = Status<KeychainError>;
    auto connected = connect();
    if (!connected) return Result::failure(connected.error());
    SecretService* secretService = connected.value().get();

    auto collection = defaultCollection(secretService);
    if (!collection) return Result::failure(collection.error());
    if (collection->path.empty()) {
        return Result::failure(makeError(KeychainError::Code::locked,
                                         "The Secret Service has no default keyring; creating one needs the user"));
    }
    if (collection->locked) {
        if (auto failure = unlock(secretService, {collection->path})) return Result::failure(*failure);
    }

    AttributesPtr attrs = attributes(service, accessGroup, account);
    SecretValuePtr value(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
    const std::string label = "Quillon: " + account + " (" + service + ")";
    GError* raw = nullptr;
    // Replaces an item with the same attributes.
    gboolean stored = secret_service_store_sync(secretService, passwordSchema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (!stored || error) return Result::failure(mapError(error.get(), "Could not store the keychain item"));
    return {};
}

Status<KeychainError> removeFromService(const std::string& service, const std::string& accessGroup, const std::string& account) {
    using Result = Status<KeychainError>;
    // secret_service_clear skips locked items and reports nothing; delete each item instead.
    auto found = searchUnlocked(service, accessGroup, account);
    if (!found) return Result::failure(found.error());
    for (GList* node = found->items.get(); node; node = node->next) {
        GError* raw = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &raw)) {
            ErrorPtr error(raw);
            // Deleted since the search (by another thread or client): as absent as asked for.
            if (isVanishedItemError(error.get())) continue;
            return Result::failure(mapError(error.get(), "Could not delete the keychain item"));
        }
    }
    return {};
}

// A failure that says the service went away drops libsecret's connection, so the next call
// reconnects.
template <typename R>
R forgettingGoneService(R result) {
    if (!result) forgetServiceIfGone(result.error());
    return result;
}

}  // namespace

Expected<std::optional<QByteArray>, KeychainError> SecretServiceKeychain::read(const std::string& service, const std::string& accessGroup,
                                                                               const std::string& account) {
    return forgettingGoneService(readFromService(service, accessGroup, account));
}

Status<KeychainError> SecretServiceKeychain::write(const std::string& service, const std::string& accessGroup, const std::string& account,
                                                   const QByteArray& data) {
    return forgettingGoneService(writeToService(service, accessGroup, account, data));
}

Status<KeychainError> SecretServiceKeychain::remove(const std::string& service, const std::string& accessGroup, const std::string& account) {
    return forgettingGoneService(removeFromService(service, accessGroup, account));
}

}  // namespace platform
