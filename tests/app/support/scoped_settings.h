#pragma once

#include <QString>

#include <memory>

#include "app/services/settings.h"
#include "platform/defaults/user_defaults.h"
#include "tests/support/temp_dir.h"

namespace app_testing {

// A settings store of the test's own: fresh XDG folders (so nothing touches the user's files)
// and a suite named after the running test, with Settings over it. Make and destroy it on the
// main thread.
class ScopedSettings {
public:
    ScopedSettings();
    ~ScopedSettings();
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

    platform::UserDefaults& store() { return *store_; }
    app::Settings& settings() { return *settings_; }
    QString suiteName() const { return suiteName_; }
    QString home() const { return home_.path(); }
    // The suite's file as it is on disk now, parsed; an empty object when missing or unreadable.
    QVariantMap fileContents() const;

private:
    testing_support::ScopedXdgHome home_;
    QString suiteName_;
    std::unique_ptr<platform::UserDefaults> store_;
    std::unique_ptr<app::Settings> settings_;
};

// A suite name unique to the running test.
QString testSuiteName();

}  // namespace app_testing
