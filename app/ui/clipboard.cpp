#include "app/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace app::ui {

void copySecretToClipboard(const QString& text) {
    auto* data = new QMimeData;  // owned by the clipboard
    data->setText(text);
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace app::ui
