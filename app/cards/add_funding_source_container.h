#pragma once

#include <memory>

#include "app/cards/funding_source_steps.h"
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
// safe-card list and the browser extension's add-funding-card window present it. Each showing
// tells the delegate once at most: finished when the card was stored, cancelled when the user
// gave up; the next showing starts over at the card step. Main thread only.
class CWAddFundingSourceContainerViewController : public ui::ViewController, private CWAddFundingSourceTabViewControllerDelegate {
    Q_OBJECT

public:
    explicit CWAddFundingSourceContainerViewController(QObject* parent = nullptr);
    ~CWAddFundingSourceContainerViewController() override;

    void setDelegate(CWAddFundingSourceDelegate* delegate) { delegate_ = delegate; }
    CWAddFundingSourceDelegate* delegate() const { return delegate_; }
    // Passed on to the flow, which stores the card through its manager.
    void setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject);
    const std::shared_ptr<CWCardMaskingAccessObject>& cardMaskingAccessObject() const { return accessObject_; }

    // The embedded flow; made with the view.
    CWAddFundingSourceTabViewController* addFundingSourceController();

protected:
    QWidget* loadView() override;
    // The flow's steps appear and disappear with the container.
    QList<ui::ViewController*> embeddedChildren() const override { return {flow_}; }

private:
    void addFundingSourceViewControllerDidAddFundingSource(CWAddFundingSourceTabViewController& controller) override;
    void addFundingSourceViewControllerDidCancel(CWAddFundingSourceTabViewController& controller) override;

    CWAddFundingSourceDelegate* delegate_ = nullptr;
    std::shared_ptr<CWCardMaskingAccessObject> accessObject_;
    CWAddFundingSourceTabViewController* flow_ = nullptr;  // child
};

}  // namespace app
