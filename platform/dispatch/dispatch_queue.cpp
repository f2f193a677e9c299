#include "platform/dispatch/dispatch_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "platform/core/fatal.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/scoped_blocking_call.h"

namespace platform {

namespace {

thread_local DispatchQueue* tCurrentQueue = nullptr;

struct CurrentQueueScope {
    DispatchQueue* previous;
    explicit CurrentQueueScope(DispatchQueue* q) : previous(tCurrentQueue) { tCurrentQueue = q; }
    ~CurrentQueueScope() { tCurrentQueue = previous; }
};

// A serial queue's FIFO of closures, run by the queue's thread. Owned jointly by the queue and
// its thread, so the thread finishes pending work even after the queue object is released.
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
    void run(DispatchQueue* owner) {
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

}  // namespace

// The global queue's workers. While work waits it keeps `width` workers able to run (not inside
// a ScopedBlockingCall), starting workers as needed up to maxThreads in all. A worker idle for
// kIdleRetire leaves while more than `width` workers are able to run. Owned jointly by the global
// queue and its workers, which are detached and outlive static destruction at exit.
class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
public:
    explicit WorkerPool(DispatchQueue* owner)
        : owner_(owner),
          width_(std::max<std::size_t>(4, std::thread::hardware_concurrency())),
          maxThreads_(std::max<std::size_t>(kMaxThreads, width_)) {}

    void push(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(work));
        workWaiting_.store(true, std::memory_order_release);
        // A spinning worker takes the first waiting item without being woken.
        if (idle_ > spinning_ && items_.size() > spinning_) cv_.notify_one();
        startWorkerIfNeeded();
    }

    void beginBlocking() {
        std::lock_guard lock(mutex_);
        ++blocked_;
        startWorkerIfNeeded();
    }

    void endBlocking() {
        std::lock_guard lock(mutex_);
        --blocked_;
    }

private:
    static constexpr std::size_t kMaxThreads = 64;
    static constexpr std::chrono::seconds kIdleRetire{5};
    // How long a worker that ran out of work stays awake before it sleeps. Work often comes in
    // chains (a request, then its reply; a completion, then the next step): a worker still awake
    // takes the next item at once, while waking a sleeping one costs tens of microseconds, far
    // more on a virtual machine whose idle processor must be woken first.
    static constexpr std::chrono::microseconds kSpin{200};

    // Called with mutex_ held.
    void startWorkerIfNeeded() {
        // Idle workers and workers still starting will take waiting items without help.
        if (items_.size() <= idle_ + starting_) return;
        if (threads_ - blocked_ >= width_ || threads_ >= maxThreads_) return;
        // Counted only once the thread exists; it cannot look at the counts before we unlock.
        std::thread([self = shared_from_this()] { self->run(); }).detach();
        ++threads_;
        ++starting_;
    }

    void run() {
        tPool = this;
        pthread_setname_np(pthread_self(), "dispatch-global");  // shown by ps, top and debuggers
        std::unique_lock lock(mutex_);
        --starting_;
        for (;;) {
            if (items_.empty() && spinning_ == 0) spinBriefly(lock);
            while (items_.empty()) {
                ++idle_;
                const bool timedOut = cv_.wait_for(lock, kIdleRetire) == std::cv_status::timeout;
                --idle_;
                // Blocked workers do not count: while they wait, the width stays free for others.
                if (timedOut && items_.empty() && threads_ - blocked_ > width_) {
                    --threads_;
                    return;
                }
            }
            {
                std::function<void()> work = std::move(items_.front());
                items_.pop_front();
                if (items_.empty()) workWaiting_.store(false, std::memory_order_relaxed);
                lock.unlock();
                CurrentQueueScope scope(owner_);
                work();
            }  // the closure and its captures are released before the lock is taken again
            lock.lock();
        }
    }

