#include "app/dark_web/dark_web_hints.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/services/settings.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/pane_layout.h"
#include "app/ui/controls/popover.h"

namespace app::dark_web {

DarkWebHintsController::DarkWebHintsController(Settings& settings) : settings_(settings) {
    if (!settings_.darkWebBreachesHintsShown() || !settings_.darkWebDetailsHintShown()) popover_ = std::make_unique<CWPopover>();
}

DarkWebHintsController::~DarkWebHintsController() = default;

bool DarkWebHintsController::shouldShowBreachesHint() const { return !settings_.darkWebBreachesHintsShown(); }
void DarkWebHintsController::setShouldShowBreachesHint(bool show) { settings_.setDarkWebBreachesHintsShown(!show); }
bool DarkWebHintsController::shouldShowDetailsHint() const { return !settings_.darkWebDetailsHintShown(); }
void DarkWebHintsController::setShouldShowDetailsHint(bool show) { settings_.setDarkWebDetailsHintShown(!show); }

bool DarkWebHintsController::hintVisible() const { return popover_ && popover_->isVisible(); }

void DarkWebHintsController::showHint(CWPopoverView* content, QWidget* relativeTo) {
    if (popover_) popover_->present(content, relativeTo);
}

void DarkWebHintsController::closeHint() {
    if (popover_) popover_->close();
}

// ---- RemovalConfirmationViewController ----

RemovalConfirmationViewController::RemovalConfirmationViewController(QString title, QString message, QString removeTitle,
                                                                     QObject* parent)
    : ui::ViewController(parent), title_(std::move(title)), message_(std::move(message)), removeTitle_(std::move(removeTitle)) {}

QWidget* RemovalConfirmationViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("RemovalConfirmationViewController"));
    view->setAutoFillBackground(true);
    view->setFixedWidth(380);
    QVBoxLayout* layout = ui::makeSheetColumn(view);

    auto* title = new QLabel(title_, view);  // owned by the view
    title->setFont(boldCorvaneFontOfSize(16));
    title->setWordWrap(true);
    layout->addWidget(title);
    auto* message = new QLabel(message_, view);  // owned by the view
    message->setFont(corvaneFontOfSize(13));
    message->setWordWrap(true);
    message->setMinimumHeight(message->heightForWidth(324));
    layout->addWidget(message);
    layout->addSpacing(8);

    auto* buttons = new QHBoxLayout;  // owned by the layout
    buttons->addStretch(1);
    auto* cancel = new CWButton(std::make_unique<CWBevelButtonCell>(), view);  // owned by the view
    cancel->cellAs<CWBevelButtonCell>()->setStyle(1);
    cancel->setFont(mediumCorvaneFontOfSize(13));
    cancel->setTitle(tr("Cancel"));
    cancel->setAccessibleName(tr("Cancel"));
    cancel->setFixedSize(110, 34);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { dismiss(); });
    auto* remove = new CWButton(std::make_unique<CWBevelButtonCell>(), view);  // owned by the view
    remove->cellAs<CWBevelButtonCell>()->setStyle(2);
    remove->setFont(mediumCorvaneFontOfSize(13));
    remove->setTitle(removeTitle_);
    remove->setAccessibleName(removeTitle_);
    remove->setFixedSize(110, 34);
    remove->setObjectName(QStringLiteral("removeButton"));
    connect(remove, &QAbstractButton::clicked, this, [this] { removeButtonClicked(); });
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    layout->addLayout(buttons);
    setPrimaryButton(remove);
    setBackButton(cancel);
    return view;
}

void RemovalConfirmationViewController::removeButtonClicked() {
    dismiss();
    emit confirmed(this);
}

}  // namespace app::dark_web
