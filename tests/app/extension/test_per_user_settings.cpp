// The extension channel's per-user record over the application's real per-user settings: it
// follows the signed-in account, is kept per account in the settings store, and is neither read
// nor written while nobody is signed in.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include "app/extension/extension_origin_permissions.h"
#include "app/extension/handled_extension_commands.h"
#include "app/extension/per_user_settings_adapter.h"
#include "app/services/privacy_user_defaults.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/file_writes.h"

TEST(PerUserSettingsAdapter, TheHandledCommandsRecordFollowsTheSignedInAccount) {
    app_testing::ScopedSettings scoped;
    app::CWPrivacyUserDefaults defaults(scoped.store());
    app::HandledExtensionCommands handled(std::make_shared<app::PrivacyUserDefaultsSettings>(defaults));

    // Nobody signed in: every type reads as new and nothing is stored.
    handled.record("GetLoginCredentials");
    EXPECT_EQ(handled.processingStatus("GetLoginCredentials"), 1);
    EXPECT_TRUE(scoped.store().dictionaryRepresentation().isEmpty());

    defaults.setCurrentPrivacyUser(QStringLiteral("alice@example.com"));
    handled.record("GetLoginCredentials");
    EXPECT_EQ(handled.processingStatus("GetLoginCredentials"), 0);
    EXPECT_EQ(scoped.store().value("alice@example.com").toMap().value("CWHandledExtensionCommands"),
              QVariant(QVariantMap{{"GetLoginCredentials", true}}));

    defaults.setCurrentPrivacyUser(QStringLiteral("bob@example.com"));
    EXPECT_EQ(handled.processingStatus("GetLoginCredentials"), 1) << "another account's record";

    defaults.setCurrentPrivacyUser(QStringLiteral("alice@example.com"));
    EXPECT_EQ(handled.processingStatus("GetLoginCredentials"), 0);

    // An invalid value removes the key, as the interface says.
    app::PrivacyUserDefaultsSettings settings(defaults);
    settings.setValue("CWHandledExtensionCommands", QVariant());
    EXPECT_FALSE(settings.value("CWHandledExtensionCommands").isValid());
    EXPECT_EQ(handled.processingStatus("GetLoginCredentials"), 1);
}

// The answers about extension origins: listed by origin, removed one at a time, each change
// reported to the observers; nothing is known or written while nobody is signed in.
TEST(PerUserSettingsAdapter, TheOriginAnswersAreListedRemovedAndReported) {
    app_testing::ScopedSettings scoped;
    app::CWPrivacyUserDefaults defaults(scoped.store());
    auto settings = std::make_shared<app::PrivacyUserDefaultsSettings>(defaults);
    app::ExtensionOriginPermissions permissions(settings);
    int changes = 0;
    platform::ObservationToken token = permissions.observe([&] { ++changes; });
    const QString chrome = QStringLiteral("chrome-extension://abcdefgh");
    const QString firefox = QStringLiteral("moz-extension://0b1c2d3e");

    permissions.record(chrome, true);
    EXPECT_TRUE(permissions.answers().isEmpty()) << "nobody signed in";

    defaults.setCurrentPrivacyUser(QStringLiteral("alice@example.com"));
    permissions.record(firefox, false);
    permissions.record(chrome, true);
    EXPECT_EQ(permissions.answers(), (QMap<QString, bool>{{chrome, true}, {firefox, false}}));
    // A settings format that keeps no types gives the answers back as text.
    settings->setValue(QString::fromLatin1(app::ExtensionOriginPermissions::kSettingsKey),
                       QVariantMap{{chrome, QStringLiteral("true")}, {firefox, QStringLiteral("false")}, {"x", 3}});
    EXPECT_EQ(permissions.answers(), (QMap<QString, bool>{{chrome, true}, {firefox, false}}));
    const int beforeRemoving = changes;

    permissions.remove(firefox);
    EXPECT_EQ(permissions.decision(firefox), std::nullopt) << "asked again next time";
    EXPECT_EQ(permissions.decision(chrome), true);
    permissions.remove(firefox);
    EXPECT_EQ(changes, beforeRemoving + 1) << "removing what is not there changes nothing";

    token.reset();
    permissions.remove(chrome);
    EXPECT_EQ(changes, beforeRemoving + 1);
    EXPECT_TRUE(permissions.answers().isEmpty());
    defaults.setCurrentPrivacyUser(QStringLiteral("bob@example.com"));
    EXPECT_TRUE(permissions.answers().isEmpty()) << "another account's answers";
}

// Every successful reply records its type: once a type is in the record, its later replies leave
// the settings file alone.
TEST(PerUserSettingsAdapter, RecordingATypeAgainWritesNothing) {
    app_testing::ScopedSettings scoped;
    app::CWPrivacyUserDefaults defaults(scoped.store());
    defaults.setCurrentPrivacyUser(QStringLiteral("alice@example.com"));
    app::HandledExtensionCommands handled(std::make_shared<app::PrivacyUserDefaultsSettings>(defaults));
    handled.record("GetDeviceID");
    ASSERT_TRUE(scoped.store().synchronize());

    testing_support::FileWrites writes(scoped.store().filePath());
    ASSERT_TRUE(writes.watching());
    for (int i = 0; i < 100; ++i) handled.record("GetDeviceID");
    ASSERT_TRUE(scoped.store().synchronize());  // would write whatever were pending
    EXPECT_EQ(writes.count(), 0);

    handled.record("GetNPSSurveyCompletion");
    ASSERT_TRUE(scoped.store().synchronize());
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(handled.processingStatus("GetNPSSurveyCompletion"), 0);
}

// An answer about an extension origin is on disk when the call returns: a process killed right
// after (kill -9, or a power loss) neither lets a denied or removed origin back in nor forgets an
// allowed one. The helper process never runs the store's deferred write.
TEST(PerUserSettingsAdapter, AnOriginAnswerSurvivesAProcessKilledRightAfter) {
    app_testing::ScopedSettings scoped;
    const QString user = QStringLiteral("alice@example.com");
    const QString origin = QStringLiteral("chrome-extension://abcdefgh");
    const struct {
        const char* action;
        const char* stored;  // the answer on disk afterwards
    } steps[] = {{"allow", "true"}, {"deny", "false"}, {"remove", "none"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        QProcess helper;
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/app_helper_origin_answer"),
                     {scoped.suiteName(), user, QString::fromLatin1(step.action), origin});
        ASSERT_TRUE(helper.waitForStarted(30'000));
        QByteArray said;
        while (!said.contains("answered\n") && helper.state() != QProcess::NotRunning) {
            helper.waitForReadyRead(1'000);
            said += helper.readAllStandardOutput();
        }
        ASSERT_TRUE(said.contains("answered\n")) << helper.readAllStandardError().toStdString();
        helper.kill();  // SIGKILL
        ASSERT_TRUE(helper.waitForFinished(30'000));
        const QVariantMap answers = scoped.fileContents()
                                        .value(user)
                                        .toMap()
                                        .value(QString::fromLatin1(app::ExtensionOriginPermissions::kSettingsKey))
                                        .toMap();
        const QVariant stored = answers.value(origin);
        EXPECT_EQ(stored.isValid() ? stored.toString().toStdString() : "none", step.stored);
    }
}
