// The funding-card flow driven with the keyboard alone: the card checks (16 digits passing the Luhn
// check, 3-digit CVC, valid through the end of the expiry month, month 0 refused), each failing
// field marked with its error and the user kept on the card step, a mistyped number marked as it
// is completed; Back keeps what was typed, a reopened flow starts
// over at the card step; the stored summary (last four digits, expiry, country) reported as the
// default source card and the full number stored nowhere; a flow without a card manager ends in
// the alert and stays open, as does one whose card database refuses the card (the alert says that
// it was not saved); finish and cancel reach the delegate once. The add-funding-card window
// opened by the main screen completes once: true when a card was stored, false on cancel or close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "app/cards/add_funding_source_container.h"
#include "app/cards/browser_extension_funding_source_window.h"
#include "app/cards/card_masking_manager.h"
#include "app/cards/card_value_transformers.h"
#include "app/database/web_domain_data_controller.h"
#include "app/services/rest/privacy_endpoint_communication.h"
#include "app/services/rest/stripe_endpoint_communication.h"
#include "app/shell/shell_access_objects.h"
#include "app/shell/screen_main.h"
#include "app/ui/alert.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/text_fields.h"
#include "app/ui/window_controller.h"
#include "platform/sqlite/sqlite.h"
#include "tests/app/support/primary_selection.h"
#include "tests/support/qt_wait.h"

using namespace app;
using testing_support::flushMainQueue;
using testing_support::waitFor;

namespace {

constexpr char kCardNumber[] = "4242424242424242";

// The expiry of a card as typed: MMYY, the slash comes by itself.
QString typedExpiry(const QDate& month) { return QString::asprintf("%02d%02d", month.month(), month.year() % 100); }

// The signed-in user's card manager over a card database in a temporary folder. Storing a funding
// card sends nothing, so the REST client points nowhere.
struct CardUser {
    CardUser() {
        databases->loadDatabases();
        manager->setDataController(databases);
    }
    QTemporaryDir folder;
    std::shared_ptr<CWWebDomainDataController> databases = CWWebDomainDataController::create(QStringLiteral("cards@example.com"), folder.path());
    std::shared_ptr<CWCardMaskingManager> manager = CWCardMaskingManager::create(CWWebServiceCommunication::create(
        std::make_shared<CWPrivacyEndpointCommunication>(), std::make_shared<CWStripeEndpointCommunication>()));
    std::shared_ptr<CWCardMaskingAccessObject> accessObject = CWCardMaskingAccessObject::create(manager);
};

struct RecordingFundingDelegate final : CWAddFundingSourceDelegate {
    void addFundingSourceDidFinish(CWAddFundingSourceContainerViewController&) override { ++finished; }
    void addFundingSourceDidCancel(CWAddFundingSourceContainerViewController&) override { ++cancelled; }
    int finished = 0;
    int cancelled = 0;
};

// The flow in a window of its own, as a presenter shows it.
class FundingFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        container = new CWAddFundingSourceContainerViewController;  // owned by the window controller
        container->setDelegate(&delegate);
        window.setContentViewController(container);
        flow = container->addFundingSourceController();
        card = flow->credentialsViewController();
        address = flow->billingAddressViewController();
        show();
    }
    void TearDown() override { ui::Alert::setRunner(nullptr); }

    void show() {
        window.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
        window.window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.window()));
    }
    // The step is in place, with the focus in its first field.
    ::testing::AssertionResult onStep(ui::ViewController* step) {
        if (!waitFor([&] {
                return step->isAppeared() && flow->selectedChild() == step && !flow->pane()->isProcessing() && !flow->isResizing() &&
                       QApplication::focusWidget() && step->view()->isAncestorOf(QApplication::focusWidget());
            })) {
            return ::testing::AssertionFailure() << "the flow shows " << flow->selectedIdentifier().toStdString();
        }
        return ::testing::AssertionSuccess();
    }
    static void type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    static void key(Qt::Key which) { QTest::keyClick(QApplication::focusWidget(), which); }
    // Fills the card step from its first field, Tab between fields.
    void typeCard(const QString& number, const QString& expiry, const QString& cvc, const QString& name = QStringLiteral("Ann Smith")) {
        type(number);
        key(Qt::Key_Tab);
        type(expiry);
        key(Qt::Key_Tab);
        type(cvc);
        key(Qt::Key_Tab);  // past the CVC's eye, which is no Tab stop
        type(name);
    }

    RecordingFundingDelegate delegate;
    ui::WindowController window;
    CWAddFundingSourceContainerViewController* container = nullptr;
    CWAddFundingSourceTabViewController* flow = nullptr;
    CWFundingSourceCredentialsController* card = nullptr;
    CWFundingSourceBillingAddressController* address = nullptr;
};

}  // namespace

