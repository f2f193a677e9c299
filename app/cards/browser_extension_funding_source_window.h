#pragma once

#include <QPointer>

#include <functional>
#include <memory>

#include "app/cards/add_funding_source_container.h"
#include "app/ui/view_controller.h"
#include "app/ui/window_controller.h"

namespace app {

class CWCardMaskingAccessObject;

// The content of the add-funding-card window that the browser extension's requests open: the
// add-funding-card flow, whose delegate it is. Its completion hears once how the flow ended:
// true when a funding card was stored, false when the user cancelled. Main thread only.
class CWBrowserExtensionFundingSourceViewController final : public ui::ViewController, public CWAddFundingSourceDelegate {
    Q_OBJECT

public:
    using Completion = std::function<void(bool finished)>;

    explicit CWBrowserExtensionFundingSourceViewController(QObject* parent = nullptr);
    ~CWBrowserExtensionFundingSourceViewController() override;

    // A completion still waiting when another is set hears false first: its flow was taken over.
    void setCompletion(Completion completion);
    bool hasCompletion() const { return bool(completion_); }
    // Ends the flow as cancelled (the window was closed); nothing when no completion waits.
    void cancelFlow();

    // Kept by the flow, not here.
    void setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject);
    std::shared_ptr<CWCardMaskingAccessObject> cardMaskingAccessObject();
    CWAddFundingSourceContainerViewController* addFundingSourceViewController();

    // CWAddFundingSourceDelegate.
    void addFundingSourceDidFinish(CWAddFundingSourceContainerViewController& container) override;
    void addFundingSourceDidCancel(CWAddFundingSourceContainerViewController& container) override;

protected:
    QWidget* loadView() override;
    QList<ui::ViewController*> embeddedChildren() const override { return {container_}; }

private:
    void complete(bool finished);

    Completion completion_;
    CWAddFundingSourceContainerViewController* container_ = nullptr;  // child
};

// The add-funding-card window: a small window of its own around the flow. Closing it while the
// flow runs counts as cancelling. Main thread only.
class CWBrowserExtensionFundingSourceWindowController final : public ui::WindowController {
    Q_OBJECT

public:
    explicit CWBrowserExtensionFundingSourceWindowController(QObject* parent = nullptr);
    ~CWBrowserExtensionFundingSourceWindowController() override;

    CWBrowserExtensionFundingSourceViewController* fundingSourceViewController() const;
    void setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject);
    std::shared_ptr<CWCardMaskingAccessObject> cardMaskingAccessObject() const;
    void setCompletion(CWBrowserExtensionFundingSourceViewController::Completion completion);
    // Puts the window in the middle of the screen it is on.
    void center();

protected:
    QWidget* makeWindow() override;
    void windowWillClose() override;
};

}  // namespace app
