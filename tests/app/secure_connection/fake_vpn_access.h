/*
 * Lets a test play the connection's side of SecureConnectionAccess: asking for a session only
 * raises a counter, so the status moves only through setStatus, which stores the value before
 * emitting so that a slot calling connectionStatus reads the new one.
 */
#pragma once

#include <optional>

#include "app/secure_connection/secure_connection_access.h"

namespace app_testing {

// An access object whose status and error the test sets; counts the sessions asked for.
class FakeVpnAccess final : public app::SecureConnectionAccess {
public:
    explicit FakeVpnAccess(int status = 0, QObject* parent = nullptr) : SecureConnectionAccess(parent), status_(status) {}

    int connectionStatus() const override { return status_; }
    std::optional<app::ConnectionError> error() const override { return error_; }
    void startUserSession() override { ++starts; }
    void stopUserSession() override { ++stops; }

    void setStatus(int status) {
        status_ = status;
        emit connectionStatusChanged(status);
    }
    // Leaves the status alone; nothing here clears the error again.
    void fail(app::ConnectionError error) {
        error_ = std::move(error);
        emit errorChanged();
    }

    int starts = 0;
    int stops = 0;

private:
    int status_;
    std::optional<app::ConnectionError> error_;
};

}  // namespace app_testing