TEST(FundingCardChecksTest, NumberCvcAndExpiry) {
    EXPECT_TRUE(fundingCardChecks::isValidNumber(QString::fromLatin1(kCardNumber)));
    for (const char* number : {"424242424242424", "42424242424242424", "4242424242424a42", "", "4242 4242 4242 4242"}) {
        EXPECT_FALSE(fundingCardChecks::isValidNumber(QString::fromLatin1(number))) << number;
    }
    // Sixteen digits are a card number only when they pass the Luhn check.
    const struct {
        const char* number;
        bool valid;
    } numbers[] = {
        {"4242424242424242", true},  {"5555555555554444", true},  {"4000056655665556", true}, {"6011111111111117", true},
        {"4111111111111111", true},  {"4242424242424241", false},  // last digit mistyped
        {"4242424242422442", false},                               // two digits swapped
        {"5555555555554440", false}, {"1234567890123456", false}, {"4111111111111112", false},
    };
    for (const auto& c : numbers) EXPECT_EQ(fundingCardChecks::isValidNumber(QString::fromLatin1(c.number)), c.valid) << c.number;
    // Digits of another script are not card digits.
    EXPECT_FALSE(fundingCardChecks::isValidNumber(QString(15, QLatin1Char('4')) + QChar(0x0664)));
    EXPECT_TRUE(fundingCardChecks::isValidCVC(QStringLiteral("123")));
    for (const char* cvc : {"12", "1234", "12a", ""}) EXPECT_FALSE(fundingCardChecks::isValidCVC(QString::fromLatin1(cvc))) << cvc;

    // A card is good through the last day of its month.
    const QDate today(2026, 12, 15);
    const struct {
        const char* text;
        bool valid;
    } expiries[] = {
        {"12/26", true},  {"01/27", true},  {"11/26", false}, {"12/25", false},
        {"00/27", false},  // month 0
        {"13/27", false},  {"1/27", false},  {"", false},
    };
    for (const auto& c : expiries) {
        EXPECT_EQ(fundingCardChecks::isUnexpired(CWExpirationDateFormatter::objectValueFor(QString::fromLatin1(c.text)), today), c.valid)
            << c.text;
    }
    EXPECT_TRUE(fundingCardChecks::isUnexpired(QDate(2026, 12, 1), QDate(2026, 12, 31)));
}

