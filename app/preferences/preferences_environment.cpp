/*
 * Completes a PreferencesEnvironment with the application's own settings, statistics and a save
 * dialog for RTF files, which answers later through a callback.
 */
#include "app/preferences/preferences_environment.h"

#include <QFileDialog>

#include "app/services/settings.h"
#include "app/services/statistics/statistic.h"

namespace app {

namespace {

void chooseRtfSaveLocation(QWidget* parent, const QString& proposedPath, std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(parent, QObject::tr("Save Security Key"), proposedPath,
                                   QObject::tr("Rich Text Format (*.rtf)"));  // deleted when closed
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("rtf"));
    dialog->setWindowModality(Qt::WindowModal);
    // Exactly one answer: the chosen file, or none when the dialog closes without one.
    auto answered = std::make_shared<bool>(false);
    // The two handlers share one flag, and std::exchange returns its old value. After a choice
    // this one finds false, sets true and answers, so finished then stays silent; on cancel only
    // finished comes, and it answers none.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
        if (std::exchange(*answered, true)) return;
        done(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
        if (!std::exchange(*answered, true)) done(std::nullopt);
    });
    // Returns at once; done is called later from the event loop, which is why the handlers hold
    // copies of it and of the flag.
    dialog->open();
}

}  // namespace

// Replaces only what is null or empty, so a caller's own values stay and a second pass changes
// nothing. installExtension, extensionOrigins and documentsFolder are passed on as given, so their
// users must cope with empty ones.
PreferencesEnvironment PreferencesEnvironment::standard(PreferencesEnvironment environment) {
    if (!environment.settings) environment.settings = &Settings::standard();
    if (!environment.sendEvent) environment.sendEvent = [](const StatisticEvent& event) { Statistic::shared().sendEvent(event); };
    if (!environment.chooseSaveLocation) environment.chooseSaveLocation = chooseRtfSaveLocation;
    return environment;
}

}  // namespace app
