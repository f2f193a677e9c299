#include "app/preferences/extension_origins_model.h"

#include "platform/qt/run_on.h"

namespace app {

ExtensionOriginsModel::ExtensionOriginsModel(PreferencesEnvironment::ExtensionOriginAnswers answers, QObject* parent)
    : QObject(parent), answers_(std::move(answers)) {
    rows_ = new ui::ListModel<ExtensionOriginAnswer>(
        [](const ExtensionOriginAnswer& row, int role) -> QVariant {
            const QString answer = row.allowed ? tr("Allowed") : tr("Denied");
            switch (role) {
            case Qt::DisplayRole:
            case Qt::ToolTipRole:
                return row.id;
            case ui::ListRole::subtitle:
                return answer;
            case Qt::AccessibleTextRole:
                return tr("%1, %2").arg(row.id, answer);
            default:
                return {};
            }
        },
        this);  // owned by this model
    using Updater = ui::ListUpdater<ExtensionOriginAnswer>;
    updater_ = new Updater(rows_, Updater::blocking([read = answers_.read]() -> Updater::Result {
                               // By origin, as the store keeps them.
                               std::vector<ExtensionOriginAnswer> rows;
                               const QMap<QString, bool> answers = read ? read() : QMap<QString, bool>();
                               for (auto it = answers.begin(); it != answers.end(); ++it) rows.push_back({it.key(), it.value()});
                               return rows;
                           }));  // owned by the rows
    if (answers_.observe) observation_ = answers_.observe(platform::callbackOn(this, [this] { updater_->reload(); }));
}

void ExtensionOriginsModel::remove(const QString& origin) {
    if (origin.isEmpty() || !answers_.remove) return;
    answers_.remove(origin);
    // The store's change report reloads too; two reloads in a row cost one more read at most.
    updater_->reload();
}

}  // namespace app
