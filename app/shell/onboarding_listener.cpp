#include "app/shell/onboarding_listener.h"

#include <QObject>

namespace app {
namespace {

class OnboardingListener final : public CWExtensionContactListener,
                                 public CWBrowserExtensionConnectionListenerDelegate,
                                 public std::enable_shared_from_this<OnboardingListener> {
public:
    explicit OnboardingListener(CWBrowserExtensionConnectionListener::Options options) : listener_(std::move(options)) {}

    void setContactHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void startServer() override {
        listener_.setDelegate(weak_from_this());
        listener_.startServer();
    }
    void stopServer() override { listener_.stopServer(); }
    bool isRunning() const override { return listener_.isListening() || listener_.pendingRetryDelay().has_value(); }

    void connectionWasEstablisedForBrowserExtentionListener(CWBrowserExtensionConnectionListener&) override {
        // Reported from the socket's own signal: the step stops the listener, which destroys that
        // socket, so the report goes out on a later turn of the event loop.
        std::weak_ptr<OnboardingListener> weak = weak_from_this();
        QMetaObject::invokeMethod(
            &context_,
            [weak] {
                if (auto self = weak.lock(); self && self->handler_) self->handler_();
            },
            Qt::QueuedConnection);
    }

private:
    QObject context_;  // drops the queued reports of a listener that is gone
    CWBrowserExtensionConnectionListener listener_;
    std::function<void()> handler_;
};

// The step owns its listener alone; the delegate link to the listener is weak, so the shared
// object lives exactly as long as the step's handle.
class ListenerHandle final : public CWExtensionContactListener {
public:
    explicit ListenerHandle(std::shared_ptr<OnboardingListener> listener) : listener_(std::move(listener)) {}
    void setContactHandler(std::function<void()> handler) override { listener_->setContactHandler(std::move(handler)); }
    void startServer() override { listener_->startServer(); }
    void stopServer() override { listener_->stopServer(); }
    bool isRunning() const override { return listener_->isRunning(); }

private:
    std::shared_ptr<OnboardingListener> listener_;
};

}  // namespace

std::unique_ptr<CWExtensionContactListener> makeOnboardingListener(CWBrowserExtensionConnectionListener::Options options) {
    return std::make_unique<ListenerHandle>(std::make_shared<OnboardingListener>(std::move(options)));
}

}  // namespace app