TEST_F(FundingFlowTest, InvalidFieldsAreMarkedWithTheirErrorAndKeepTheUserOnTheCardStep) {
    const QDate today = QDate::currentDate();
    const struct {
        const char* what;
        QString number, expiry, cvc;
        bool numberWrong, expiryWrong, cvcWrong;
    } cases[] = {
        {"a 15-digit number and a 4-digit CVC", QStringLiteral("378282246310005"), typedExpiry(today.addYears(2)), QStringLiteral("1234"),
         true, false, true},
        {"last month", QString::fromLatin1(kCardNumber), typedExpiry(today.addMonths(-1)), QStringLiteral("123"), false, true, false},
        {"month 0", QString::fromLatin1(kCardNumber), QStringLiteral("0030"), QStringLiteral("123"), false, true, false},
        {"nothing", QString(), QString(), QString(), true, true, true},
        {"this month", QString::fromLatin1(kCardNumber), typedExpiry(today), QStringLiteral("123"), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        card->clear();
        ASSERT_TRUE(onStep(card));
        card->cardNumberTextField()->setFocus();
        typeCard(c.number, c.expiry, c.cvc);
        key(Qt::Key_Return);
        const bool valid = !c.numberWrong && !c.expiryWrong && !c.cvcWrong;
        EXPECT_EQ(card->cardNumberTextField()->isAccentuated(), c.numberWrong);
        EXPECT_EQ(card->expirationDateTextField()->isAccentuated(), c.expiryWrong);
        EXPECT_EQ(card->cvcTextField()->isAccentuated(), c.cvcWrong);
        EXPECT_EQ(card->cardNumberError()->text().isEmpty(), !c.numberWrong);
        EXPECT_EQ(card->expirationDateError()->text().isEmpty(), !c.expiryWrong);
        EXPECT_EQ(card->cvcError()->text().isEmpty(), !c.cvcWrong);
        if (valid) {
            ASSERT_TRUE(onStep(address));
            key(Qt::Key_Escape);
        }
        EXPECT_TRUE(onStep(card));
    }
    // A whole number that fails the Luhn check is marked while it is typed, and Continue refuses it;
    // correcting the last digit takes the mark away.
    card->clear();
    card->cardNumberTextField()->setFocus();
    typeCard(QStringLiteral("4242424242424241"), typedExpiry(today.addYears(2)), QStringLiteral("123"));
    EXPECT_EQ(card->cardNumberError()->text(), CWFundingSourceCredentialsController::mistypedNumberText());
    EXPECT_TRUE(card->cardNumberTextField()->isAccentuated());
    key(Qt::Key_Return);
    EXPECT_TRUE(onStep(card));
    EXPECT_EQ(card->cardNumberError()->text(), CWFundingSourceCredentialsController::mistypedNumberText());
    card->cardNumberTextField()->setFocus();
    card->cardNumberTextField()->end(false);
    key(Qt::Key_Backspace);
    EXPECT_TRUE(card->cardNumberError()->text().isEmpty()) << "a partial number is not yet wrong";
    type(QStringLiteral("2"));
    EXPECT_TRUE(card->cardNumberError()->text().isEmpty());
    EXPECT_FALSE(card->cardNumberTextField()->isAccentuated());
    key(Qt::Key_Return);
    ASSERT_TRUE(onStep(address));
    key(Qt::Key_Escape);
    ASSERT_TRUE(onStep(card));

    // Typing into a marked field takes its error away.
    card->clear();
    card->cardNumberTextField()->setFocus();
    key(Qt::Key_Return);
    ASSERT_FALSE(card->cardNumberError()->text().isEmpty());
    card->cardNumberTextField()->setFocus();
    type(QStringLiteral("4"));
    EXPECT_TRUE(card->cardNumberError()->text().isEmpty());
    EXPECT_FALSE(card->cardNumberTextField()->isAccentuated());
    EXPECT_EQ(delegate.finished + delegate.cancelled, 0);
}

TEST_F(FundingFlowTest, EnteredWithKeysAloneTheCardIsKeptOnlyAsItsSummary) {
    CardUser user;
    container->setCardMaskingAccessObject(user.accessObject);
    std::vector<std::optional<CWSourceCardInformation>> reported;
    auto observation = user.accessObject->defaultSourceCard().observe([&](const auto&, const auto& now) { reported.push_back(now); });

    ASSERT_TRUE(onStep(card));
    ASSERT_EQ(QApplication::focusWidget(), card->cardNumberTextField());
    typeCard(QString::fromLatin1(kCardNumber), QStringLiteral("0739"), QStringLiteral("123"));
    EXPECT_EQ(card->cardNumberTextField()->text(), QStringLiteral("4242 4242 4242 4242"));
    EXPECT_EQ(card->expirationDateTextField()->text(), QStringLiteral("07/39"));
    EXPECT_EQ(card->cardNumber(), QString::fromLatin1(kCardNumber));
    key(Qt::Key_Return);

    ASSERT_TRUE(onStep(address));
    EXPECT_EQ(QApplication::focusWidget(), address->billingAddress1TextField());
    for (const char* value : {"1 Main St", "", "Berlin", "BE", "10115"}) {
        type(QString::fromLatin1(value));
        key(Qt::Key_Tab);
    }
    type(QStringLiteral("DE"));
    EXPECT_EQ(address->country(), QStringLiteral("DE"));
    key(Qt::Key_Return);

    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(delegate.cancelled, 0);
    const auto stored = user.databases->sourceCardInformation();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->lastFourDigits, QStringLiteral("4242"));
    EXPECT_EQ(stored->expiryMonth, 7);
    EXPECT_EQ(stored->expiryYear, 2039);
    EXPECT_EQ(stored->country, QStringLiteral("DE"));
    // The default source card reports the same card (the database reads an empty brand back as none).
    ASSERT_EQ(reported.size(), 1u);
    ASSERT_TRUE(reported.back());
    const CWSourceCardInformation& reportedCard = *reported.back();
    EXPECT_EQ(std::tuple(reportedCard.cardID, reportedCard.lastFourDigits, reportedCard.expiryMonth, reportedCard.expiryYear, reportedCard.country),
              std::tuple(stored->cardID, stored->lastFourDigits, stored->expiryMonth, stored->expiryYear, stored->country));
    EXPECT_EQ(user.accessObject->defaultSourceCard().get(), reported.back());

    // The number itself is written nowhere.
    QDirIterator files(user.folder.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(kCardNumber)) << file.fileName().toStdString();
    }

    // One outcome per showing: nothing more reaches the delegate.
    address->cancelButton()->click();
    EXPECT_EQ(delegate.finished + delegate.cancelled, 1);
}

