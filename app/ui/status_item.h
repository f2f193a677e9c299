#pragma once

#include <QIcon>
#include <QObject>
#include <QMenu>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;

namespace app::ui {

// The status item: a tray icon with a menu. It shows the icon drawn for the panel it sits on:
// the dark variant on light panels and the light variant on dark ones, where the panel counts as
// dark when the application palette's window colour has a lightness below 0.5; it follows
// palette and theme changes. Without a tray host (no StatusNotifierItem watcher, as on a headless
// machine) the item keeps its state and simply shows nothing. Main thread only.
class StatusItem : public QObject {
    Q_OBJECT

public:
    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    // iconForLightPanel is drawn dark, iconForDarkPanel light.
    void setIcons(const QIcon& iconForLightPanel, const QIcon& iconForDarkPanel);
    // The icon in use now.
    QIcon icon() const;
    bool darkPanel() const { return darkPanel_; }

    // The menu shown on click; not owned (nullptr: none).
    void setMenu(QMenu* menu);
    QMenu* menu() const { return menu_; }

    void setToolTip(const QString& text);
    void setVisible(bool visible);
    bool isVisible() const { return visible_; }

    // The tray icon, for tests.
    QSystemTrayIcon* trayIcon() const { return tray_; }

signals:
    void menuWillOpen();
    void menuDidClose();
    // The icon itself was clicked (not through the menu).
    void clicked();
    void darkPanelChanged(bool dark);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followPalette();

    QSystemTrayIcon* tray_;  // child
    QPointer<QMenu> menu_;
    QIcon forLight_;
    QIcon forDark_;
    bool darkPanel_ = false;
    bool visible_ = false;
};

}  // namespace app::ui
