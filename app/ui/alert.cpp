#include "app/ui/alert.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include "platform/dispatch/thread_check.h"

namespace app::ui {

namespace {

constexpr const char* kResponseProperty = "app.ui.alertResponse";

Alert::Runner& runner() {
    static Alert::Runner instance;
    return instance;
}

}  // namespace

void Alert::setRunner(Runner replacement) { runner() = std::move(replacement); }

std::unique_ptr<QMessageBox> Alert::makeMessageBox(QWidget* parent) const {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setText(messageText);
    box->setInformativeText(informativeText);
    switch (alertStyle) {
    case Style::informational:
        box->setIcon(QMessageBox::Information);
        break;
    case Style::warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case Style::critical:
        box->setIcon(QMessageBox::Critical);
        break;
    }
    const QStringList titles = buttons_.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons_;
    const int cancelIndex = [&] {
        const int cancel = titles.indexOf(QStringLiteral("Cancel"));
        if (cancel >= 0) return cancel;
        return titles.size() > 1 ? 1 : -1;
    }();
    for (int i = 0; i < titles.size(); ++i) {
        // Roles put the first button where the platform puts its accept button and the others
        // before it, as AppKit lays the first button out rightmost.
        const auto role = i == 0 ? QMessageBox::AcceptRole : (i == cancelIndex ? QMessageBox::RejectRole : QMessageBox::ActionRole);
        QPushButton* button = box->addButton(titles[i], role);  // owned by the box
        button->setProperty(kResponseProperty, firstButtonReturn + i);
        if (i == 0) box->setDefaultButton(button);
        if (i == cancelIndex) box->setEscapeButton(button);
    }
    if (showsSuppressionButton) {
        auto* check = new QCheckBox(suppressionButtonTitle);  // owned by the box
        check->setChecked(suppressionChecked_);
        box->setCheckBox(check);
    }
    return box;
}

int Alert::responseOf(const QMessageBox& box) {
    const QAbstractButton* clicked = box.clickedButton();
    return clicked ? clicked->property(kResponseProperty).toInt() : 0;
}

int Alert::runModal(QWidget* parent) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (runner()) return runner()(*this);
    std::unique_ptr<QMessageBox> box = makeMessageBox(parent);
    box->exec();
    if (QCheckBox* check = box->checkBox()) suppressionChecked_ = check->isChecked();
    return responseOf(*box);
}

}  // namespace app::ui
