// The exposed-data store and its sealed cache file: what survives a restart, what a damaged or
// foreign file gives, when a change is written, the file's modes, the memory-only catalogue
// cache, and that concurrent changes leave the newest set on disk.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <thread>

#include "engine/exposed_data/exposed_data_storage.h"
#include "platform/core/paths.h"
#include "tests/engine/support/exposed_data_support.h"
#include "tests/support/file_mode.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using exposed_test::UserKey;
using testing_support::modeOf;

namespace {

// An upper limit, not a delay: a wait that runs past it fails the test.
constexpr std::chrono::seconds kStorageWait{30};

// The password is derived from the document id, so a test can work out the expected value from a
// breach's identifier after reloading.
Breach cachedLeak(const std::string& documentId, std::int64_t sourceId) {
    Breach breach;
    breach.documentId = documentId;
    breach.sourceId = sourceId;
    breach.password = "secret-" + documentId;
    // The fraction is deliberate: the restart test expects the breach's added date to be
    // 1700000000 exactly, without the .6.
    breach.publishDate = timestampSince1970(1700000000.6);
    return breach;
}

// Sorted, so that comparisons don't depend on the order in which the store returns its members.
std::vector<std::string> addresses(const ExposedDataStorage& storage) {
    std::vector<std::string> result;
    for (const auto& email : storage.getAllExposedEmails()) result.push_back(email->email());
    std::sort(result.begin(), result.end());
    return result;
}

class ExposedDataStorageTest : public ::testing::Test {
protected:
    // Works out the path independently of the store, which lets a test compare it with filePath().
    // It is evaluated at each call, while the fixture's home is in place.
    QString cacheFile() const { return QDir(platform::cachesDirectory()).filePath(QLatin1String(ExposedDataStorage::kFileName)); }

    testing_support::ScopedXdgHome home;
    UserKey user;
};

TEST_F(ExposedDataStorageTest, AddressesSurviveARestart) {
    // Held by pointer so that this store can be destroyed midway, before a second one opens the
    // same file.
    auto storage = std::make_unique<ExposedDataStorage>(user.storage);
    EXPECT_EQ(storage->filePath(), cacheFile());
    EXPECT_TRUE(storage->getAllExposedEmails().empty());

    auto leaked = ExposedEmail::make("leaked@example.com", true, "owner", true, false);
    leaked->setEmailBreaches(std::vector{cachedLeak("a", 1), cachedLeak("b", 2)});
    BreachDetails details;
    details.title = "Service A";
    details.breachDate = timestampSince1970(1500000000.9);
    // Only breach a gets a catalogue entry. Breach b stays without one, and after the restart its
    // title must still be absent.
    leaked->update(cachedLeak("a", 1), {details});
    // The checks after the restart expect the flag on breach a, so this line relies on a being
    // first in the list.
    leaked->allBreaches().front()->setComplete(true);
    // Set to a value other than the default, to show that the state is not restored: the reopened
    // address reports undefined.
    leaked->setScanState(ExposedEmail::ScanState::scanFinished);
    EXPECT_EQ(storage->addExposedEmail(leaked), leaked);
    auto clean = ExposedEmail::make("clean@example.com", false, "owner", true);
    EXPECT_EQ(storage->addExposedEmail(clean), clean);
    EXPECT_EQ(storage->exposedEmail("clean@example.com"), clean);
    ASSERT_TRUE(storage->waitForWrites(kStorageWait));

    // The folder is 0700, the file 0600, and the file is the sealed JSON text, 48 bytes longer.
    EXPECT_EQ(modeOf(QFileInfo(cacheFile()).absolutePath()), 0700u);
    EXPECT_EQ(modeOf(cacheFile()), 0600u);
    auto text = exposed_test::openedText(cacheFile(), user.key);
    ASSERT_TRUE(text);
    // The sealing adds a fixed 48 bytes, so 1000 bytes of text must give a file of 1048.
    EXPECT_EQ(exposed_test::readFile(cacheFile())->size(), static_cast<qsizetype>(text->size() + 48));
    EXPECT_EQ(text->find('\n'), std::string::npos) << "compact JSON";

    storage.reset();
    ExposedDataStorage reopened(user.storage);
    EXPECT_EQ(addresses(reopened), (std::vector<std::string>{"clean@example.com", "leaked@example.com"}));
    auto back = reopened.exposedEmail("leaked@example.com");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->scanState(), ExposedEmail::ScanState::undefined);
    EXPECT_FALSE(back->emailBreaches());
    EXPECT_TRUE(back->isConfirmed());
    EXPECT_TRUE(back->isMainEmail());
    // The dates pass through JSON text as numbers, so a difference of up to a microsecond is
    // accepted.
    EXPECT_NEAR(secondsSince1970(back->addedDate()), secondsSince1970(leaked->addedDate()), 1e-6);
    EXPECT_NEAR(secondsSince1970(back->scanDate()), secondsSince1970(leaked->scanDate()), 1e-6);
    ASSERT_EQ(back->allBreaches().size(), 2u);
    for (const auto& breach : back->allBreaches()) {
        SCOPED_TRACE(breach->identifier());
        EXPECT_EQ(breach->isComplete(), breach->identifier() == "a");
        EXPECT_EQ(breach->addedDate(), timestampSince1970(1700000000));
        EXPECT_EQ(breach->password(), "secret-" + breach->identifier());
        EXPECT_EQ(breach->title(), breach->identifier() == "a" ? std::optional<std::string>("Service A") : std::nullopt);
    }
    EXPECT_TRUE(reopened.exposedEmail("clean@example.com")->isVisibleIfLeaked());
}

