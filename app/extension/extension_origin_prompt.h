#pragma once

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QString>

namespace app {

// The window that asks whether a browser extension outside the configured origins may connect:
// "Allow the browser extension ORIGIN to use your saved logins?" with Allow (the default button:
// Enter) and Deny (Escape, or closing the window). It is a window of its own, not modal, brought
// to the front when presented. Main thread only.
class ExtensionOriginPrompt final : public QDialog {
    Q_OBJECT

public:
    explicit ExtensionOriginPrompt(const QString& origin, QWidget* parent = nullptr);

    static QString questionText(const QString& origin);

    const QString& origin() const { return origin_; }
    QPushButton* allowButton() const { return allowButton_; }
    QPushButton* denyButton() const { return denyButton_; }

    // Shows the window in front of the others, with the keyboard focus on Allow.
    void present();

signals:
    // Once, when the user chose.
    void answered(bool allowed);

private:
    const QString origin_;
    QPointer<QPushButton> allowButton_;
    QPointer<QPushButton> denyButton_;
};

}  // namespace app
