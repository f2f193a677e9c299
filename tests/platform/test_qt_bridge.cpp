#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/observer.h"
#include "platform/core/observable.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/observe.h"
#include "platform/qt/run_on.h"
#include "platform/qt/shared_context.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_dir.h"

namespace {

// The context of a test: a QObject whose state its callbacks touch, so that a callback arriving
// after it was destroyed is a use after free (found by the sanitizer build) as well as counted.
class Probe : public QObject {
public:
    using QObject::QObject;
    int calls = 0;
};

// A thread with an event loop, and a root object on it for contexts to hang from.
class Worker {
public:
    Worker() {
        thread_.start();
        root_ = std::make_unique<QObject>();
        root_->moveToThread(&thread_);
    }
    ~Worker() {
        run([this] { root_.reset(); });
        thread_.quit();
        thread_.wait();
    }
    QObject* root() const { return root_.get(); }
    QThread* thread() { return &thread_; }
    // Runs f on the worker thread and waits for it, after everything queued there before.
    void run(const std::function<void()>& f) { QMetaObject::invokeMethod(root_.get(), f, Qt::BlockingQueuedConnection); }

private:
    QThread thread_;
    std::unique_ptr<QObject> root_;
};

struct Ping : shared::Observer {
    virtual void ping() = 0;
};

struct PingForwarder : Ping {
    explicit PingForwarder(std::function<void()> f) : f_(std::move(f)) {}
    void ping() override { f_(); }
    std::function<void()> f_;
};

// The sources a QObject can follow, each fired from any thread.
struct Sources {
    testing_support::ScopedXdgHome home;
    platform::Observable<int> observable{0};
    platform::NotificationCenter center;
    std::unique_ptr<platform::UserDefaults> defaults = std::make_unique<platform::UserDefaults>(QStringLiteral("bridge"));
    shared::ObservationHandler<Ping> pings;
    std::function<void()> callback;  // from callbackOn
};

struct Source {
    const char* name;
    // Called on the context's thread: makes the context follow the source, calling deliver().
    std::function<void(Sources&, QObject* context, std::function<void()> deliver)> follow;
    std::function<void(Sources&, int i)> fire;
};

const Source kSources[] = {
    {"callbackOn",
     [](Sources& s, QObject* context, std::function<void()> deliver) {
         auto typed = platform::callbackOn(context, [deliver](int) { deliver(); });
         s.callback = [typed] { typed(7); };
     },
     [](Sources& s, int) { s.callback(); }},
    {"Observable",
     [](Sources& s, QObject* context, std::function<void()> deliver) {
         platform::observe(context, s.observable, [deliver](const int&, const int&) { deliver(); });
     },
     [](Sources& s, int i) { s.observable.set(i); }},
    {"NotificationCenter",
     [](Sources& s, QObject* context, std::function<void()> deliver) {
         platform::observe(context, s.center, "Bridge.Ping", [deliver](const platform::Notification&) { deliver(); });
     },
     [](Sources& s, int) { s.center.post("Bridge.Ping"); }},
    {"UserDefaults",
     [](Sources& s, QObject* context, std::function<void()> deliver) {
         platform::observe(context, *s.defaults, QStringLiteral("k"), [deliver](const platform::UserDefaults::Change&) { deliver(); });
     },
     [](Sources& s, int i) { s.defaults->setValue(QStringLiteral("k"), i); }},
    {"ObservationHandler",
     [](Sources& s, QObject* context, std::function<void()> deliver) {
         platform::observe(context, s.pings, std::make_shared<PingForwarder>(deliver));
     },
     [](Sources& s, int) { s.pings.notify([](Ping& p) { p.ping(); }); }},
};

}  // namespace

