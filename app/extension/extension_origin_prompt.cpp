#include "app/extension/extension_origin_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/utils/product_info.h"

namespace app {

ExtensionOriginPrompt::ExtensionOriginPrompt(const QString& origin, QWidget* parent)
    : QDialog(parent), origin_(origin) {
    setWindowTitle(CWProductInfo::productName());
    setModal(false);

    auto* question = new QLabel(questionText(origin), this);  // owned by this window
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    question->setTextInteractionFlags(Qt::TextSelectableByMouse);
    question->setMinimumWidth(360);
    question->setAccessibleName(tr("Question"));

    auto* detail = new QLabel(tr("Allow it only if you installed this extension yourself. The answer is remembered."), this);
    detail->setWordWrap(true);
    detail->setForegroundRole(QPalette::PlaceholderText);

    denyButton_ = new QPushButton(tr("Deny"), this);
    denyButton_->setAccessibleName(tr("Deny"));
    denyButton_->setAutoDefault(false);
    allowButton_ = new QPushButton(tr("Allow"), this);
    allowButton_->setAccessibleName(tr("Allow"));
    allowButton_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(denyButton_);
    buttons->addWidget(allowButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(question);
    layout->addWidget(detail);
    layout->addLayout(buttons);
    setTabOrder(denyButton_, allowButton_);

    connect(allowButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(denyButton_, &QPushButton::clicked, this, &QDialog::reject);
    // Escape and closing the window reject, as Deny does.
    connect(this, &QDialog::finished, this, [this](int result) { emit answered(result == QDialog::Accepted); });
}

QString ExtensionOriginPrompt::questionText(const QString& origin) {
    return tr("Allow the browser extension %1 to use your saved logins?").arg(origin);
}

void ExtensionOriginPrompt::present() {
    show();
    raise();
    activateWindow();
    allowButton_->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace app
