/*
 * Builds a settings store named after the running test and reads its file back for checks. Outside
 * a test the name is just "test.app"; inside one, suite and test name are added, as in
 * "test.app.SurveyManager.LaterStarts".
 */
#include "tests/app/support/scoped_settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace app_testing {

QString testSuiteName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = QStringLiteral("test.app");
    if (info) name += QStringLiteral(".%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    // Parameterised test names carry "/", which a file name cannot.
    return name.replace(u'/', u'_');
}

ScopedSettings::ScopedSettings()
    : suiteName_(testSuiteName()),
      store_(std::make_unique<platform::UserDefaults>(suiteName_)),
      settings_(std::make_unique<app::Settings>(*store_)) {}

ScopedSettings::~ScopedSettings() {
    // Settings was built over a reference to the store, so it goes first.
    settings_.reset();
    store_.reset();
}

QVariantMap ScopedSettings::fileContents() const {
    QFile file(store_->filePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

}  // namespace app_testing
