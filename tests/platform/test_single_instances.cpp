// The Engine and Ovrel are separate shared libraries over one platform library, so the
// process-wide objects (main queue, notification centre, HTTP transport, keychain) exist once per
// process: what the program installs is what both libraries use.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QUrl>

#include <memory>
#include <string>

#include "common/constants.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "ovrel/event_notifier.h"
#include "platform/notifications/notification_center.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/http_transport.h"
#include "platform/http/scripted_transport.h"
#include "platform/keychain/keychain.h"

namespace {

// The loaded object that holds the code at address, with the name of the symbol there.
Dl_info objectAt(const void* address) {
    Dl_info info{};
    EXPECT_NE(dladdr(address, &info), 0);
    return info;
}

// The handle of an object that is already loaded (dlclose() it after use).
void* handleOf(const char* file) { return dlopen(file, RTLD_LAZY | RTLD_NOLOAD); }

template <typename F>
const void* address(F function) {
    return reinterpret_cast<const void*>(function);
}

}  // namespace

// Each library looks a symbol up in its own object first: a library carrying its own copy of the
// platform code would find that copy here, and with it its own set of singletons.
TEST(SingleInstances, EngineAndOvrelResolveEverySingletonToOneDefinition) {
    const Dl_info engineLibrary = objectAt(address(&engine::KeychainEncryptionClientKeyStorage::queueLabel));
    const Dl_info ovrelLibrary = objectAt(address(&ovrel::OVHTTPEventNotifier::requestWithURL));
    void* engineHandle = handleOf(engineLibrary.dli_fname);
    void* ovrelHandle = handleOf(ovrelLibrary.dli_fname);
    ASSERT_TRUE(engineHandle) << engineLibrary.dli_fname;
    ASSERT_TRUE(ovrelHandle) << ovrelLibrary.dli_fname;

    const struct {
        const char* what;
        const void* accessor;
    } cases[] = {
        {"DispatchQueue::main", address(&platform::DispatchQueue::main)},
        {"NotificationCenter::defaultCenter", address(&platform::NotificationCenter::defaultCenter)},
        {"HttpTransport::shared", address(&platform::HttpTransport::shared)},
        {"Keychain::shared", address(&platform::Keychain::shared)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Dl_info definition = objectAt(c.accessor);
        ASSERT_TRUE(definition.dli_sname);
        EXPECT_NE(std::string(definition.dli_fname), std::string(engineLibrary.dli_fname));
        EXPECT_NE(std::string(definition.dli_fname), std::string(ovrelLibrary.dli_fname));
        EXPECT_EQ(dlsym(engineHandle, definition.dli_sname), definition.dli_saddr);
        EXPECT_EQ(dlsym(ovrelHandle, definition.dli_sname), definition.dli_saddr);
    }
    dlclose(engineHandle);
    dlclose(ovrelHandle);
}

// The Engine's key storage without a keychain of its own uses the one the program installed.
TEST(SingleInstances, EngineUsesTheKeychainTheProgramInstalled) {
    auto keychain = std::make_shared<platform::InMemoryKeychain>();
    platform::Keychain::setShared(keychain);
    const engine::EncryptionClientKey key(shared::Bytes(32, 1), shared::Bytes(32, 2), shared::Bytes(32, 3));
    engine::KeychainEncryptionClientKeyStorage storage;
    storage.save(key);
    ASSERT_TRUE(storage.load());
    auto stored = keychain->read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID,
                                 engine::KeychainEncryptionClientKeyStorage::encryptionClientKey);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->has_value());
    platform::Keychain::setShared(std::make_shared<platform::InMemoryKeychain>());
}

// Ovrel's uploader without a transport of its own sends through the one the program installed.
TEST(SingleInstances, OvrelSendsThroughTheTransportTheProgramInstalled) {
    auto transport = std::make_shared<platform::ScriptedHttpTransport>();
    transport->enqueueResponse(200, {});
    platform::HttpTransport::setShared(transport);
    ovrel::OVHTTPEventNotifier notifier(QUrl(QStringLiteral("http://127.0.0.1:9/event")));
    const auto result = notifier.notifyEvents({ovrel::OVStatisticEvent("01ARZ3NDEKTSV4RRFFQ69G5FAV", "test_event")});
    platform::HttpTransport::setShared(nullptr);
    EXPECT_FALSE(result.error);
    ASSERT_EQ(transport->requests().size(), 1u);
    EXPECT_EQ(transport->requests()[0].url, QUrl(QStringLiteral("http://127.0.0.1:9/event")));
}