TEST_F(FundingFlowTest, BackKeepsWhatWasTypedAndAReopenedFlowStartsOverAtTheCardStep) {
    ASSERT_TRUE(onStep(card));
    typeCard(QString::fromLatin1(kCardNumber), QStringLiteral("0739"), QStringLiteral("123"));
    key(Qt::Key_Return);
    ASSERT_TRUE(onStep(address));
    type(QStringLiteral("1 Main St"));

    key(Qt::Key_Escape);  // back
    ASSERT_TRUE(onStep(card));
    EXPECT_EQ(card->cardNumberTextField()->text(), QStringLiteral("4242 4242 4242 4242"));
    EXPECT_EQ(card->expirationDateTextField()->text(), QStringLiteral("07/39"));
    EXPECT_EQ(card->cvcTextField()->text(), QStringLiteral("123"));
    EXPECT_EQ(card->holderNameTextField()->text(), QStringLiteral("Ann Smith"));
    key(Qt::Key_Return);
    ASSERT_TRUE(onStep(address));
    EXPECT_EQ(address->billingAddress1(), QStringLiteral("1 Main St"));
    EXPECT_EQ(delegate.finished + delegate.cancelled, 0);

    window.close();
    ASSERT_TRUE(waitFor([&] { return !container->isAppeared(); }));
    show();
    ASSERT_TRUE(onStep(card));
    EXPECT_EQ(QApplication::focusWidget(), card->cardNumberTextField());
    for (CWTextField* field : {card->cardNumberTextField(), card->expirationDateTextField(), static_cast<CWTextField*>(card->cvcTextField()),
                               card->holderNameTextField(), address->billingAddress1TextField()}) {
        EXPECT_TRUE(field->text().isEmpty()) << field->accessibleName().toStdString();
    }
    EXPECT_TRUE(card->cardNumber().isEmpty());

    key(Qt::Key_Escape);  // cancel, once
    key(Qt::Key_Escape);
    EXPECT_EQ(delegate.cancelled, 1);
    EXPECT_EQ(delegate.finished, 0);
}

// What is selected of the card (its number, expiry and shown CVC) never reaches the X11
// selection, where every program of the session could read it.
TEST_F(FundingFlowTest, SelectingTheCardPutsNothingOnTheX11Selection) {
    if (!QGuiApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "the platform has no X11 selection";
    ASSERT_TRUE(onStep(card));
    typeCard(QStringLiteral("5555555555554444"), QStringLiteral("0739"), QStringLiteral("123"));
    card->cvcTextField()->setEchosBullets(true);
    for (QLineEdit* field : std::initializer_list<QLineEdit*>{card->cardNumberTextField(), card->expirationDateTextField(), card->cvcTextField()}) {
        SCOPED_TRACE(field->accessibleName().toStdString());
        ASSERT_FALSE(field->text().isEmpty());
        const std::optional<QString> selection = app_testing::selectionAfterSelectingAll(field);
        ASSERT_TRUE(selection.has_value());
        ASSERT_EQ(field->selectedText(), field->text());
        EXPECT_NE(*selection, field->text());
    }
}

TEST_F(FundingFlowTest, WithoutACardManagerTheAlertSaysWhyAndTheFlowStaysOpen) {
    QList<ui::Alert> alerts;
    bool disabledDuringAlert = false;
    ui::Alert::setRunner([&](ui::Alert& alert) {
        alerts << alert;
        disabledDuringAlert = !address->addButton()->isEnabled() && !address->billingAddress1TextField()->isEnabled();
        return int(ui::Alert::firstButtonReturn);
    });
    ASSERT_TRUE(onStep(card));
    typeCard(QString::fromLatin1(kCardNumber), QStringLiteral("0739"), QStringLiteral("123"));
    key(Qt::Key_Return);
    ASSERT_TRUE(onStep(address));
    key(Qt::Key_Return);

    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].alertStyle, ui::Alert::Style::critical);
    EXPECT_EQ(alerts[0].messageText, QStringLiteral("Can not add Funding Source"));
    EXPECT_EQ(alerts[0].informativeText, QStringLiteral("Please fill all required fields correctly"));
    EXPECT_TRUE(disabledDuringAlert);
    EXPECT_TRUE(address->controlsEnabled());
    EXPECT_TRUE(address->addButton()->isEnabled());
    EXPECT_EQ(flow->selectedChild(), address);
    EXPECT_EQ(delegate.finished + delegate.cancelled, 0);

    // Given a manager, the same card goes through.
    CardUser user;
    container->setCardMaskingAccessObject(user.accessObject);
    address->addButton()->click();
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_TRUE(user.accessObject->defaultSourceCard().get());
}

