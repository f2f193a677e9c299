#include "platform/dispatch/dispatch_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/fatal.h"

namespace platform {

namespace {

thread_local DispatchQueue* tCurrentQueue = nullptr;

struct CurrentQueueScope {
    DispatchQueue* previous;
    explicit CurrentQueueScope(DispatchQueue* q) : previous(tCurrentQueue) { tCurrentQueue = q; }
    ~CurrentQueueScope() { tCurrentQueue = previous; }
};

// A FIFO of closures drained by one or more worker threads. Owned jointly by the queue and
// its workers, so the workers finish pending work even after the queue object is released.
struct WorkList {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> items;
    bool stopping = false;

    void push(std::function<void()> work) {
        {
            std::lock_guard lock(mutex);
            items.push_back(std::move(work));
        }
        cv.notify_one();
    }

    // Runs items until stopping is set and nothing is left.
    void drain(DispatchQueue* owner) {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return stopping || !items.empty(); });
                if (items.empty()) return;
                work = std::move(items.front());
                items.pop_front();
            }
            CurrentQueueScope scope(owner);
            work();
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        cv.notify_all();
    }
};

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label) : DispatchQueue(std::move(label)), work_(std::make_shared<WorkList>()) {
        // The worker refers to the queue only through a raw pointer used as the "current" tag;
        // it never dereferences it.
        std::thread([list = work_, self = static_cast<DispatchQueue*>(this)] { list->drain(self); }).detach();
    }
    ~SerialQueue() override { work_->stop(); }

    void async(std::function<void()> work) override {
        // Keep the queue alive while its work is pending, as a dispatch queue would.
        work_->push([keep = shared_from_this(), w = std::move(work)] { w(); });
    }

    void sync(const std::function<void()>& work) override {
        if (isCurrent()) {
            work();
            return;
        }
        std::promise<void> done;
        work_->push([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    std::shared_ptr<WorkList> work_;
};

class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue() : DispatchQueue("global"), work_(std::make_shared<WorkList>()) {
        unsigned n = std::max(4u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            std::thread([list = work_, self = static_cast<DispatchQueue*>(this)] { list->drain(self); }).detach();
        }
    }

    void async(std::function<void()> work) override { work_->push(std::move(work)); }
    void sync(const std::function<void()>& work) override { work(); }

private:
    std::shared_ptr<WorkList> work_;
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("main") {}

    void async(std::function<void()> work) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) fatalError("the main queue needs a QCoreApplication");
        QMetaObject::invokeMethod(
            app,
            [this, w = std::move(work)] {
                CurrentQueueScope scope(this);
                w();
            },
            Qt::QueuedConnection);
    }

    void sync(const std::function<void()>& work) override {
        if (isMainThread()) {
            CurrentQueueScope scope(this);
            work();
            return;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) fatalError("the main queue needs a QCoreApplication");
        QMetaObject::invokeMethod(
            app,
            [this, &work] {
                CurrentQueueScope scope(this);
                work();
            },
            Qt::BlockingQueuedConnection);
    }
};

// One thread that holds every pending asyncAfter and hands each to its queue when due.
class TimerThread {
public:
    static TimerThread& shared() {
        static TimerThread* instance = new TimerThread();  // lives for the whole process
        return *instance;
    }

    void schedule(std::chrono::steady_clock::time_point due, DispatchQueuePtr queue, std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            timers_.emplace(std::make_pair(due, next_++), Entry{std::move(queue), std::move(work)});
        }
        cv_.notify_one();
    }

private:
    struct Entry {
        DispatchQueuePtr queue;
        std::function<void()> work;
    };

    TimerThread() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (timers_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto due = timers_.begin()->first.first;
            if (std::chrono::steady_clock::now() < due) {
                cv_.wait_until(lock, due);
                continue;
            }
            Entry entry = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            lock.unlock();
            entry.queue->async(std::move(entry.work));
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, Entry> timers_;
    std::uint64_t next_ = 0;
};

}  // namespace

bool isMainThread() {
    if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    static const std::thread::id first = std::this_thread::get_id();
    return std::this_thread::get_id() == first;
}

DispatchQueuePtr DispatchQueue::main() {
    static DispatchQueuePtr queue = std::make_shared<MainQueue>();
    return queue;
}

DispatchQueuePtr DispatchQueue::global() {
    static DispatchQueuePtr queue = std::make_shared<GlobalQueue>();
    return queue;
}

DispatchQueuePtr DispatchQueue::serial(std::string label) { return std::make_shared<SerialQueue>(std::move(label)); }

DispatchQueue* DispatchQueue::current() {
    if (tCurrentQueue) return tCurrentQueue;
    if (QCoreApplication::instance() && isMainThread()) return main().get();
    return nullptr;
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    TimerThread::shared().schedule(std::chrono::steady_clock::now() + delay, shared_from_this(), std::move(work));
}

}  // namespace platform
