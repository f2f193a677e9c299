#pragma once

#include <QObject>
#include <QString>

#include "app/preferences/preferences_environment.h"
#include "app/ui/list_model.h"
#include "app/ui/list_updater.h"
#include "platform/core/observable.h"

namespace app {

// One browser extension the user answered about: its origin and whether it was allowed.
struct ExtensionOriginAnswer {
    QString id;  // the origin
    bool allowed = false;
    bool operator==(const ExtensionOriginAnswer&) const = default;
};

// The user's answers to "may this browser extension use your saved logins?" as the Extension tab
// lists them, by origin as the store keeps them. The store is read off the interface thread, again
// on reload() and after each change it reports; remove() forgets an answer. Without a read
// function it lists none. Interface thread only.
class ExtensionOriginsModel final : public QObject {
    Q_OBJECT

public:
    explicit ExtensionOriginsModel(PreferencesEnvironment::ExtensionOriginAnswers answers, QObject* parent = nullptr);

    ui::ListModel<ExtensionOriginAnswer>& rows() { return *rows_; }
    const ui::ListModel<ExtensionOriginAnswer>& rows() const { return *rows_; }
    void reload() { updater_->reload(); }
    // True while the answers are being read.
    bool isLoading() const { return updater_->isLoading(); }
    bool canRemove() const { return bool(answers_.remove); }
    // Forgets the answer for origin (asked again on that extension's next attempt).
    void remove(const QString& origin);

private:
    PreferencesEnvironment::ExtensionOriginAnswers answers_;
    ui::ListModel<ExtensionOriginAnswer>* rows_;       // child
    ui::ListUpdater<ExtensionOriginAnswer>* updater_;  // child of rows_
    platform::ObservationToken observation_;
};

}  // namespace app
