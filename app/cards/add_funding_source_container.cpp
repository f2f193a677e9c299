/*
 * Wraps the card flow in a plain widget and relays its two endings to the delegate, with this
 * container as the sender. The access object may be set before or after the view loads; either way
 * the flow receives the latest one.
 */
#include "app/cards/add_funding_source_container.h"

#include <QVBoxLayout>

#include "app/cards/card_masking_manager.h"
#include "app/ui/controls/pane_layout.h"

namespace app {

CWAddFundingSourceContainerViewController::CWAddFundingSourceContainerViewController(QObject* parent)
    : ui::ViewController(parent) {}

CWAddFundingSourceContainerViewController::~CWAddFundingSourceContainerViewController() = default;

void CWAddFundingSourceContainerViewController::setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject) {
    // Setting the same object again, or null while none is set, leaves the flow untouched.
    if (accessObject == accessObject_) return;
    accessObject_ = std::move(accessObject);
    // Before the view loads there is no flow; loadView hands over the stored object then.
    if (flow_) flow_->setCardMaskingAccessObject(accessObject_);
}

CWAddFundingSourceTabViewController* CWAddFundingSourceContainerViewController::addFundingSourceController() {
    // Called for its side effect: loading the view is what sets flow_.
    view();
    return flow_;
}

QWidget* CWAddFundingSourceContainerViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("AddFundingSourceContainer"));
    view->setAutoFillBackground(true);
    QVBoxLayout* layout = ui::makeFittingLayout(view);
    flow_ = new CWAddFundingSourceTabViewController(this);  // owned by this controller
    flow_->setDelegate(this);
    flow_->setCardMaskingAccessObject(accessObject_);
    layout->addWidget(flow_->view());
    return view;
}

void CWAddFundingSourceContainerViewController::addFundingSourceViewControllerDidAddFundingSource(CWAddFundingSourceTabViewController&) {
    // Without a delegate the ending is dropped.
    if (delegate_) delegate_->addFundingSourceDidFinish(*this);
}

void CWAddFundingSourceContainerViewController::addFundingSourceViewControllerDidCancel(CWAddFundingSourceTabViewController&) {
    if (delegate_) delegate_->addFundingSourceDidCancel(*this);
}

}  // namespace app
