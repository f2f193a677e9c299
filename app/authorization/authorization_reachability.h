#pragma once

#include <QObject>

#include <functional>

namespace app {

// Network reachability as an authorization screen follows it: reachable() asks the environment's
// test now, and changed() is emitted on the interface thread for every reachability report of the
// sender (nullptr: of every sender) for as long as this object lives. Interface thread only.
class AuthorizationReachability final : public QObject {
    Q_OBJECT

public:
    AuthorizationReachability(std::function<bool()> isReachable, const void* sender, QObject* parent);

    // True without a test.
    bool reachable() const { return isReachable_ ? isReachable_() : true; }

signals:
    void changed();

private:
    std::function<bool()> isReachable_;
};

}  // namespace app
