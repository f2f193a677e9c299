#include "app/cards/add_funding_source_container.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/cards/card_masking_manager.h"

namespace app {

CWAddFundingSourceContainerViewController::CWAddFundingSourceContainerViewController(QObject* parent)
    : ui::ViewController(parent) {}

CWAddFundingSourceContainerViewController::~CWAddFundingSourceContainerViewController() = default;

void CWAddFundingSourceContainerViewController::setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject) {
    accessObject_ = std::move(accessObject);
}

QWidget* CWAddFundingSourceContainerViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(new QLabel(QStringLiteral("Add a funding card")));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    layout->addWidget(cancel);
    setBackButton(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (delegate_) delegate_->addFundingSourceDidCancel(*this);
    });
    return view;
}

}  // namespace app
