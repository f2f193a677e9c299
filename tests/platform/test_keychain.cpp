/*
 * Checks the keychain classes in two ways. The in-memory store and the process-wide shared
 * instance are called directly in the test process, while the Secret Service keychain's behaviour
 * without a usable service is observed from outside, by running a helper program under a chosen
 * session-bus address and reading the lines it prints. The tests of the shared instance change
 * state that outlives them, so each clears it first and installs an in-memory keychain at its end.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <set>
#include <thread>
#include <vector>

#include "platform/keychain/keychain.h"

using platform::InMemoryKeychain;
using platform::Keychain;
using platform::KeychainError;
using platform::SecretServiceKeychain;

namespace {

// Includes the zero byte and those above 127, so a store that stopped at a terminator or converted
// values as text would fail the round trip.
QByteArray allBytes() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i) bytes.append(char(i));
    return bytes;
}

// Runs the probe helper with the given session-bus address and returns its output lines.
QStringList runProbe(const QString& busAddress, const QStringList& wrapper = {}) {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty address unsets the variable, so the child inherits no bus from the desktop running
    // the tests.
    if (busAddress.isEmpty()) env.remove("DBUS_SESSION_BUS_ADDRESS");
    else env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    env.remove("DISPLAY");  // no autolaunching of a bus
    env.remove("WAYLAND_DISPLAY");
    probe.setProcessEnvironment(env);
    const QString helper = QCoreApplication::applicationDirPath() + "/platform_helper_keychain_probe";
    if (!QFileInfo(helper).isExecutable()) {
        ADD_FAILURE() << "helper missing: " << helper.toStdString();
        return {};
    }
    if (wrapper.isEmpty()) {
        probe.start(helper, {"app.quillon.corvane.test.absent"});
    } else {
        // The wrapper's first entry is the program and the rest its arguments, followed by the
        // helper and its own argument: {run, "--"} becomes run -- helper
        // app.quillon.corvane.test.absent.
        probe.start(wrapper.first(), wrapper.mid(1) + QStringList{helper, "app.quillon.corvane.test.absent"});
    }
    // EXPECT rather than ASSERT from here on, because ASSERT needs a function returning void.
    EXPECT_TRUE(probe.waitForFinished(60000)) << "probe hung";
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << "probe crashed: " << probe.readAllStandardError().toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

void expectUnavailable(const QStringList& lines) {
    // Must stop here on a wrong count, since the lines are indexed below; it ends only this
    // helper, not the calling test.
    ASSERT_EQ(lines.size(), 3) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines[0].startsWith("read unavailable ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("write unavailable ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("remove unavailable ")) << lines[2].toStdString();
    // Dropping the first two words leaves the reason: "read unavailable no bus here" gives "no bus
    // here", 11 characters, which just passes.
    for (const QString& line : lines) EXPECT_GT(line.section(' ', 2).size(), 10) << "a message says why";
}

}  // namespace

TEST(InMemoryKeychain, StoresReadsAndRemovesByServiceGroupAndAccount) {
    InMemoryKeychain keychain;
    auto absent = keychain.read("svc", "group", "acct");
    // The result has two layers: the outer one says whether the lookup worked, the inner one
    // whether an entry exists. An absent entry is a success without a value.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());

    ASSERT_TRUE(keychain.write("svc", "group", "acct", "one"));
    // This and the next two keys each differ from the first in one part only, so a store ignoring
    // that part would overwrite "one".
    ASSERT_TRUE(keychain.write("svc2", "group", "acct", "two"));
    ASSERT_TRUE(keychain.write("svc", "group2", "acct", "three"));
    ASSERT_TRUE(keychain.write("svc", "group", "acct2", "four"));
    EXPECT_EQ(keychain.read("svc", "group", "acct")->value(), "one");
    EXPECT_EQ(keychain.read("svc2", "group", "acct")->value(), "two");
    EXPECT_EQ(keychain.read("svc", "group2", "acct")->value(), "three");
    EXPECT_EQ(keychain.read("svc", "group", "acct2")->value(), "four");

    ASSERT_TRUE(keychain.write("svc", "group", "acct", "replaced"));
    EXPECT_EQ(keychain.read("svc", "group", "acct")->value(), "replaced");

    ASSERT_TRUE(keychain.remove("svc", "group", "acct"));
    EXPECT_FALSE(keychain.read("svc", "group", "acct")->has_value());
    EXPECT_EQ(keychain.read("svc2", "group", "acct")->value(), "two");
    EXPECT_TRUE(keychain.remove("svc", "group", "acct"));  // absent: still fine
    EXPECT_TRUE(keychain.remove("never", "was", "there"));
}

TEST(InMemoryKeychain, BinaryValuesRoundTrip) {
    InMemoryKeychain keychain;
    ASSERT_TRUE(keychain.write("svc", "group", "bytes", allBytes()));
    EXPECT_EQ(keychain.read("svc", "group", "bytes")->value(), allBytes());
    ASSERT_TRUE(keychain.write("svc", "group", "empty", QByteArray()));
    auto empty = keychain.read("svc", "group", "empty");
    ASSERT_TRUE(empty->has_value());  // present, and empty
    EXPECT_TRUE(empty->value().isEmpty());
}

TEST(InMemoryKeychain, ManyThreadsAtOnce) {
    InMemoryKeychain keychain;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The thread number keeps each thread's accounts apart, so it must read back what
                // it just wrote. The remainder reuses seven names: thread 2 writes "a2-2" at i = 2
                // and again at i = 9, when it also removes it.
                const std::string account = "a" + std::to_string(t) + "-" + std::to_string(i % 7);
                const QByteArray value = QByteArray::number(i);
                if (!keychain.write("svc", "group", account, value)) ++wrong;
                auto read = keychain.read("svc", "group", account);
                // A missing entry reads as empty, which never equals a decimal number, so it
                // counts as wrong.
                if (!read || read->value_or("") != value) ++wrong;
                if (i % 3 == 0 && !keychain.remove("svc", "group", account)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Keychain, SharedIsTheSecretServiceUntilReplaced) {
    Keychain::setShared(nullptr);
    auto first = Keychain::shared();
    EXPECT_NE(dynamic_cast<SecretServiceKeychain*>(first.get()), nullptr);
    EXPECT_EQ(Keychain::shared(), first);

    auto memory = std::make_shared<InMemoryKeychain>();
    Keychain::setShared(memory);
    EXPECT_EQ(Keychain::shared(), memory);
    ASSERT_TRUE(Keychain::shared()->write("svc", "group", "acct", "v"));
    EXPECT_EQ(memory->read("svc", "group", "acct")->value(), "v");

    Keychain::setShared(nullptr);
    EXPECT_NE(dynamic_cast<SecretServiceKeychain*>(Keychain::shared().get()), nullptr);
    // Later users of the shared keychain in this process get the in-memory one, not the Secret
    // Service.
    Keychain::setShared(memory);
}

TEST(Keychain, SharedIsOneInstanceAcrossThreads) {
    Keychain::setShared(nullptr);
    std::vector<std::thread> threads;
    std::vector<Keychain*> seen(16);
    // Each thread writes only its own preallocated slot, so the vector needs no lock; t is
    // captured by value because the loop goes on changing it.
    for (int t = 0; t < 16; ++t) threads.emplace_back([&, t] { seen[t] = Keychain::shared().get(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<Keychain*>(seen.begin(), seen.end()).size(), 1u);
    Keychain::setShared(std::make_shared<InMemoryKeychain>());
}

TEST(SecretServiceKeychain, NoBusAtAllIsUnavailableNotACrash) {
    QTemporaryDir dir;
    // Here an address is set but no socket exists at it, unlike the next case, which has no
    // address.
    expectUnavailable(runProbe("unix:path=" + dir.path() + "/no-such-bus"));
    expectUnavailable(runProbe(QString()));  // no address and no display to autolaunch one
}

TEST(SecretServiceKeychain, BusWithoutSecretServiceIsUnavailable) {
    const QString runSession = QStandardPaths::findExecutable("dbus-run-session");
    if (runSession.isEmpty()) GTEST_SKIP() << "dbus-run-session is not installed";
    // A private bus that knows no services, so nothing can be activated.
    QTemporaryDir dir;
    const QString config = dir.filePath("bus.conf");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" + dir.path().toUtf8() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    // Flushes the configuration to disk before the bus daemon reads it.
    file.close();
    // The address given here only has to be non-empty: dbus-run-session sets the variable to its
    // own bus for the helper. The "--" ends its options.
    expectUnavailable(runProbe("unused", {runSession, "--config-file=" + config, "--"}));
}
