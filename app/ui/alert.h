#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QWidget;

namespace app::ui {

class Alert;

// The window of an alert, drawn like the application's screens: its icon beside the message in
// the controls' fonts and text colours, the suppression box, and the buttons in the application's
// button look, the first (the default) rightmost and in the primary look. Keyboard: focus starts
// on the default button; Return presses the focused button, or the default one when focus is
// elsewhere (on the check box); Escape presses the escape button, or closes the alert unanswered
// where it cancels, and does nothing otherwise; Tab goes left to right. Window-modal over its parent window, application-modal without
// one. It draws its own edge, so it stands apart from a window or sheet behind it where no window
// manager frames it. Made by Alert::makePanel(). Main thread only.
class AlertPanel final : public QDialog {
    Q_OBJECT

public:
    // The buttons in the alert's order (the first is the default, rightmost on screen).
    const QList<QAbstractButton*>& buttons() const { return buttons_; }
    QAbstractButton* defaultButton() const { return buttons_.value(0); }
    // nullptr when Escape presses no button.
    QAbstractButton* escapeButton() const { return escapeButton_; }
    // nullptr unless the alert shows the suppression box.
    QCheckBox* suppressionButton() const { return suppressionButton_; }
    // The response of the pressed button; 0 while none was pressed.
    int response() const { return response_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The window under the alert made active while the alert is open (Qt asks for it when a
    // window that opened over it closes): the alert takes the keyboard back.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class Alert;
    AlertPanel(const Alert& alert, QWidget* parent);
    // Closes the panel as its cancel button would: the escape button's response, 0 without one.
    void answerCancel();

    QList<QAbstractButton*> buttons_;
    QAbstractButton* escapeButton_ = nullptr;
    int escapeResponse_ = 0;
    bool escapeCancels_ = false;
    QCheckBox* suppressionButton_ = nullptr;
    int response_ = 0;
};

// A modal alert in AppKit's shape. Buttons are added in AppKit's order: the first is the default
// (Return) and answers firstButtonReturn, the second answers secondButtonReturn and so on; a
// button titled "Cancel" (or the second one, when no button is so titled) also answers Escape,
// unless escapeButtonIndex names another.
// The optional suppression check box's state is read after the alert closed. Main thread only.
class Alert {
public:
    enum Response : int {
        // Closed without a button: by Escape where escapeCancels is set, or by closing the window.
        cancelled = 0,
        firstButtonReturn = 1000,
        secondButtonReturn = 1001,
        thirdButtonReturn = 1002,
    };
    enum class Style { informational, warning, critical };

    // Runs an alert and gives its response; tests replace it to answer without a dialog (the
    // runner may tick the suppression box through setSuppressionButtonChecked()).
    using Runner = std::function<int(Alert& alert)>;

    Alert() = default;

    QString messageText;
    QString informativeText;
    // Every style is drawn alike, with the icon beside the message.
    Style alertStyle = Style::warning;
    // The button Escape presses, by its place in the order added; none: the button titled
    // "Cancel", else the second one.
    std::optional<int> escapeButtonIndex;
    // Escape presses no button: it closes the alert and runModal() answers cancelled, for a
    // question about something the user asked for and may still take back.
    bool escapeCancels = false;
    bool showsSuppressionButton = false;
    QString suppressionButtonTitle = QStringLiteral("Do not show this message again");
    // The picture beside the message; the application's window icon when null.
    QIcon icon;
    // A question about the signed-in user's data: closeSessionAlerts() (at sign-out) closes it.
    bool closesAtSignOut = false;

    void addButton(const QString& title) { buttons_.push_back(title); }
    const QStringList& buttonTitles() const { return buttons_; }

    bool suppressionButtonChecked() const { return suppressionChecked_; }
    void setSuppressionButtonChecked(bool checked) { suppressionChecked_ = checked; }

    // Runs the alert modally (through the runner when one is set) and gives the response.
    int runModal(QWidget* parent = nullptr);

    // Makes the window runModal() would run, for tests and the gallery; the caller owns it.
    std::unique_ptr<AlertPanel> makePanel(QWidget* parent = nullptr) const;

    // The process-wide runner; nullptr (the default) shows the message box.
    static void setRunner(Runner runner);

    // Closes every open alert made with closesAtSignOut, answered as by its cancel (escape)
    // button, 0 when it has none: the question of an ended session is never answered with yes
    // after it. Main thread only.
    static void closeSessionAlerts();

private:
    QStringList buttons_;
    bool suppressionChecked_ = false;
};

}  // namespace app::ui
