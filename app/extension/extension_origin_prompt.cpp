#include "app/extension/extension_origin_prompt.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>

namespace app {

QString extensionOriginQuestion(const QString& origin) {
    return QCoreApplication::translate("ExtensionOriginPrompt", "Allow the browser extension %1 to use your saved logins?").arg(origin);
}

ui::Alert extensionOriginAlert(const QString& origin) {
    ui::Alert alert;
    alert.messageText = extensionOriginQuestion(origin);
    alert.informativeText = QCoreApplication::translate("ExtensionOriginPrompt",
                                                        "Allow it only if you installed this extension yourself. The answer is remembered.");
    // Deny first, so it is the default button: a Return meant for another window, or typed by a
    // page that took the focus, refuses. Escape refuses too; allowing takes Tab or a click.
    alert.addButton(QCoreApplication::translate("ExtensionOriginPrompt", "Deny"));
    alert.addButton(QCoreApplication::translate("ExtensionOriginPrompt", "Allow"));
    alert.escapeButtonIndex = 0;
    return alert;
}

namespace {

// An origin has no space to break its line at: one longer than the question's width (a long
// extension id) is shown elided, and whole in the question's tool tip.
void elideOrigin(ui::AlertPanel& panel, const QString& origin) {
    const QString question = extensionOriginQuestion(origin);
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        if (label->text() != question) continue;
        const int width = label->contentsRect().width();
        const QString shown = label->fontMetrics().elidedText(origin, Qt::ElideRight, width);
        if (shown == origin) return;
        label->setText(extensionOriginQuestion(shown));
        label->setToolTip(origin);
        label->setMinimumHeight(label->heightForWidth(label->width()));
        return;
    }
}

}  // namespace

std::unique_ptr<ui::AlertPanel> askToAllowExtensionOrigin(const QString& origin, std::function<void(bool allowed)> answer) {
    auto panel = extensionOriginAlert(origin).makePanel();
    elideOrigin(*panel, origin);
    panel->setModal(false);
    for (QAbstractButton* button : panel->buttons()) button->setAccessibleName(button->text());
    ui::AlertPanel* window = panel.get();
    // finished() comes from a button, Escape or closing the window; never from destroying it.
    QObject::connect(window, &QDialog::finished, window, [window, answer = std::move(answer)] {
        answer(window->response() == ui::Alert::secondButtonReturn);
    });
    window->show();
    window->raise();
    window->activateWindow();
    return panel;
}

}  // namespace app
