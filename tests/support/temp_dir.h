#pragma once

#include <QTemporaryDir>
#include <QString>

namespace testing_support {

// Points XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME at a fresh temporary folder for the
// lifetime of the object, so tests never touch the user's own files.
class ScopedXdgHome {
public:
    ScopedXdgHome();
    ~ScopedXdgHome();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray oldConfig_, oldCache_, oldData_;
};

}  // namespace testing_support
