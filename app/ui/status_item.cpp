/*
 * Shows a tray icon in one of two variants, chosen by how dark the application palette's window
 * colour is. A filter on the application object catches palette and theme events and swaps the
 * icon when the answer flips. The stored darkPanel_ decides what icon() returns, so it is updated
 * before the tray icon is set.
 */
#include "app/ui/status_item.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

#include "platform/dispatch/thread_check.h"

namespace app::ui {

namespace {

bool paletteIsDark() { return QApplication::palette().color(QPalette::Window).lightnessF() < 0.5; }

}  // namespace

StatusItem::StatusItem(QObject* parent) : QObject(parent), tray_(new QSystemTrayIcon(this)) {
    darkPanel_ = paletteIsDark();
    qApp->installEventFilter(this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit clicked();
    });
}

StatusItem::~StatusItem() {
    if (qApp) qApp->removeEventFilter(this);
}

void StatusItem::setIcons(const QIcon& iconForLightPanel, const QIcon& iconForDarkPanel) {
    QUILLON_ASSERT_MAIN_THREAD();
    forLight_ = iconForLightPanel;
    forDark_ = iconForDarkPanel;
    tray_->setIcon(icon());
}

QIcon StatusItem::icon() const { return darkPanel_ ? forDark_ : forLight_; }

void StatusItem::setMenu(QMenu* menu) {
    QUILLON_ASSERT_MAIN_THREAD();
    // Cutting the earlier menu's signals keeps it from reporting through this item, and keeps a
    // menu set twice from reporting twice. A deleted menu reads as null here.
    if (menu_) disconnect(menu_, nullptr, this, nullptr);
    menu_ = menu;
    tray_->setContextMenu(menu);
    if (menu) {
        connect(menu, &QMenu::aboutToShow, this, &StatusItem::menuWillOpen);
        connect(menu, &QMenu::aboutToHide, this, &StatusItem::menuDidClose);
    }
}

void StatusItem::setToolTip(const QString& text) { tray_->setToolTip(text); }

void StatusItem::setVisible(bool visible) {
    QUILLON_ASSERT_MAIN_THREAD();
    visible_ = visible;
    tray_->setVisible(visible);
}

void StatusItem::followPalette() {
    const bool dark = paletteIsDark();
    // Lightness going from 0.9 to 0.7 stays on the light side, so the icon is kept and nothing is
    // emitted.
    if (dark == darkPanel_) return;
    darkPanel_ = dark;
    tray_->setIcon(icon());
    emit darkPanelChanged(dark);
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees other objects' events too, hence the test of
    // watched.
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange)) {
        followPalette();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace app::ui