// A good card that the user's card database refuses to store is said to be not saved, not taken
// for a card mistyped, and the flow stays open on the address step.
TEST_F(FundingFlowTest, ACardTheDatabaseRefusesIsSaidToBeNotSaved) {
    CardUser user;
    container->setCardMaskingAccessObject(user.accessObject);
    {
        const QByteArray path = QFile::encodeName(user.databases->cardMaskingDatabaseConfiguration().path);
        auto raw = std::move(platform::sqlite::Database::open(path.toStdString()).value());
        ASSERT_TRUE(raw->exec("CREATE TRIGGER refuse BEFORE INSERT ON \"obj_CWSourceCardInformation\" "
                              "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    }
    QList<ui::Alert> alerts;
    ui::Alert::setRunner([&](ui::Alert& alert) {
        alerts << alert;
        return int(ui::Alert::firstButtonReturn);
    });
    ASSERT_TRUE(onStep(card));
    typeCard(QString::fromLatin1(kCardNumber), QStringLiteral("0739"), QStringLiteral("123"));
    key(Qt::Key_Return);
    ASSERT_TRUE(onStep(address));
    key(Qt::Key_Return);

    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].messageText, QStringLiteral("Can not add Funding Source"));
    EXPECT_EQ(alerts[0].informativeText, cardText::fundingCardNotSaved());
    EXPECT_FALSE(user.accessObject->defaultSourceCard().get());
    EXPECT_TRUE(address->addButton()->isEnabled());
    EXPECT_EQ(flow->selectedChild(), address);
    EXPECT_EQ(delegate.finished + delegate.cancelled, 0);
}

TEST(FundingSourceWindowTest, TheMainScreenWindowCompletesOnceTrueOnFinishFalseOnCancelOrClose) {
    CardUser user;
    int hidden = 0;
    CWMainViewController::Environment environment;
    environment.hideApplication = [&] { ++hidden; };
    CWMainViewController main(std::move(environment));

    // Nobody signed in: false at once, no window.
    std::vector<bool> results;
    main.addFundingSource([&](bool finished) { results.push_back(finished); });
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_EQ(main.fundingSourceWindowController(), nullptr);

    FeaturePaneUser signedIn;
    CWAccessObjectsContainer::Objects objects;
    objects.cardMasking = user.accessObject;
    signedIn.accessObjects = std::make_shared<CWAccessObjectsContainer>(objects);
    main.setFeaturePaneUser(signedIn);

    enum class End { finish, cancel, closeWindow };
    const struct {
        const char* what;
        End end;
        bool result;
    } cases[] = {{"cancel", End::cancel, false}, {"finish", End::finish, true}, {"window closed", End::closeWindow, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        results.clear();
        hidden = 0;
        main.addFundingSource([&](bool finished) { results.push_back(finished); });
        CWBrowserExtensionFundingSourceWindowController* window = main.fundingSourceWindowController();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        EXPECT_EQ(window->cardMaskingAccessObject(), user.accessObject);
        auto* flow = window->fundingSourceViewController()->addFundingSourceViewController()->addFundingSourceController();
        auto* card = flow->credentialsViewController();
        ASSERT_TRUE(waitFor([&] { return card->isAppeared() && QApplication::focusWidget() == card->cardNumberTextField(); }));

        switch (c.end) {
        case End::cancel:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        case End::finish:
            QTest::keyClicks(card->cardNumberTextField(), QString::fromLatin1(kCardNumber));
            QTest::keyClicks(card->expirationDateTextField(), QStringLiteral("0739"));
            QTest::keyClicks(card->cvcTextField(), QStringLiteral("123"));
            card->continueButton()->click();
            ASSERT_TRUE(waitFor([&] {
                return flow->billingAddressViewController()->isAppeared() && !flow->pane()->isProcessing() && !flow->isResizing();
            }));
            flow->billingAddressViewController()->addButton()->click();
            break;
        case End::closeWindow:
            window->window()->close();
            break;
        }
        ASSERT_TRUE(flushMainQueue());
        EXPECT_EQ(results, std::vector<bool>{c.result});
        EXPECT_FALSE(window->isWindowVisible());
        EXPECT_EQ(hidden, 1);
        EXPECT_EQ(main.fundingSourceWindowController(), window) << "the window is made once and kept";
    }
    EXPECT_TRUE(user.accessObject->defaultSourceCard().get());

    // Signing out while the window is open ends its flow.
    results.clear();
    main.addFundingSource([&](bool finished) { results.push_back(finished); });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.fundingSourceWindowController()->window()));
    main.setFeaturePaneUser({});
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_FALSE(main.fundingSourceWindowController()->isWindowVisible());
}