TEST_F(ExposedDataStorageTest, AFirstStartWithoutACacheFileIsNotReportedAsAFault) {
    // Checks the precondition: a file already present would make the test pass or fail for another
    // reason.
    ASSERT_FALSE(QFileInfo::exists(cacheFile()));
    testing::internal::CaptureStderr();
    ExposedDataStorage storage(user.storage);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(storage.getAllExposedEmails().empty());
    // Compared with the empty string, so a message of whatever wording fails the test.
    EXPECT_EQ(logged, "");
}

TEST_F(ExposedDataStorageTest, ADamagedOrForeignFileStartsEmptyAndIsReplaced) {
    // Entries are produced by the class itself, so the samples follow the format that it writes.
    const auto valid = [](const std::string& address) { return ExposedEmail::make(address, false, "o", false)->toJSON(); };
    const std::string twoValid = nlohmann::json::array({valid("a@example.com"), valid("b@example.com")}).dump();
    UserKey other;
    const struct {
        const char* name;
        QByteArray content;
        const char* logged;
    } cases[] = {
        {"sealed to another key", exposed_test::seal(twoValid, other.key), "does not open with the client key"},
        {"truncated", exposed_test::seal(twoValid, user.key).left(60), "does not open with the client key"},
        {"shorter than a sealed box", QByteArray("short"), "does not open with the client key"},
        {"not JSON", exposed_test::seal("[{\"email\":", user.key), "does not hold a JSON array"},
        {"not an array", exposed_test::seal(valid("a@example.com").dump(), user.key), "does not hold a JSON array"},
        {"an element without email",
         exposed_test::seal(nlohmann::json::array({valid("a@example.com"), nlohmann::json{{"ownerUsername", "o"}}}).dump(), user.key),
         "Entry 1 of the exposed-data cache file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(exposed_test::writeFile(cacheFile(), c.content));
        testing::internal::CaptureStderr();
        ExposedDataStorage storage(user.storage);
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(storage.getAllExposedEmails().empty());
        EXPECT_NE(output.find(c.logged), std::string::npos) << output;
        EXPECT_EQ(output.find("a@example.com"), std::string::npos) << "addresses are never logged";

        // The next change replaces the file. Finding the new address alone, under the user's own
        // key, shows that nothing of the old content was carried over.
        storage.addExposedEmail(ExposedEmail::make("new@example.com", false, "o", false));
        ASSERT_TRUE(storage.waitForWrites(kStorageWait));
        EXPECT_EQ(exposed_test::storedAddresses(cacheFile(), user.key), (std::vector<std::string>{"new@example.com"}));
    }
}

TEST_F(ExposedDataStorageTest, WithoutAClientKeyNothingIsReadOrWritten) {
    {
        // The inner scope ends this store before the key is removed, so the file has its final
        // bytes when they are read below.
        ExposedDataStorage storage(user.storage);
        storage.addExposedEmail(ExposedEmail::make("kept@example.com", false, "o", false));
        ASSERT_TRUE(storage.waitForWrites(kStorageWait));
    }
    const QByteArray before = *exposed_test::readFile(cacheFile());
    ASSERT_TRUE(user.storage->removeAndWait());

    testing::internal::CaptureStderr();
    ExposedDataStorage storage(user.storage);
    // A missing key is passed over silently, whereas a key that does not fit the file is logged.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(storage.getAllExposedEmails().empty());
    storage.addExposedEmail(ExposedEmail::make("lost@example.com", false, "o", false));
    // The wait must succeed even though nothing can be sealed, so a skipped write may not be left
    // pending. The comparison of the raw bytes then shows the file untouched.
    ASSERT_TRUE(storage.waitForWrites(kStorageWait));
    EXPECT_EQ(*exposed_test::readFile(cacheFile()), before);
}

TEST_F(ExposedDataStorageTest, TheFirstOfTwoEntriesWithOneAddressStays) {
    auto first = ExposedEmail::make("same@example.com", false, "first", false)->toJSON();
    auto second = ExposedEmail::make("same@example.com", false, "second", false)->toJSON();
    // The file is put together by hand because the store cannot produce it: adding a second object
    // with a held address replaces the first.
    ASSERT_TRUE(exposed_test::writeFile(cacheFile(), exposed_test::seal(nlohmann::json::array({first, second}).dump(), user.key)));
    ExposedDataStorage storage(user.storage);
    ASSERT_EQ(storage.getAllExposedEmails().size(), 1u);
    EXPECT_EQ(storage.exposedEmail("same@example.com")->ownerUsername(), "first");
}

TEST_F(ExposedDataStorageTest, WhichChangesAreWritten) {
    ExposedDataStorage storage(user.storage);
    // Waits before reading, so that a missing file means that no write was made and not that one
    // is still running. No value means no readable list, which differs from an empty list.
    auto waitAndRead = [&] {
        EXPECT_TRUE(storage.waitForWrites(kStorageWait));
        return exposed_test::storedAddresses(cacheFile(), user.key);
    };

    // Updating an address that is not held inserts it without writing.
    auto a = ExposedEmail::make("a@example.com", false, "o", false);
    // The null result says that no member was replaced, not that the call had no effect: the next
    // line finds the address in the store.
    EXPECT_EQ(storage.updateExposedEmail(a), nullptr);
    EXPECT_EQ(storage.exposedEmail("a@example.com"), a);
    EXPECT_FALSE(waitAndRead());

    // Deleting an address that is not held writes nothing either.
    EXPECT_EQ(storage.deleteExposedEmail(*ExposedEmail::make("none@example.com", false, "o", false)), nullptr);
    EXPECT_FALSE(waitAndRead());

    // The next change writes everything, the address inserted before included.
    auto b = ExposedEmail::make("b@example.com", false, "o", false);
    EXPECT_EQ(storage.addExposedEmail(b), b);
    EXPECT_EQ(waitAndRead(), (std::vector<std::string>{"a@example.com", "b@example.com"}));

    // A new object for a held address replaces the member and is written.
    auto b2 = ExposedEmail::make("b@example.com", false, "replacement", false);
    // Membership goes by address alone: b2 is another object with another owner, yet it counts as
    // held.
    EXPECT_TRUE(storage.containsExposedExmail(*b2));
    EXPECT_EQ(storage.addExposedEmail(b2), b2);
    EXPECT_EQ(storage.exposedEmail("b@example.com"), b2);
    ASSERT_TRUE(storage.waitForWrites(kStorageWait));
    // If the file cannot be opened, the empty text makes the search fail, so the test reports it
    // without dereferencing nothing.
    EXPECT_NE(exposed_test::openedText(cacheFile(), user.key).value_or("").find("replacement"), std::string::npos);
    // Once the address is held, the same call returns the object now stored. Here it puts b back
    // in the place of b2.
    EXPECT_EQ(storage.updateExposedEmail(b), b);
    EXPECT_EQ(storage.exposedEmail("b@example.com"), b);

    // Deleting returns the held member, which need not be the object given.
    EXPECT_EQ(storage.deleteExposedEmail(*b2), b);
    EXPECT_FALSE(storage.containsExposedExmail(*b2));
    EXPECT_EQ(waitAndRead(), (std::vector<std::string>{"a@example.com"}));

    // Look-ups compare addresses as Unicode text: canonically equivalent, case-sensitive.
    storage.addExposedEmail(ExposedEmail::make("jos\u00e9@example.com", false, "o", false));
    EXPECT_TRUE(storage.exposedEmail("jose\u0301@example.com"));
    EXPECT_FALSE(storage.exposedEmail("Jos\u00e9@example.com"));
    EXPECT_FALSE(storage.exposedEmail("A@example.com"));
    // Lets the last write finish before the store and the temporary home are torn down.
    EXPECT_TRUE(storage.waitForWrites(kStorageWait));
}

TEST_F(ExposedDataStorageTest, CatalogueEntriesAreCachedInMemoryOnly) {
    ExposedDataStorage storage(user.storage);
    EXPECT_FALSE(storage.getBreachDetails(7));
    BreachDetails first, second;
    first.title = "first-title";
    second.title = "second-title";
    storage.addBreachDetails(first, 7);
    EXPECT_EQ(storage.getBreachDetails(7)->title, "first-title");
    // A second entry for the same source id replaces the first.
    storage.addBreachDetails(second, 7);
    EXPECT_EQ(storage.getBreachDetails(7)->title, "second-title");
    EXPECT_FALSE(storage.getBreachDetails(8));

    // Adding an address forces a write, so there is a file to inspect while the catalogue cache is
    // filled.
    storage.addExposedEmail(ExposedEmail::make("a@example.com", false, "o", false));
    ASSERT_TRUE(storage.waitForWrites(kStorageWait));
    auto text = exposed_test::openedText(cacheFile(), user.key);
    ASSERT_TRUE(text);
    // The one word covers both the field name and the two sample values, first-title and
    // second-title.
    EXPECT_EQ(text->find("title"), std::string::npos);
    // A fresh store on the same file and key knows nothing of source 7.
    EXPECT_FALSE(ExposedDataStorage(user.storage).getBreachDetails(7));
}

TEST_F(ExposedDataStorageTest, TheFolderIsMadeAgainWhenRemoved) {
    ExposedDataStorage storage(user.storage);
    // The folder is removed after the store was constructed, so it must be the write that makes it
    // again, with the same restricted mode.
    ASSERT_TRUE(QDir(QFileInfo(cacheFile()).absolutePath()).removeRecursively());
    storage.addExposedEmail(ExposedEmail::make("a@example.com", false, "o", false));
    ASSERT_TRUE(storage.waitForWrites(kStorageWait));
    EXPECT_EQ(modeOf(QFileInfo(cacheFile()).absolutePath()), 0700u);
    EXPECT_EQ(exposed_test::storedAddresses(cacheFile(), user.key), (std::vector<std::string>{"a@example.com"}));
}

// Changes from several threads at once: the file ends with the set after the last change.
TEST_F(ExposedDataStorageTest, ConcurrentChangesLeaveTheNewestSetOnDisk) {
    ExposedDataStorage storage(user.storage);
    std::vector<std::thread> threads;
    // Four threads add 50 addresses each and delete those with an odd index, 25 per thread. Of 200
    // added, 100 remain.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&storage, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string address = "t" + std::to_string(t) + "-" + std::to_string(i) + "@example.com";
                storage.addExposedEmail(ExposedEmail::make(address, false, "o", false));
                // The look-up can be dereferenced because the thread number is part of the
                // address: no other thread deletes what this one has just added.
                if (i % 2) storage.deleteExposedEmail(*storage.exposedEmail(address));
            }
        });
    }
    // All threads must be done before the wait, or a change made after it could still be on its
    // way to the file.
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(storage.waitForWrites(kStorageWait));
    EXPECT_EQ(addresses(storage).size(), 100u);
    // The count above covers the store's memory. This comparison shows whether an older set was
    // written over a newer one.
    EXPECT_EQ(exposed_test::storedAddresses(cacheFile(), user.key), addresses(storage));
}

}  // namespace
