// The funding-card flow: the card step filled, with a mistyped number and with every error
// shown, the billing step, the alert of a card that could not be stored, and the add-funding-card
// window around the flow.
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/cards/add_funding_source_container.h"
#include "app/cards/browser_extension_funding_source_window.h"
#include "app/ui/alert.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/text_fields.h"
#include "tests/app/gallery/gallery.h"

namespace gallery {

namespace {

using namespace app;

constexpr auto kFundingSettle = std::chrono::milliseconds(400);

// Types text into a field as a user would, through its formatter.
void typeInto(QLineEdit* field, const QString& text) {
    field->setText(text);
    emit field->textEdited(text);
}

void fillCard(CWFundingSourceCredentialsController& card, const QString& number, const QString& expiry, const QString& cvc,
              const QString& name) {
    typeInto(card.cardNumberTextField(), number);
    typeInto(card.expirationDateTextField(), expiry);
    typeInto(card.cvcTextField(), cvc);
    typeInto(card.holderNameTextField(), name);
}

// A view controller's view shown, as its window or sheet shows it, in a holder the gallery grabs.
template <typename Controller>
std::unique_ptr<QWidget> holding(Controller* controller, std::unique_ptr<QWidget> holder) {
    auto* layout = new QVBoxLayout(holder.get());  // owned by the holder
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(controller->view());
    controller->beginAppearance(true);
    controller->endAppearance();
    return holder;
}

Factory flowState(std::function<void(CWAddFundingSourceTabViewController&)> adjust = {}) {
    return [=]() -> std::unique_ptr<QWidget> {
        auto holder = std::make_unique<QWidget>();
        auto* container = new CWAddFundingSourceContainerViewController(holder.get());  // a QObject child of the holder
        auto shown = holding(container, std::move(holder));
        if (adjust) adjust(*container->addFundingSourceController());
        return shown;
    };
}

}  // namespace

void addFundingCardScreens() {
    // The empty card step is the funding window's first picture (funding_card_window/card_step).
    add(QStringLiteral("funding_card"), QStringLiteral("card_filled"), flowState([](CWAddFundingSourceTabViewController& flow) {
            fillCard(*flow.credentialsViewController(), QStringLiteral("4242424242424242"), QStringLiteral("0739"), QStringLiteral("123"),
                     QStringLiteral("Ann Smith"));
        }),
        kFundingSettle);
    add(QStringLiteral("funding_card"), QStringLiteral("card_errors"), flowState([](CWAddFundingSourceTabViewController& flow) {
            fillCard(*flow.credentialsViewController(), QStringLiteral("378282246310005"), QStringLiteral("0120"), QStringLiteral("1234"),
                     QStringLiteral("Ann Smith"));
            flow.credentialsViewController()->validateFields();
        }),
        kFundingSettle);
    add(QStringLiteral("funding_card"), QStringLiteral("card_mistyped"), flowState([](CWAddFundingSourceTabViewController& flow) {
            fillCard(*flow.credentialsViewController(), QStringLiteral("4242424242424241"), QStringLiteral("0739"), QStringLiteral("123"),
                     QStringLiteral("Ann Smith"));
        }),
        kFundingSettle);
    add(QStringLiteral("funding_card"), QStringLiteral("card_missing"), flowState([](CWAddFundingSourceTabViewController& flow) {
            flow.credentialsViewController()->validateFields();
        }),
        kFundingSettle);
    add(QStringLiteral("funding_card"), QStringLiteral("billing_empty"), flowState([](CWAddFundingSourceTabViewController& flow) {
            flow.setTransitionOptions(0);
            flow.selectTabWithIdentifier(QString::fromLatin1(CWAddFundingSourceTabViewController::billingAddressTab));
        }),
        kFundingSettle);
    add(QStringLiteral("funding_card"), QStringLiteral("billing_adding"), flowState([](CWAddFundingSourceTabViewController& flow) {
            flow.setTransitionOptions(0);
            flow.selectTabWithIdentifier(QString::fromLatin1(CWAddFundingSourceTabViewController::billingAddressTab));
            CWFundingSourceBillingAddressController* address = flow.billingAddressViewController();
            typeInto(address->billingAddress1TextField(), QStringLiteral("1 Main Street"));
            typeInto(address->cityTextField(), QStringLiteral("Springfield"));
            typeInto(address->stateTextField(), QStringLiteral("IL"));
            typeInto(address->zipTextField(), QStringLiteral("62701"));
            typeInto(address->countryTextField(), QStringLiteral("US"));
            // What Add Card starts with: the step greyed for the wait, its button busy. The card
            // is stored at once, so the flow is never held here longer than the write.
            address->setControlsEnabled(false);
            address->addButton()->setBusy(true);
        }),
        kFundingSettle);
    add(QStringLiteral("funding_card"), QStringLiteral("failure_alert"), []() -> std::unique_ptr<QWidget> {
        ui::Alert alert;
        alert.alertStyle = ui::Alert::Style::critical;
        alert.messageText = CWAddFundingSourceTabViewController::failureMessage();
        alert.informativeText = CWAddFundingSourceTabViewController::missingFieldsText();
        alert.addButton(QStringLiteral("OK"));
        return alert.makePanel();
    });
    // The window the browser extension opens, as the program opens it, at its own size.
    addWindow(QStringLiteral("funding_card_window"), QStringLiteral("card_step"),
              []() -> std::unique_ptr<ui::WindowController> { return std::make_unique<CWBrowserExtensionFundingSourceWindowController>(); },
              kFundingSettle);
}

}  // namespace gallery
