#include "app/shell/application_alerts.h"

#include <QApplication>
#include <QPainter>

#include "app/services/product_info.h"
#include "app/ui/browser_alert.h"
#include "app/ui/controls/images.h"
#include "app/ui/controls/palette.h"

namespace app {

namespace {

// The status item's picture: a shield, dark for light panels and light for dark ones.
QIcon shieldIcon(const QColor& color) {
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 3.5));
    painter.drawPath(statusItemShieldOutline());
    painter.setPen(QPen(color, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(15, 22), QPointF(20, 27), QPointF(29, 17)}));
    return QIcon(pixmap);
}

}  // namespace

// Opens the extension's store page in the browser; says so when the browser is missing.
void installBrowserExtensionFromStore(CWBrowserType browser, QWidget* window) {
    CWBrowserExtensionWorkspace workspace;
    if (workspace.installExtensionOfType(browser)) return;
    const QString name = CWBrowserExtensionWorkspace::browserTypeToName(browser);
    if (!window) window = QApplication::activeWindow();
    if (!workspace.isInstalledExtensionOfType(browser)) {
        return ui::showBrowserNotStarted(name, QObject::tr("Install %1, or add the Quillon extension from the browser you use.").arg(name),
                                         window);
    }
    ui::Alert alert;
    alert.messageText = QObject::tr("The Quillon extension is already in %1").arg(name);
    alert.addButton(QObject::tr("OK"));
    // Shown without a nested event loop: the box deletes itself when closed.
    ui::AlertPanel* panel = alert.makePanel(window).release();
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->open();
}

ui::Alert backgroundQuestionAlert(const QWidget* window) {
    ui::Alert alert;
    alert.messageText = QStringLiteral("Allow Quillon to work in the background?");
    alert.informativeText = QStringLiteral(
        "Quillon browser extensions depend on the application to perform correctly. Quillon can run smoothly in the "
        "background so you can close the application and still stay in control of your privacy.");
    alert.showsSuppressionButton = true;
    // The user asked to quit: Return quits, and running on in the background is a consent given
    // only by its own button. Escape takes the quit back.
    alert.addButton(QStringLiteral("Don\u2019t Allow"));
    alert.addButton(QStringLiteral("Allow"));
    alert.escapeCancels = true;
    // The status item's shield, in the text colour of the look the alert is drawn in.
    const Appearance look = window ? appearanceOf(window) : appearanceOf(QApplication::palette());
    alert.icon = shieldIcon(look == Appearance::dark ? QColor(236, 238, 242) : QColor(32, 36, 44));
    return alert;
}

ui::Alert aboutAlert() {
    ui::Alert alert;
    alert.alertStyle = ui::Alert::Style::informational;
    alert.messageText = CWProductInfo::productName();
    alert.informativeText =
        QObject::tr("Version %1 (%2)").arg(CWProductInfo::productVersion(), CWProductInfo::productBuildNumber());
    alert.addButton(QObject::tr("OK"));
    alert.escapeButtonIndex = 0;
    return alert;
}

}  // namespace app
