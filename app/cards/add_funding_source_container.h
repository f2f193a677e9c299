#pragma once

#include <memory>

#include "app/ui/view_controller.h"

namespace app {

class CWCardMaskingAccessObject;
class CWAddFundingSourceContainerViewController;

// Told how an add-funding-card flow ended; the presenter closes the container.
class CWAddFundingSourceDelegate {
public:
    virtual ~CWAddFundingSourceDelegate() = default;
    // A funding card was stored.
    virtual void addFundingSourceDidFinish(CWAddFundingSourceContainerViewController& container) = 0;
    virtual void addFundingSourceDidCancel(CWAddFundingSourceContainerViewController& container) = 0;
};

// The add-funding-card flow (card number, expiry and CVC, then the billing address), as the
// safe-card list and the browser extension's add-funding-card window present it.
class CWAddFundingSourceContainerViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWAddFundingSourceContainerViewController(QObject* parent = nullptr);
    ~CWAddFundingSourceContainerViewController() override;

    void setDelegate(CWAddFundingSourceDelegate* delegate) { delegate_ = delegate; }
    CWAddFundingSourceDelegate* delegate() const { return delegate_; }
    void setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject);
    const std::shared_ptr<CWCardMaskingAccessObject>& cardMaskingAccessObject() const { return accessObject_; }

protected:
    QWidget* loadView() override;

private:
    CWAddFundingSourceDelegate* delegate_ = nullptr;
    std::shared_ptr<CWCardMaskingAccessObject> accessObject_;
};

}  // namespace app
