#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QCheckBox;
class QMessageBox;
class QWidget;

namespace app::ui {

// A modal alert in AppKit's shape over QMessageBox. Buttons are added in AppKit's order: the
// first is the default (Return) and answers firstButtonReturn, the second answers
// secondButtonReturn and so on; a button titled "Cancel" (or the second one, when no button is so
// titled) also answers Escape. The optional suppression check box's state is read after the alert
// closed. Main thread only.
class Alert {
public:
    enum Response : int {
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
    Style alertStyle = Style::warning;
    bool showsSuppressionButton = false;
    QString suppressionButtonTitle = QStringLiteral("Do not show this message again");

    void addButton(const QString& title) { buttons_.push_back(title); }
    const QStringList& buttonTitles() const { return buttons_; }

    bool suppressionButtonChecked() const { return suppressionChecked_; }
    void setSuppressionButtonChecked(bool checked) { suppressionChecked_ = checked; }

    // Runs the alert modally (through the runner when one is set) and gives the response.
    int runModal(QWidget* parent = nullptr);

    // Makes the message box runModal() would run, for tests and the gallery; the caller owns it.
    std::unique_ptr<QMessageBox> makeMessageBox(QWidget* parent = nullptr) const;
    // The response of a clicked button of a box made by makeMessageBox(); 0 for none.
    static int responseOf(const QMessageBox& box);

    // The process-wide runner; nullptr (the default) shows the message box.
    static void setRunner(Runner runner);

private:
    QStringList buttons_;
    bool suppressionChecked_ = false;
};

}  // namespace app::ui
