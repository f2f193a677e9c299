/*
 * Builds the environment that connects the authorization screens to the running application.
 * standard() fills each member with a function or pointer that reaches a shared service, a Qt
 * dialog or the browser, so a screen calls the member and does not need to know the service behind
 * it. The save panel and the timer are asynchronous: both return at once and report later through
 * the callback they were given.
 */
#include "app/authorization/authorization_environment.h"

#include <QFileDialog>
#include <QPointer>
#include <QTimer>

#include "app/services/app_deployment.h"
#include "app/services/network_reachability.h"
#include "app/services/settings.h"
#include "app/services/statistics/statistic.h"
#include "app/ui/browser_alert.h"

namespace app {

AuthorizationEnvironment AuthorizationEnvironment::standard() {
    AuthorizationEnvironment environment;
    environment.isReachable = [] { return CWNetworkReachability::reachability().isReachable(); };
    environment.hasNetwork = [] { return CWNetworkReachability::reachability().hasNetwork(); };
    environment.reachabilitySender = &CWNetworkReachability::reachability();
    environment.sendEvent = [](const StatisticEvent& event) { Statistic::shared().sendEvent(event); };
    environment.startTimer = &AuthorizationEnvironment::startQtTimer;
    // A pointer, not a copy: copies of this environment work on the same settings object.
    environment.settings = &Settings::standard();
    environment.chooseSaveFile = [](QWidget* window, const QString& folder, const QString& name,
                                    std::function<void(QString)> done) {
        auto* dialog = new QFileDialog(window, QObject::tr("Save Security Key"), folder + QLatin1Char('/') + name);
        dialog->setAttribute(Qt::WA_DeleteOnClose);  // owned by its parent window until it closes
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilter(QObject::tr("Rich Text Format (*.rtf)"));
        // Added when the typed name has no suffix: "key" is saved as "key.rtf".
        dialog->setDefaultSuffix(QStringLiteral("rtf"));
        dialog->setLabelText(QFileDialog::Accept, QObject::tr("Save"));
        // The file holds the key unprotected; say so where the user chooses it.
        dialog->setWindowTitle(QObject::tr("Save Security Key (stored unencrypted, keep it private)"));
        dialog->setWindowModality(Qt::WindowModal);
        // The handler below is not mutable, so its captures are const; the shared pointer still
        // lets it move the callback out and empty the slot.
        auto finished = std::make_shared<std::function<void(QString)>>(std::move(done));
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, finished](int result) {
            const QStringList files = dialog->selectedFiles();
            // Taken out and the slot emptied before the call: a second finished signal would find
            // no callback, which keeps done to one call. The explicit nullptr is needed because a
            // moved-from std::function has an unspecified state.
            auto callback = std::move(*finished);
            *finished = nullptr;
            // The result decides first, because selectedFiles can name a path even after a cancel.
            if (callback) callback(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
        });
        // open() does not block; the answer arrives through finished.
        dialog->open();
    };
    environment.contactSupport = [] { ui::openInBrowser(deployment::helpPageUrl()); };
    return environment;
}

QTimer* AuthorizationEnvironment::startQtTimer(QObject* owner, std::chrono::milliseconds delay, std::function<void()> action) {
    auto* timer = new QTimer(owner);  // owned by owner
    timer->setSingleShot(true);
    // With owner as the context, the connection ends with it, so the action cannot run on a
    // destroyed owner. The timer is not deleted after it fires; it stays a child of owner, and the
    // returned pointer stays valid until one of them is deleted.
    QObject::connect(timer, &QTimer::timeout, owner, std::move(action));
    timer->start(delay);
    return timer;
}

}  // namespace app