    // Called with mutex_ held; returns with it held. One worker at a time stays awake for kSpin
    // after its work, counted as idle so push() neither wakes nor starts another worker for the
    // first item. It yields while it waits, so runnable threads on its processor go first.
    void spinBriefly(std::unique_lock<std::mutex>& lock) {
        ++spinning_;
        ++idle_;
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + kSpin;
        while (!workWaiting_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        lock.lock();
        --idle_;
        --spinning_;
    }

    friend class ScopedBlockingCall;
    static thread_local WorkerPool* tPool;

    DispatchQueue* const owner_;  // only a tag for DispatchQueue::current(), never dereferenced
    const std::size_t width_;
    const std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
    std::size_t threads_ = 0;   // workers alive or starting
    std::size_t starting_ = 0;  // started but not yet looking for work
    std::size_t idle_ = 0;      // waiting for work
    std::size_t blocked_ = 0;   // inside a ScopedBlockingCall
    std::size_t spinning_ = 0;  // awake and looking for work without the lock
    std::atomic<bool> workWaiting_{false};  // items_ is not empty; read by the spinning worker
};

thread_local WorkerPool* WorkerPool::tPool = nullptr;

namespace {

thread_local int tBlockingDepth = 0;

// Waits until a marker posted now has run; the queue runs work in order, so everything
// submitted earlier has run too.
bool drainInOrder(DispatchQueue& queue, std::chrono::milliseconds timeout) {
    if (queue.isCurrent()) return false;
    auto done = std::make_shared<DispatchSemaphore>();
    queue.async([done] { done->signal(); });
    return done->wait(timeout);
}

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label) : DispatchQueue(std::move(label)), work_(std::make_shared<WorkList>()) {
        // The worker refers to the queue only through a raw pointer used as the "current" tag;
        // it never dereferences it.
        std::thread([list = work_, self = static_cast<DispatchQueue*>(this)] { list->run(self); }).detach();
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
        ScopedBlockingCall blocking;
        done.get_future().wait();
    }

    bool drain(std::chrono::milliseconds timeout) override { return drainInOrder(*this, timeout); }

private:
    std::shared_ptr<WorkList> work_;
};

class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue() : DispatchQueue("global"), pool_(std::make_shared<WorkerPool>(this)) {}

    void async(std::function<void()> work) override { pool_->push(std::move(work)); }
    void sync(const std::function<void()>& work) override { work(); }
    bool drain(std::chrono::milliseconds) override {
        fatalError("DispatchQueue::drain() needs a serial queue or the main queue, not the global queue");
    }

private:
    std::shared_ptr<WorkerPool> pool_;
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("main") {}

    void async(std::function<void()> work) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            debugLog("dispatch: dropped work posted to the main queue after the application object was destroyed");
            return;
        }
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
        if (!app) {
            debugLog("dispatch: dropped a sync call to the main queue after the application object was destroyed");
            return;
        }
        ScopedBlockingCall blocking;
        QMetaObject::invokeMethod(
            app,
            [this, &work] {
                CurrentQueueScope scope(this);
                work();
            },
            Qt::BlockingQueuedConnection);
    }

    bool drain(std::chrono::milliseconds timeout) override {
        if (!QCoreApplication::instance()) return true;
        return drainInOrder(*this, timeout);
    }
};

}  // namespace

ScopedBlockingCall::ScopedBlockingCall() : pool_(WorkerPool::tPool) {
    if (pool_ && tBlockingDepth++ == 0) pool_->beginBlocking();
}

ScopedBlockingCall::~ScopedBlockingCall() {
    if (pool_ && --tBlockingDepth == 0) pool_->endBlocking();
}

bool isMainThread() {
    if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    // No application object (before it is made or after it is gone): the process's initial
    // thread, whose thread id is the process id.
    return ::gettid() == ::getpid();
}

DispatchQueuePtr DispatchQueue::main() {
    // Never destroyed: worker threads may still post to it while the process exits (their work is
    // dropped once the application object is gone), and a destroyed queue would be called through
    // a dead object.
    static const DispatchQueuePtr& queue = *new DispatchQueuePtr(std::make_shared<MainQueue>());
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

}  // namespace platform