// Threads keep firing while the context is destroyed on its own thread: everything delivered
// arrived on the context's thread, and nothing after it was gone.
TEST(QtBridge, ContextDestroyedWhileCallbacksAreInFlight) {
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        Sources sources;
        Worker worker;
        QPointer<Probe> probe;
        std::atomic<bool> gone{false};
        std::atomic<int> delivered{0}, late{0}, wrongThread{0};
        worker.run([&] {
            auto* p = new Probe(worker.root());  // owned by the root
            QObject::connect(p, &QObject::destroyed, [&] { gone = true; });
            source.follow(sources, p, [&, p] {
                if (gone) ++late;
                if (QThread::currentThread() != worker.thread()) ++wrongThread;
                ++p->calls;
                ++delivered;
            });
            probe = p;
        });

        std::atomic<bool> stop{false};
        std::atomic<int> firedAfterGone{0};
        std::vector<std::thread> firing;
        for (int t = 0; t < 2; ++t) {
            firing.emplace_back([&] {
                for (int i = 0; !stop; ++i) {
                    const bool wasGone = gone;
                    source.fire(sources, i);
                    if (wasGone) ++firedAfterGone;
                }
            });
        }
        EXPECT_TRUE(testing_support::waitFor([&] { return delivered >= 200; }, std::chrono::seconds(60)));
        worker.run([&] { probe->deleteLater(); });  // destroyed when the worker's loop next turns
        EXPECT_TRUE(testing_support::waitFor([&] { return gone.load(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(testing_support::waitFor([&] { return firedAfterGone >= 200; }, std::chrono::seconds(60)));
        stop = true;
        for (auto& thread : firing) thread.join();
        worker.run([] {});  // whatever was queued to the worker has run or was dropped

        EXPECT_EQ(late.load(), 0);
        EXPECT_EQ(wrongThread.load(), 0);
        EXPECT_GE(delivered.load(), 200);
        EXPECT_EQ(sources.pings.count(), 0u);  // the observer went with its context
    }
}

TEST(QtBridge, RunOnRunsLaterOnTheContextsThreadAndNotOnceItIsGone) {
    Worker worker;
    QThread* ranOn = nullptr;
    Probe* onWorker = nullptr;
    worker.run([&] { onWorker = new Probe(worker.root()); });  // owned by the root
    platform::runOn(onWorker, [&] { ranOn = QThread::currentThread(); });
    worker.run([] {});
    EXPECT_EQ(ranOn, worker.thread());

    auto context = std::make_unique<Probe>();
    bool ran = false;
    platform::runOn(context.get(), [&] { ran = true; });
    EXPECT_FALSE(ran);  // queued, also on the context's own thread
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(ran);

    ran = false;
    platform::runOn(context.get(), [&] { ran = true; });
    context.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(ran);
}

// A shared context runs its work on the main thread also after every other holder let go, on
// whichever thread that was, and then goes on the main thread.
TEST(QtBridge, SharedContextRunsItsWorkOnceAfterItsHoldersAreGoneAndDiesOnTheMainThread) {
    QThread* const main = QThread::currentThread();
    std::vector<QThread*> ranOn;
    QThread* destroyedOn = nullptr;
    QPointer<QObject> watched;
    {
        std::shared_ptr<QObject> context;
        std::thread([&] { context = platform::makeSharedContext(); }).join();  // made on a worker, lives on the main thread
        watched = context.get();
        QObject::connect(context.get(), &QObject::destroyed, [&] { destroyedOn = QThread::currentThread(); });
        std::thread([&ranOn, held = std::move(context)]() mutable {
            platform::runOn(held, [&ranOn] { ranOn.push_back(QThread::currentThread()); });
            platform::runOn(std::move(held), [&ranOn] { ranOn.push_back(QThread::currentThread()); });
        }).join();
    }
    ASSERT_TRUE(watched) << "kept by the work under way";
    ASSERT_TRUE(testing_support::waitFor([&] { return watched.isNull(); }));
    EXPECT_EQ(ranOn, (std::vector<QThread*>{main, main}));
    EXPECT_EQ(destroyedOn, main);

    // Let go of last on a worker (its work already ran): destroyed on the main thread all the same.
    auto context = platform::makeSharedContext();
    watched = context.get();
    destroyedOn = nullptr;
    QObject::connect(context.get(), &QObject::destroyed, [&] { destroyedOn = QThread::currentThread(); });
    std::thread([held = std::move(context)]() mutable { held.reset(); }).join();
    ASSERT_TRUE(testing_support::waitFor([&] { return watched.isNull(); }));
    EXPECT_EQ(destroyedOn, main);
}

TEST(QtBridge, CallbackOnDeliversCopiesInOrderAndOutlivesItsContext) {
    auto context = std::make_unique<Probe>();
    std::vector<std::string> received;
    auto callback = platform::callbackOn(context.get(), [&](const std::string& text, int n) {
        EXPECT_TRUE(QThread::currentThread() == context->thread());
        received.push_back(text + std::to_string(n));
    });
    std::thread([&] {
        for (int i = 0; i < 50; ++i) {
            std::string text = "call";
            callback(text, i);
            text = "changed";  // the callback had its own copy
        }
    }).join();
    callback(std::string("same thread"), 0);
    EXPECT_EQ(received.size(), 0u);  // always queued
    ASSERT_TRUE(testing_support::waitFor([&] { return received.size() == 51; }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(received[i], "call" + std::to_string(i));
    EXPECT_EQ(received[50], "same thread0");

    context.reset();
    std::thread([&] { callback(std::string("late"), 1); }).join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(received.size(), 51u);
}

// What each source hands the handler, and that a change made on the context's thread is delivered
// at once while one made elsewhere waits for the context's event loop.
TEST(QtBridge, ObserversReceiveTheirPayloadAtOnceOnTheContextsThreadAndQueuedFromElsewhere) {
    Sources sources;
    auto context = std::make_unique<Probe>();
    std::vector<std::string> log;
    auto onMain = [&] { EXPECT_TRUE(platform::isMainThread()); };

    platform::observe(context.get(), sources.observable, [&](const int& o, const int& n) {
        onMain();
        log.push_back("observable " + std::to_string(o) + "->" + std::to_string(n));
    }, true);
    const int sender = 0;
    platform::observe(context.get(), sources.center, "Bridge.Note", [&](const platform::Notification& note) {
        onMain();
        log.push_back("note " + note.userInfo.value("v").toString().toStdString());
    }, &sender);
    platform::observe(context.get(), *sources.defaults, "k", [&](const platform::UserDefaults::Change& c) {
        onMain();
        log.push_back("setting " + c.key.toStdString() + " " + c.oldValue.toString().toStdString() + "->" +
                      c.newValue.toString().toStdString());
    });
    EXPECT_EQ(log, std::vector<std::string>{"observable 0->0"});  // the initial call, at once

    sources.observable.set(1);
    sources.center.post("Bridge.Note", &sender, {{"v", "main"}});
    sources.defaults->setValue("k", "a");
    EXPECT_EQ(log.size(), 4u);  // same thread: delivered at once

    std::thread([&] {
        sources.observable.set(2);
        sources.center.post("Bridge.Note", &sender, {{"v", "worker"}});
        sources.center.post("Bridge.Note", nullptr, {{"v", "other sender"}});
        sources.defaults->setValue("other", "x");
        sources.defaults->setValue("k", "b");
    }).join();
    EXPECT_EQ(log.size(), 4u);  // other thread: queued
    ASSERT_TRUE(testing_support::waitFor([&] { return log.size() >= 7; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"observable 0->0", "observable 0->1", "note main", "setting k ->a",
                                             "observable 1->2", "note worker", "setting k a->b"}));

    // Destroying the returned guard ends one subscription early.
    auto* guard = platform::observe(context.get(), sources.observable, [&](const int&, const int&) { log.push_back("extra"); });
    sources.observable.set(3);
    EXPECT_EQ(log.back(), "extra");
    QPointer<platform::ContextGuard> watched(guard);
    guard->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(watched.isNull());
    log.clear();
    sources.observable.set(4);
    EXPECT_EQ(log, std::vector<std::string>{"observable 3->4"});
}
