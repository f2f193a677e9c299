// The masked-cards pane against the stand-in services: the list's sorting and filtering, its
// reload on a new card and its intro, opening a card by id; the new-card flow through the
// add-funding-card flow, the form's totals and checks, a failed payment; the details page with
// its CVC, copy and deletion (refused and accepted); and one whole road from a new card to its
// deletion driven by the keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QAbstractButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#ifdef QUILLON_HAVE_XCB
#include <QDrag>
#include <QMouseEvent>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cards/add_funding_source_container.h"
#include "app/cards/card_masking_details.h"
#include "app/cards/card_masking_list.h"
#include "app/cards/card_masking_manager.h"
#include "app/cards/card_masking_tab.h"
#include "app/cards/card_picture.h"
#include "app/cards/card_value_transformers.h"
#include "app/cards/safe_card_form.h"
#include "app/services/failure_texts.h"
#include "app/services/rest/privacy_endpoint_communication.h"
#include "app/services/rest/stripe_endpoint_communication.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/hover_views.h"
#include "app/ui/controls/sort_settings.h"
#include "app/ui/controls/sorting_menus.h"
#include "app/ui/controls/text_fields.h"
#include "app/ui/list_pane.h"
#include "app/database/web_domain_data_controller.h"
#include "app/shell/application_menu.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "app/ui/storyboard.h"
#include "app/ui/window_controller.h"
#include "tests/app/support/clipped_text.h"
#include "tests/app/support/contrast.h"
#include "tests/app/services/rest/rest_test_support.h"
#include "tests/app/support/primary_selection.h"
#include "tests/app/support/signed_in_api.h"
#include "tests/support/api_base_url.h"
#include "tests/support/fault_transport.h"
#include "tests/support/late_answer_transport.h"
#include "tests/support/overtaken_change_transport.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_server.h"
#include "tests/support/short_timeout_transport.h"

using namespace app;
using testing_support::waitFor;

namespace {

CWSafeCardInfo entry(const char* id, const char* domain, std::uint64_t balance, bool closed) {
    return CWSafeCardInfo{QString::fromLatin1(id), QStringLiteral("1234"), QString::fromLatin1(domain), balance, closed};
}

// An address on loopback where nothing listens: a port that was free a moment ago.
QUrl cardsUnreachableBaseUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

QStringList domains(const std::vector<CWSafeCardInfo>& cards) {
    QStringList list;
    for (const CWSafeCardInfo& card : cards) list << card.domain.value_or(QString());
    return list;
}

// The texts of the labels a person sees in root's window.
QStringList shownCardTexts(QWidget* root) {
    QStringList shown;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root->window()) && !label->text().isEmpty()) shown << label->text();
    }
    return shown;
}

// Hands every request on, and notes each one's method and path in order: how many creations and
// deletions were sent, and what was read between them.
class CardRequestLog final : public platform::HttpTransport {
public:
    explicit CardRequestLog(std::shared_ptr<platform::HttpTransport> inner) : inner_(std::move(inner)) {}
    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        {
            std::lock_guard lock(mutex_);
            sent_ << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.path();
        }
        return inner_->send(request, std::move(completion), std::move(queue));
    }
    void shutdown() override { inner_->shutdown(); }
    QStringList sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // The requests with this method whose path ends so.
    int count(const QString& method, const QString& pathEnd) const {
        const QStringList all = sent();
        return int(std::count_if(all.begin(), all.end(), [&](const QString& request) {
            return request.startsWith(method + QLatin1Char(' ')) && request.endsWith(pathEnd);
        }));
    }

private:
    std::shared_ptr<platform::HttpTransport> inner_;
    mutable std::mutex mutex_;
    QStringList sent_;
};

// Hands every request on, but sends the ones `picks` chooses to another address (its host and
// port): one where nothing listens, or a loopback server that answers them itself.
class SentElsewhere final : public platform::HttpTransport {
public:
    using Picks = std::function<bool(const platform::HttpRequest&)>;
    SentElsewhere(std::shared_ptr<platform::HttpTransport> inner, QUrl elsewhere, Picks picks)
        : inner_(std::move(inner)), elsewhere_(std::move(elsewhere)), picks_(std::move(picks)) {}
    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        if (!picks_(request)) return inner_->send(request, std::move(completion), std::move(queue));
        platform::HttpRequest elsewhere = request;
        elsewhere.url.setScheme(elsewhere_.scheme());
        elsewhere.url.setHost(elsewhere_.host());
        elsewhere.url.setPort(elsewhere_.port());
        return inner_->send(elsewhere, std::move(completion), std::move(queue));
    }
    void shutdown() override { inner_->shutdown(); }

private:
    std::shared_ptr<platform::HttpTransport> inner_;
    QUrl elsewhere_;
    Picks picks_;
};

bool isDeletion(const platform::HttpRequest& request) { return request.method == "DELETE"; }

// Answers of a success to the cards' list that are no list of the cards: a portal's page, an
// answer cut short, and other shapes.
struct UnreadableList {
    const char* name;
    QByteArray body;
    QByteArray contentType;
};
const UnreadableList kUnreadableLists[] = {
    {"a portal's page", "<html><body><h1>Sign in to the guest network</h1></body></html>", "text/html"},
    {"text that is no JSON", "{not-json", "application/json"},
    {"an answer cut short", R"({"status":"ok","cards":[{"id":"c1","last_four":"4444","dom)", "application/json"},
    {"no list of cards", R"({"status":"ok"})", "application/json"},
    {"an array", "[]", "application/json"},
    {"a card that cannot be read", R"({"status":"ok","cards":[{"id":"c9","available_balance":100}]})", "application/json"},
};

// A loopback server that answers every request with one of the answers above, and the switch
// that sends the cards' list reads to it.
struct ListAnsweredWithAPage {
    explicit ListAnsweredWithAPage(const UnreadableList& answer) { server.answerAll({200, answer.body, answer.contentType}); }
    std::shared_ptr<platform::HttpTransport> over(std::shared_ptr<platform::HttpTransport> inner) {
        return std::make_shared<SentElsewhere>(std::move(inner), QUrl(QString::fromLatin1(server.baseUrl())),
                                               [on = on](const platform::HttpRequest& request) {
                                                   return on->load() && request.method == "GET" &&
                                                          request.url.path().endsWith(QLatin1String("/cardmask/cards"));
                                               });
    }
    rest_testing::RecordingServer server;
    std::shared_ptr<std::atomic<bool>> on = std::make_shared<std::atomic<bool>>(true);
};

// The add-funding-card flow as the list sees it: the test ends it through its delegate.
class FundingFlowStub final : public CWAddFundingSourceContainerViewController {
protected:
    QWidget* loadView() override { return new QWidget; }
};

class CardScreensTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { api = new api_testing::SignedInApi; }
    static void TearDownTestSuite() {
        delete api;
        api = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(api->isRunning()) << api->standin.errorString().toStdString();
        sort_settings::write(QString::fromLatin1(CWCardMaskingListViewController::sortIdentifier), {});
        static int users = 0;
        email = "cards" + std::to_string(++users) + "@example.com";
        manager = CWCardMaskingManager::create(api->signedInClient(email));
        ASSERT_TRUE(manager);
        access = CWCardMaskingAccessObject::create(manager);
    }

    // The pane in a window of its own, over the user's cards.
    void showPane() {
        pane = std::make_unique<CWCardMaskingTabViewController>();
        pane->setCardMaskingAccessObject(access);
        pane->view()->resize(760, 560);
        pane->view()->show();
        pane->beginAppearance(true);
        pane->endAppearance();
    }
    // The user's manager (and access object) now sends through transport.
    // Sends every request through a transport that holds the answer of the card's first read.
    std::shared_ptr<testing_support::LateAnswerTransport> holdCardRead(const QString& cardID) {
        const QString path = QStringLiteral("/cardmask/cards/") + cardID;
        auto late = std::make_shared<testing_support::LateAnswerTransport>(
            platform::HttpTransport::shared(), [path](const platform::HttpRequest& request) { return request.url.path().endsWith(path); });
        sendThrough(late);
        return late;
    }
    void sendThrough(std::shared_ptr<platform::HttpTransport> transport) {
        auto client = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(std::move(transport)),
                                                        std::make_shared<CWStripeEndpointCommunication>());
        client->setAccessTokenProvider(manager->communication()->accessTokenProvider());
        manager = CWCardMaskingManager::create(client);
        access = CWCardMaskingAccessObject::create(manager);
    }
    // A new card of the user's, opened by keyboard from the list, with its CVC shown.
    void openACardWithItsCVCShown(std::optional<CWSafeCard>& made) {
        made = createCard(QStringLiteral("shop.example"), 2000);
        ASSERT_TRUE(made && made->number && made->cvcNumber);
        showPane();
        ASSERT_TRUE(waitFor([&] { return list().cardsLoaded() && tiles().size() == 1; }, std::chrono::seconds(120)));
        focusTile(0);
        QTest::keyClick(list().cardsView(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return details().creditCard() && details().transactions(); }, std::chrono::seconds(120)));
        QTest::keyClick(details().cvcButton(), Qt::Key_Space);
        ASSERT_EQ(details().cvcTextField()->text(), *made->cvcNumber);
    }
    CWCardMaskingListViewController& list() { return *pane->listViewController(); }
    // Shows the pane once its cards are read, opens the new-card form and types the shop and $5
    // into it, as the user does: the form, or null when it did not come.
    QPointer<CWSafeCardFormViewController> typedNewCardForm(const QString& shop) {
        showPane();
        if (!waitFor([&] { return list().cardsLoaded(); }, std::chrono::seconds(120))) return nullptr;
        list().showNewSafeCardView();
        QPointer<CWSafeCardFormViewController> form = sheet<CWSafeCardFormViewController>();
        if (!form) return nullptr;
        QTest::keyClicks(form->domainTextField(), shop);
        QTest::keyClicks(form->valueTextField(), QStringLiteral("5"));
        return form;
    }
    CWCardMaskingDetailsViewController& details() { return *pane->detailsViewController(); }

    std::optional<CWSafeCard> createCard(const QString& domain, std::uint64_t cents) {
        std::optional<std::optional<CWSafeCard>> made;
        manager->createSafeCard(domain, cents, [&](std::optional<CWSafeCard> card, std::optional<platform::Error>) { made = card; });
        EXPECT_TRUE(waitFor([&] { return made.has_value(); }, std::chrono::seconds(120)));
        return made.value_or(std::nullopt);
    }
    void closeCard(const QString& id) {
        bool done = false;
        manager->deleteSafeCard(id, [&](CWJsonDictionary, std::optional<platform::Error> error) {
            EXPECT_FALSE(error);
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; }, std::chrono::seconds(120)));
    }
    QStringList tiles() {
        QStringList shown;
        const QAbstractItemModel* rows = list().cardsView()->model();
        for (int row = 0; row < rows->rowCount(); ++row) shown << rows->index(row, 0).data(CardRole::domain).toString();
        return shown;
    }
    QModelIndex tile(int row) { return list().cardsView()->model()->index(row, 0); }
    // The keyboard on the list, at that tile.
    void focusTile(int row) {
        list().cardsView()->setFocus();
        list().cardsView()->setCurrentIndex(tile(row));
    }
    template <typename T>
    T* sheet() {
        return qobject_cast<T*>(list().presentedSheet());
    }

    static api_testing::SignedInApi* api;
    std::string email;
    std::shared_ptr<CWCardMaskingManager> manager;
    std::shared_ptr<CWCardMaskingAccessObject> access;
    std::unique_ptr<CWCardMaskingTabViewController> pane;
};

api_testing::SignedInApi* CardScreensTest::api = nullptr;

}  // namespace

TEST(CardMaskingSort, SortsByNameFundsOrServiceOrderWithClosedCardsAsEmpty) {
    const std::vector<CWSafeCardInfo> answer = {entry("1", "b.example", 500, false), entry("2", "a.example", 100, false),
                                                entry("3", "c.example", 9000, true), entry("4", "d.example", 100, false)};
    struct Row {
        int sortType;
        bool ascending;
        QStringList order;
    } rows[] = {
        {cardMaskingSortByName, true, {"a.example", "b.example", "c.example", "d.example"}},
        {cardMaskingSortByName, false, {"d.example", "c.example", "b.example", "a.example"}},
        // The closed card holds 9000 but counts as 0; equal funds keep the service's order.
        {cardMaskingSortByFunds, true, {"c.example", "a.example", "d.example", "b.example"}},
        {cardMaskingSortByFunds, false, {"b.example", "a.example", "d.example", "c.example"}},
        {cardMaskingSortByLastUsed, true, {"b.example", "a.example", "c.example", "d.example"}},
        {cardMaskingSortByLastUsed, false, {"b.example", "a.example", "c.example", "d.example"}},
        {7, true, {"b.example", "a.example", "c.example", "d.example"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.sortType) + (row.ascending ? " ascending" : " descending"));
        EXPECT_EQ(domains(sortedSafeCards(answer, row.sortType, row.ascending)), row.order);
    }
    // By name, letter case aside: names equal but for case keep the service's order.
    const std::vector<CWSafeCardInfo> mixed = {entry("1", "banana.example", 0, false), entry("2", "Cherry.example", 0, false),
                                               entry("3", "apple.example", 0, false), entry("4", "Apple.example", 0, false)};
    EXPECT_EQ(domains(sortedSafeCards(mixed, cardMaskingSortByName, true)),
              QStringList({"apple.example", "Apple.example", "banana.example", "Cherry.example"}));
    EXPECT_EQ(domains(sortedSafeCards(mixed, cardMaskingSortByName, false)),
              QStringList({"Cherry.example", "banana.example", "apple.example", "Apple.example"}));
}

// The lines on a card's picture (its number, expiry and shop) read at 4.5:1 or more on the card,
// open or closed, in both looks, at the smallest and the largest size the details page gives it:
// each line's strongest pixel against the card's fill.
TEST(SafeCardPicture, ItsLinesReadOnTheCardInEveryColourAndLook) {
    const QStringList lines{QStringLiteral("4906 7929 5452 1855"), QStringLiteral("Expires 12/29"), QStringLiteral("shop.example")};
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        for (const bool closed : {false, true}) {
            for (const QSize size : {QSize(180, 108), QSize(CWSafeCardPicture::kLinesWidth, 180)}) {
                SCOPED_TRACE(std::string(look == Appearance::dark ? "dark" : "light") + (closed ? ", closed, " : ", open, ") +
                             std::to_string(size.width()));
                CWSafeCardPicture picture;
                picture.setPalette(standardPalette(look));
                picture.setClosed(closed);
                picture.resize(size);
                // One line at a time in its place (the others left empty), measured over the
                // card away from its rounded edges.
                for (int i = 0; i < lines.size(); ++i) {
                    QStringList one(lines.size(), QString());
                    one[i] = lines[i];
                    picture.setLines(one);
                    const QImage drawn = picture.grab().toImage();
                    const QColor fill = drawn.pixelColor(drawn.width() / 2, 6);
                    ASSERT_EQ(fill.rgb(), picture.fillColor().rgb());
                    double best = 1.0;
                    for (int y = 6; y < drawn.height() - 6; ++y) {
                        for (int x = 6; x < drawn.width() - 6; ++x) best = std::max(best, testing_support::contrastRatio(drawn.pixelColor(x, y), fill));
                    }
                    EXPECT_GE(best, 4.5) << lines[i].toStdString();
                }
            }
        }
    }
}

TEST(SafeCardAmount, ReadsTypedAmountsInExactCentsAndAddsTheFee) {
    struct Row {
        const char* text;
        std::optional<std::uint64_t> cents;
    } rows[] = {{"0.53", 53}, {"1.05", 105}, {"20.53", 2053}, {"12.5", 1250}, {".5", 50}, {"50", 5000}, {"7.", 700},
                {"1,5", 150}, {"", std::nullopt}, {".", std::nullopt}, {"1.234", std::nullopt}, {"1.234,5", std::nullopt}, {"-1", std::nullopt},
                {"1234567890123", std::nullopt}};
    for (const Row& row : rows) EXPECT_EQ(safeCardAmount::centsFromText(QString::fromLatin1(row.text)), row.cents) << row.text;
    // $2 flat, plus 1 % above $100 (to the nearest cent).
    const std::pair<std::uint64_t, std::uint64_t> totals[] = {{5000, 5200}, {10000, 10200}, {10001, 10301}, {20000, 20400}, {1000, 1200}, {12345, 12668}};
    for (auto [cents, total] : totals) EXPECT_EQ(safeCardAmount::totalWithFee(cents), total) << cents;
    // Shown always with two decimals.
    const std::pair<std::uint64_t, const char*> shown[] = {{1212, "$12.12"}, {2540, "$25.40"}, {5000, "$50.00"}, {5, "$0.05"}, {100, "$1.00"}};
    for (auto [cents, text] : shown) EXPECT_EQ(safeCardAmount::dollars(cents), QString::fromLatin1(text)) << cents;
}

namespace {

// The total line as a person reads it: nothing while it is hidden or empty.
QString shownTotal(const CWSafeCardFormViewController& form) {
    const QLabel* total = form.totalFeeLabel();
    return total->isVisible() ? total->text() : QString();
}

}  // namespace

// The total shows only under a typed amount: an empty field (its placeholder shows "50") or a text
// that is no amount has none, not the fee alone.
TEST(SafeCardForm, ShowsTheTotalAndRefusesAnAmountBelowOneDollarAndAnEmptyDomain) {
    CWSafeCardFormViewController form;
    form.view()->show();
    struct Row {
        const char* amount;
        const char* total;
        const char* button;
    } rows[] = {{"50", "Total with fee: $52.00", "Create $50.00 Safe Card"},
                {"100", "Total with fee: $102.00", "Create $100.00 Safe Card"},
                {"200", "Total with fee: $204.00", "Create $200.00 Safe Card"},
                {"12.5", "Total with fee: $14.50", "Create $12.50 Safe Card"},
                {"25.4", "Total with fee: $27.40", "Create $25.40 Safe Card"},
                {"7.", "Total with fee: $9.00", "Create $7.00 Safe Card"},
                {"150", "Total with fee: $153.50", "Create $150.00 Safe Card"},
                {"0.05", "Total with fee: $2.05", "Create $0.05 Safe Card"},
                {"", "", "Create Safe Card"},
                {"12x", "", "Create Safe Card"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.amount);
        form.valueTextField()->clear();
        QTest::keyClicks(form.valueTextField(), QString::fromLatin1(row.amount));
        EXPECT_EQ(shownTotal(form), QString::fromLatin1(row.total));
        EXPECT_EQ(form.createButton()->text(), QString::fromLatin1(row.button));
    }
    // A letter stays where it was typed, and the field says that this is no amount.
    form.valueTextField()->clear();
    QTest::keyClicks(form.valueTextField(), QStringLiteral("0.5x9"));
    EXPECT_EQ(form.valueTextField()->text(), QStringLiteral("0.5x9"));
    EXPECT_TRUE(form.valueTextField()->isAccentuated());
    EXPECT_TRUE(form.amountErrorLabel()->isVisible());
    EXPECT_EQ(form.amountErrorLabel()->text(), CWSafeCardFormViewController::unreadableAmountText());
    EXPECT_EQ(form.createButton()->text(), QStringLiteral("Create Safe Card"));

    form.valueTextField()->setText(QStringLiteral("0.5"));
    QTest::keyClick(form.valueTextField(), Qt::Key_Return);  // Enter creates: refused, both marked
    EXPECT_TRUE(form.valueTextField()->isAccentuated());
    EXPECT_TRUE(form.domainTextField()->isAccentuated());
    EXPECT_TRUE(form.amountErrorLabel()->isVisible());
    EXPECT_TRUE(form.domainErrorLabel()->isVisible());
    EXPECT_TRUE(form.controlsEnabled()) << "nothing was sent";
    // Typing in a field clears its own mark only.
    QTest::keyClicks(form.domainTextField(), QStringLiteral("shop.example"));
    EXPECT_FALSE(form.domainTextField()->isAccentuated());
    EXPECT_FALSE(form.domainErrorLabel()->isVisible());
    EXPECT_TRUE(form.valueTextField()->isAccentuated());
    EXPECT_FALSE(form.validateFields());
    form.valueTextField()->setText(QStringLiteral("1"));
    EXPECT_TRUE(form.validateFields());
}

// The amount is the one typed, in every locale: the field has no grouping, so a point and the
// locale's decimal mark both mark the decimals; a text with two marks stays in the field, marked
// with a line that says how to type it, and the button and the total name no amount.
TEST(SafeCardForm, TakesTheAmountAsTypedWithAPointOrTheLocalesDecimalMark) {
    const QLocale previous;
    struct Row {
        const char* typed;
        std::optional<std::uint64_t> cents;  // none: refused
        const char* button;
        const char* total;
    } rows[] = {
        {"12.50", 1250, "Create $12.50 Safe Card", "Total with fee: $14.50"},
        {"12,50", 1250, "Create $12.50 Safe Card", "Total with fee: $14.50"},
        {"1234.5", 123450, "Create $1234.50 Safe Card", "Total with fee: $1248.85"},
        {"1.234,5", std::nullopt, "Create Safe Card", ""},
    };
    for (const QLocale& locale : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::French, QLocale::France),
                                  QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        CWSafeCardFormViewController form;
        form.view()->show();
        QTest::keyClicks(form.domainTextField(), QStringLiteral("shop.example"));
        for (const Row& row : rows) {
            SCOPED_TRACE(locale.name().toStdString() + " " + row.typed);
            const bool refused = !row.cents;
            form.valueTextField()->clear();
            QTest::keyClicks(form.valueTextField(), QString::fromUtf8(row.typed));
            EXPECT_EQ(form.valueTextField()->text(), QString::fromUtf8(row.typed)) << "every key stays";
            EXPECT_EQ(form.createButton()->text(), QString::fromUtf8(row.button));
            EXPECT_EQ(shownTotal(form), QString::fromUtf8(row.total));
            EXPECT_EQ(form.amount(), row.cents);
            EXPECT_EQ(form.valueTextField()->isAccentuated(), refused);
            EXPECT_EQ(form.amountErrorLabel()->isVisible(), refused);
            if (refused) {
                EXPECT_EQ(form.amountErrorLabel()->text(), CWSafeCardFormViewController::unreadableAmountText());
                // Enter sends nothing: the line stays, and so do the controls.
                QTest::keyClick(form.valueTextField(), Qt::Key_Return);
                EXPECT_TRUE(form.controlsEnabled());
                EXPECT_TRUE(form.amountErrorLabel()->isVisible());
            }
        }
    }
    QLocale::setDefault(previous);
}

// Hears how the form's request ended.
struct FormOutcome final : CWSafeCardFormViewControllerDelegate {
    void safeCardFormViewControllerDidComplete(CWSafeCardFormViewController&) override { ++completed; }
    void safeCardFormViewControllerDidFail(CWSafeCardFormViewController&) override { ++paymentFailed; }
    int completed = 0;
    int paymentFailed = 0;
};

// Only a payment the service refused is a failed payment. A failure that settles the outcome (the
// service not reached, its own error) is said on the form in plain words, with no error code or
// name in them, and the form stays open for another try. An answer that leaves the outcome unknown
// (a gateway's 503, a success without a readable card) is never said as a failure: the form reads
// the cards first, and offers Create again only once they show that no card was made.
TEST(SafeCardForm, OnlyARefusedPaymentIsAFailedPaymentAndOtherFailuresAreSaidPlainly) {
    rest_testing::RecordingServer server;
    const QStringList unreachable{failures::sentence(failures::Failure::noNetwork), failures::sentence(failures::Failure::serviceUnreachable)};
    const QStringList serviceError{failures::sentence(failures::Failure::serviceError)};
    struct Row {
        const char* name;
        std::optional<rest_testing::Answer> answer;  // none: nobody listens
        bool refused;
        QStringList said;  // empty: the outcome is unknown, and the cards are read
    } rows[] = {
        {"connection refused", std::nullopt, false, unreachable},
        {"a server error", rest_testing::Answer{500, R"({"status":"error","message":"internal"})"}, false, serviceError},
        {"a gateway's 503", rest_testing::Answer{503, R"({"status":"error","message":"upstream unavailable"})"}, false, {}},
        {"an answer without a card", rest_testing::Answer{200, R"({"status":"ok"})"}, false, {}},
        {"an answer that is no JSON", rest_testing::Answer{200, "<html>busy</html>", "text/html"}, false, {}},
        {"a declined payment", rest_testing::Answer{402, R"({"status":"error","message":"card declined"})"}, true, {}},
    };
    const QRegularExpression identifier(QStringLiteral(R"([a-z][A-Z]|::|transport|statusCode|Engine\.|\b\d{3}\b)"));
    using Stage = CWSafeCardFormViewController::Stage;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.answer) server.answerAll(*row.answer);
        testing_support::ScopedApiBaseUrl api(row.answer ? QUrl(QString::fromLatin1(server.baseUrl())) : cardsUnreachableBaseUrl());
        auto communication = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(),
                                                               std::make_shared<CWStripeEndpointCommunication>());
        auto tokens = std::make_shared<rest_testing::FixedTokens>(QStringLiteral("access"), QStringLiteral("identity"));
        communication->setAccessTokenProvider(tokens);
        FormOutcome outcome;
        CWSafeCardFormViewController form;
        form.setDelegate(&outcome);
        form.setCardMaskingAccessObject(CWCardMaskingAccessObject::create(CWCardMaskingManager::create(communication)));
        form.view()->show();
        QTest::keyClicks(form.domainTextField(), QStringLiteral("shop.example"));
        QTest::keyClicks(form.valueTextField(), QStringLiteral("10"));
        QTest::keyClick(form.valueTextField(), Qt::Key_Return);
        ASSERT_TRUE(waitFor(
            [&] {
                return outcome.paymentFailed > 0 ||
                       (form.failureLabel()->isVisible() && form.stage() != Stage::creating && form.stage() != Stage::checking);
            },
            std::chrono::seconds(120)));
        EXPECT_EQ(outcome.completed, 0);
        EXPECT_EQ(outcome.paymentFailed, row.refused ? 1 : 0);
        if (row.refused) continue;
        const QString shown = form.failureLabel()->text();
        EXPECT_FALSE(identifier.match(shown).hasMatch()) << shown.toStdString();
        EXPECT_TRUE(form.createButton()->isEnabled());
        if (!row.said.isEmpty()) {
            EXPECT_TRUE(row.said.contains(shown)) << shown.toStdString();
            EXPECT_TRUE(form.controlsEnabled()) << "the form stays open for another try";
            continue;
        }
        EXPECT_FALSE(serviceError.contains(shown) || unreachable.contains(shown)) << shown.toStdString();
        // Create comes back only once the cards show that none was made; else Check Again.
        if (form.stage() == Stage::editing) {
            EXPECT_TRUE(shown.contains(QStringLiteral("none was made"))) << shown.toStdString();
        } else {
            EXPECT_EQ(form.stage(), Stage::unchecked);
            EXPECT_EQ(form.createButton()->title(), QStringLiteral("Check Again"));
        }
    }
}

TEST_F(CardScreensTest, ListFiltersSortsUnderItsIdentifierReloadsOnNewCardsAndOpensCardsById) {
    showPane();
    ASSERT_TRUE(waitFor([&] { return list().cardsLoaded(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(list().introScreenActive()) << "no cards yet";

    const auto b = createCard(QStringLiteral("b.example"), 5000);
    const auto a = createCard(QStringLiteral("a.example"), 100);
    const auto c = createCard(QStringLiteral("c.example"), 9000);
    ASSERT_TRUE(a && b && c);
    closeCard(*c->cardID);
    // Each creation reloaded the list; a closing is seen at the next reload.
    list().reloadSafeCards();
    ASSERT_TRUE(waitFor([&] { return list().allCards().size() == 3 && list().cardsWithFunds().size() == 2; }, std::chrono::seconds(120)));
    EXPECT_TRUE(list().cardsAreAvailable());
    EXPECT_EQ(tiles(), (QStringList{"a.example", "b.example", "c.example"}));  // by name, the default

    list().cardsWithFundsButton()->click();
    list().sortingManager().setSortType(int(cardMaskingSortByFunds));
    EXPECT_EQ(tiles(), (QStringList{"a.example", "b.example"})) << "closed cards stay away, also sorted by funds";
    // The drawn titles follow the list, and the chosen filter is the marked one.
    EXPECT_EQ(list().cardsWithFundsButton()->title(), QStringLiteral("With Funds (2)"));
    EXPECT_EQ(list().sortButton()->title(), QStringLiteral("Sort By: Funds"));
    EXPECT_TRUE(list().cardsWithFundsButton()->isChecked() && list().cardsWithFundsButton()->font().bold());
    EXPECT_FALSE(list().allCardsButton()->isChecked() || list().allCardsButton()->font().bold());
    list().allCardsButton()->click();
    EXPECT_TRUE(list().allCardsButton()->isChecked() && list().allCardsButton()->font().bold());
    EXPECT_FALSE(list().cardsWithFundsButton()->isChecked() || list().cardsWithFundsButton()->font().bold());
    EXPECT_EQ(tiles(), (QStringList{"c.example", "a.example", "b.example"}));
    list().sortingManager().setSortAscending(false);
    EXPECT_EQ(tiles(), (QStringList{"b.example", "a.example", "c.example"}));
    // A new order keeps the keyboard on the same card.
    focusTile(1);
    list().sortingManager().setSortType(int(cardMaskingSortByLastUsed));
    EXPECT_EQ(tiles(), (QStringList{"b.example", "a.example", "c.example"}));
    EXPECT_EQ(list().cardsView()->currentIndex().data(CardRole::domain).toString(), QStringLiteral("a.example"));
    EXPECT_EQ(list().sortButton()->text(), QStringLiteral("Sort By: Last Used"));
    const auto stored = sort_settings::read(QString::fromLatin1(CWCardMaskingListViewController::sortIdentifier));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value(QStringLiteral("sortType")).toInt(), int(cardMaskingSortByLastUsed));

    // By id: an unknown card leaves the list; a listed one opens its details.
    std::optional<bool> shown;
    pane->showDetailsForCreditCardWithID(QStringLiteral("000000000000"), [&](bool s) { shown = s; });
    EXPECT_EQ(shown, false);
    EXPECT_EQ(pane->selectedIdentifier(), QString::fromLatin1(CWCardMaskingTabViewController::listTabIdentifier));
    pane->showDetailsForCreditCardWithID(*a->cardID, [&](bool s) { shown = s; });
    EXPECT_EQ(shown, true);
    EXPECT_EQ(pane->selectedIdentifier(), QString::fromLatin1(CWCardMaskingTabViewController::detailsTabIdentifier));
    ASSERT_TRUE(details().cardInfo());
    EXPECT_EQ(details().cardInfo()->cardID, a->cardID);
    QTest::keyClick(details().goBackButton(), Qt::Key_Escape);
    EXPECT_EQ(pane->selectedIdentifier(), QString::fromLatin1(CWCardMaskingTabViewController::listTabIdentifier));
    // The arrows move between the tiles; Space, Enter and a click open the tile's card.
    struct Open {
        const char* how;
        std::function<void()> open;
        const char* domain;
    } opens[] = {
        {"Down, Space", [&] { focusTile(0); QTest::keyClick(list().cardsView(), Qt::Key_Down); QTest::keyClick(list().cardsView(), Qt::Key_Space); }, "a.example"},
        {"Up, Enter", [&] { focusTile(2); QTest::keyClick(list().cardsView(), Qt::Key_Up); QTest::keyClick(list().cardsView(), Qt::Key_Enter); }, "a.example"},
        {"click", [&] { QTest::mouseClick(list().cardsView()->viewport(), Qt::LeftButton, {}, list().cardsView()->visualRect(tile(2)).center()); }, "c.example"},
    };
    for (const Open& open : opens) {
        SCOPED_TRACE(open.how);
        open.open();
        EXPECT_EQ(pane->selectedIdentifier(), QString::fromLatin1(CWCardMaskingTabViewController::detailsTabIdentifier));
        ASSERT_TRUE(details().cardInfo());
        EXPECT_EQ(details().cardInfo()->domain, QString::fromLatin1(open.domain));
        details().goBack();
    }

    // A card made anywhere in the application shows up at once.
    ASSERT_TRUE(createCard(QStringLiteral("new.example"), 700));
    ASSERT_TRUE(waitFor([&] { return tiles().contains(QStringLiteral("new.example")); }, std::chrono::seconds(120)));
}

TEST_F(CardScreensTest, NewCardGoesThroughTheFundingFlowAndAFailedPaymentShowsTheTotal) {
    ui::Storyboard& storyboard = ui::Storyboard::shared();
    auto stub = storyboard.substitute(QString::fromLatin1(CardMaskingStoryboard::name), QString::fromLatin1(CardMaskingStoryboard::addFundingSource),
                                      [] { return std::make_unique<FundingFlowStub>(); });
    std::vector<std::pair<QString, QString>> mails;
    showPane();
    ASSERT_TRUE(waitFor([&] { return list().cardsLoaded(); }, std::chrono::seconds(120)));
    ASSERT_FALSE(access->defaultSourceCard().get());

    // Without a funding card: the funding flow first; cancelling it returns to the list.
    list().onNewSafeCardButtonClick();
    auto* funding = sheet<CWAddFundingSourceContainerViewController>();
    ASSERT_TRUE(funding);
    EXPECT_EQ(funding->delegate(), &list());
    EXPECT_EQ(funding->cardMaskingAccessObject(), access);
    funding->delegate()->addFundingSourceDidCancel(*funding);
    EXPECT_FALSE(list().presentedSheet());
    // Finishing it goes on to the form.
    list().onNewSafeCardButtonClick();
    funding = sheet<CWAddFundingSourceContainerViewController>();
    ASSERT_TRUE(funding);
    funding->delegate()->addFundingSourceDidFinish(*funding);
    auto* form = sheet<CWSafeCardFormViewController>();
    ASSERT_TRUE(form);

    // The service refuses the card (no such merchant): the payment-failed sheet with the total.
    QTest::keyClicks(form->domainTextField(), QStringLiteral("not a shop"));
    QTest::keyClicks(form->valueTextField(), QStringLiteral("10"));
    QTest::keyClick(form->valueTextField(), Qt::Key_Return);
    EXPECT_FALSE(form->controlsEnabled()) << "disabled while the service answers";
    ASSERT_TRUE(waitFor([&] { return sheet<CWPaymentWasFailedViewController>() != nullptr; }, std::chrono::seconds(120)));
    auto* failed = sheet<CWPaymentWasFailedViewController>();
    EXPECT_EQ(list().currentTotalFee(), 1200u);
    EXPECT_EQ(failed->descriptionLabel()->text(), QStringLiteral("\u201CMasked Cards\u201D failed to access $12.00 from:"));
    failed->setSendSupportEmail([&](const QString& subject, const QString& body) { mails.emplace_back(subject, body); });
    // Escape closes it; the support button writes to support and closes it.
    QTest::keyClick(failed->descriptionLabel(), Qt::Key_Escape);
    EXPECT_FALSE(list().presentedSheet());
    list().showPaymentFailedView();
    failed = sheet<CWPaymentWasFailedViewController>();
    ASSERT_TRUE(failed);
    failed->setSendSupportEmail([&](const QString& subject, const QString& body) { mails.emplace_back(subject, body); });
    failed->supportButton()->click();
    EXPECT_EQ(mails, (std::vector<std::pair<QString, QString>>{
                         {QStringLiteral("My Payment Failed"), QStringLiteral("Hello,\nI would like to report a problem.\n")}}));
    EXPECT_FALSE(list().presentedSheet());

    // Changing the card opens the funding flow, which does not go on to a form afterwards.
    list().showPaymentFailedView();
    sheet<CWPaymentWasFailedViewController>()->changeCardButton()->click();
    funding = sheet<CWAddFundingSourceContainerViewController>();
    ASSERT_TRUE(funding);
    funding->delegate()->addFundingSourceDidFinish(*funding);
    EXPECT_FALSE(list().presentedSheet());
}

TEST_F(CardScreensTest, DetailsOfAnUnreadableCardShowNoAddressAndARefusedDeletionKeepsThePage) {
    showPane();
    pane->setTransitionOptions(0);
    pane->selectTabWithIdentifier(QString::fromLatin1(CWCardMaskingTabViewController::detailsTabIdentifier));
    // A card the service does not know: no details, no transactions, and no deletion.
    details().setCardInfo(entry("000000000000", "gone.example", 0, true));
    ASSERT_TRUE(waitFor([&] { return details().transactions().has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_FALSE(details().creditCard());
    EXPECT_EQ(details().billingAddressLabel()->text(), QStringLiteral("Unknown")) << "an address that could not be read is not none";
    EXPECT_EQ(details().cvcTextField()->text(), QStringLiteral("\u2022\u2022\u2022"));
    EXPECT_EQ(details().fundsTitleLabel()->text(), QStringLiteral("No Funds Available"));
    EXPECT_EQ(details().walletBox()->isClosed(), true);
    EXPECT_FALSE(details().copyButton()->isEnabled());

    details().deleteButton()->click();
    auto* confirm = qobject_cast<CWDeleteSafeCardViewController*>(details().presentedSheet());
    ASSERT_TRUE(confirm);
    QTest::keyClick(confirm->view(), Qt::Key_Return);  // Enter confirms
    EXPECT_FALSE(details().presentedSheet());
    ASSERT_TRUE(waitFor([&] { return !pane->viewModel()->isDeleting(); }, std::chrono::seconds(120)));
    EXPECT_EQ(pane->selectedIdentifier(), QString::fromLatin1(CWCardMaskingTabViewController::detailsTabIdentifier));
    EXPECT_TRUE(details().statusLabel()->isVisible());
    EXPECT_TRUE(details().deleteButton()->isEnabled() && !details().deleteButton()->isBusy());
    // The service refused the deletion of a card it does not know: no connection was at fault.
    EXPECT_EQ(details().statusLabel()->text(), cardText::cardNotDeleted(failures::Failure::serviceError));
}

TEST_F(CardScreensTest, OpeningACardAgainAfterAFailedReadReadsItAgain) {
    const std::optional<CWSafeCard> card = createCard(QStringLiteral("retry.example"), 1000);
    ASSERT_TRUE(card && card->cardID);
    const CWSafeCardInfo info{card->cardID, card->lastFourDigits(), card->domain, card->balance, card->closed};
    CWCardMaskingDetailsViewController page;
    page.view()->show();
    // Nobody signed in: both reads fail.
    page.viewModel()->setAccessObject(CWCardMaskingAccessObject::create(CWCardMaskingManager::create(api->clientWithTokens({}, {}))));
    page.setCardInfo(info);
    ASSERT_TRUE(waitFor([&] { return page.transactions().has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_FALSE(page.creditCard());
    EXPECT_EQ(page.transactionsStatusLabel()->text(), QStringLiteral("The transactions could not be read. Open the card again to retry."));

    page.viewModel()->setAccessObject(access);
    page.setCardInfo(info);
    ASSERT_TRUE(waitFor([&] { return page.creditCard() && page.transactions() && !page.transactions()->empty(); }, std::chrono::seconds(120)));
    EXPECT_EQ(page.creditCard()->number, card->number);
    EXPECT_FALSE(page.transactionsStatusLabel()->isVisible());
}

// A card whose details cannot be read because the service does not answer says so on its page,
// and the text goes once a later opening reads it.
TEST_F(CardScreensTest, DetailsThatCouldNotBeReadSaySoUntilTheCardIsReadAgain) {
    const std::optional<CWSafeCard> card = createCard(QStringLiteral("unreachable.example"), 1000);
    ASSERT_TRUE(card && card->cardID);
    const CWSafeCardInfo info{card->cardID, card->lastFourDigits(), card->domain, card->balance, card->closed};
    CWCardMaskingDetailsViewController page;
    page.view()->show();
    {
        testing_support::ScopedApiBaseUrl nobodyThere(cardsUnreachableBaseUrl());
        page.viewModel()->setAccessObject(CWCardMaskingAccessObject::create(CWCardMaskingManager::create(api->clientWithTokens({}, {}))));
        page.setCardInfo(info);
        ASSERT_TRUE(waitFor([&] { return page.transactions().has_value(); }, std::chrono::seconds(120)));
        ASSERT_TRUE(waitFor([&] { return page.statusLabel()->isVisible(); }, std::chrono::seconds(120)));
    }
    EXPECT_FALSE(page.creditCard());
    EXPECT_TRUE(page.statusLabel()->text().startsWith(QStringLiteral("The card's details could not be read"))) << page.statusLabel()->text().toStdString();

    page.viewModel()->setAccessObject(access);
    page.setCardInfo(info);
    ASSERT_TRUE(waitFor([&] { return page.creditCard().has_value(); }, std::chrono::seconds(120)));
    EXPECT_FALSE(page.statusLabel()->isVisible());
}

// A list the service does not answer for says so over the list instead of offering the
// introduction to a user who may have cards; it goes once a read succeeds.
TEST_F(CardScreensTest, AListThatCouldNotBeReadSaySoInsteadOfTheIntroduction) {
    ASSERT_TRUE(createCard(QStringLiteral("listed.example"), 1500));
    {
        testing_support::ScopedApiBaseUrl nobodyThere(cardsUnreachableBaseUrl());
        access = CWCardMaskingAccessObject::create(CWCardMaskingManager::create(api->clientWithTokens({}, {})));
    }
    showPane();
    ASSERT_TRUE(waitFor([&] { return list().viewModel()->cardsFailed(); }, std::chrono::seconds(120)));
    EXPECT_FALSE(list().introScreenActive());
    const auto unreadableShown = [&] {
        return shownCardTexts(list().view()).filter(QStringLiteral("Your masked cards could not be read.")).size();
    };
    EXPECT_EQ(unreadableShown(), 1) << shownCardTexts(list().view()).join(u'|').toStdString();
    EXPECT_EQ(list().cardsWithFundsButton()->title(), QStringLiteral("With Funds")) << "no count of cards that were not read";

    pane->setCardMaskingAccessObject(CWCardMaskingAccessObject::create(manager));
    ASSERT_TRUE(waitFor([&] { return tiles() == QStringList{"listed.example"}; }, std::chrono::seconds(120)));
    EXPECT_EQ(unreadableShown(), 0);
    EXPECT_EQ(list().cardsWithFundsButton()->title(), QStringLiteral("With Funds (1)"));
}

// A success whose answer is no list of the cards is no empty list: to a user who has a card, the
// pane says that the cards could not be read, never "No masked cards yet".
TEST_F(CardScreensTest, AListAnsweredWithWhatIsNoListSaysItCouldNotBeRead) {
    ASSERT_TRUE(createCard(QStringLiteral("listed.example"), 1500));
    for (const UnreadableList& answer : kUnreadableLists) {
        SCOPED_TRACE(answer.name);
        ListAnsweredWithAPage page(answer);
        sendThrough(page.over(platform::HttpTransport::shared()));
        showPane();
        ASSERT_TRUE(waitFor([&] { return list().viewModel()->cardsFailed() || list().cardsLoaded(); }, std::chrono::seconds(120)));
        const QStringList shown = shownCardTexts(list().view());
        EXPECT_FALSE(list().introScreenActive());
        EXPECT_FALSE(shown.contains(QStringLiteral("No masked cards yet"))) << shown.join(u'|').toStdString();
        EXPECT_EQ(shown.filter(QStringLiteral("Your masked cards could not be read.")).size(), 1) << shown.join(u'|').toStdString();
        EXPECT_FALSE(page.server.requests().empty()) << "the list was read from the page";
    }
}

// The cards' list in the room the main window leaves the pane at its default and then at its
// minimum size: every tile, its funds at the right, lies inside the list, which never scrolls
// sideways.
TEST_F(CardScreensTest, TilesFollowTheListsWidthAtTheDefaultAndTheMinimumWindowSize) {
    ASSERT_TRUE(createCard(QStringLiteral("a.example"), 100) && createCard(QStringLiteral("b.example"), 5000));
    showPane();
    ASSERT_TRUE(waitFor([&] { return list().allCards().size() == 2; }, std::chrono::seconds(120)));
    const QSize defaultRoom(980 - kMainSidebarWidth - kMainSidebarSeparatorWidth, 640);
    for (const QSize room : {defaultRoom, mainWindowMinimumPaneSize()}) {
        SCOPED_TRACE(std::to_string(room.width()) + "x" + std::to_string(room.height()));
        const app_testing::PaneRoom shown(pane->view(), room);
        ASSERT_TRUE(list().cardsView()->isVisible());
        EXPECT_EQ(app_testing::rowsPastViewport(list().cardsView()), QStringList());
        EXPECT_EQ(app_testing::clippedTexts(pane->view()), QStringList());
    }
}

// In the room the main window leaves the pane at its minimum size, a card's details show the
// number, the security code and the address whole beside the card's picture.
TEST_F(CardScreensTest, DetailsFitTheMainWindowsMinimumSize) {
    const std::optional<CWSafeCard> card = createCard(QStringLiteral("a-rather-long-shop-name.example.com"), 1000);
    ASSERT_TRUE(card && card->cardID);
    CWCardMaskingDetailsViewController page;
    page.viewModel()->setAccessObject(access);
    page.view();  // loaded before the card is opened, as the cards tab does
    page.setCardInfo({card->cardID, card->lastFourDigits(), card->domain, card->balance, card->closed});
    ASSERT_TRUE(waitFor([&] { return page.creditCard().has_value() && page.transactions().has_value(); }, std::chrono::seconds(120)));
    page.setShowCVCCode(true);
    ASSERT_FALSE(page.numberLabel()->text().isEmpty());
    const QSize room = mainWindowMinimumPaneSize();
    EXPECT_LE(page.view()->minimumSizeHint().width(), room.width());
    const app_testing::PaneRoom shown(page.view(), room);
    EXPECT_EQ(app_testing::clippedTexts(page.view()), QStringList());
    // No caption or value is laid over the card's picture.
    for (auto* label : page.view()->findChildren<QLabel*>()) {
        if (label->isVisible() && label->parentWidget() == page.view()) {
            EXPECT_FALSE(page.walletBox()->geometry().intersects(label->geometry())) << label->text().toStdString();
        }
    }
}

// A closed card's details (its funds' caption is the longer "No Funds Available"), in the room the
// main window leaves the pane at its default and its minimum size: the number reads whole in its
// row inside the page, and the card's picture lies inside the page too.
TEST_F(CardScreensTest, AClosedCardsNumberShowsWholeAtTheDefaultAndTheMinimumWindowSize) {
    const std::optional<CWSafeCard> card = createCard(QStringLiteral("closed.example"), 1000);
    ASSERT_TRUE(card && card->cardID);
    ASSERT_NO_FATAL_FAILURE(closeCard(*card->cardID));
    CWCardMaskingDetailsViewController page;
    page.viewModel()->setAccessObject(access);
    page.view();
    page.setCardInfo({card->cardID, card->lastFourDigits(), card->domain, 0, true});
    ASSERT_TRUE(waitFor([&] { return page.creditCard().has_value() && page.transactions().has_value(); }, std::chrono::seconds(120)));
    const QLabel* number = page.numberLabel();
    ASSERT_EQ(number->text(), cardText::fullCardNumber(*page.creditCard()));
    ASSERT_EQ(page.fundsTitleLabel()->text(), QStringLiteral("No Funds Available"));
    EXPECT_LE(page.view()->minimumSizeHint().width(), mainWindowMinimumPaneSize().width());
    const QSize defaultRoom(980 - kMainSidebarWidth - kMainSidebarSeparatorWidth, 640);
    for (const QSize room : {defaultRoom, mainWindowMinimumPaneSize()}) {
        SCOPED_TRACE(std::to_string(room.width()) + "x" + std::to_string(room.height()));
        const app_testing::PaneRoom shown(page.view(), room);
        const QRect inside = page.view()->rect();
        ASSERT_TRUE(number->isVisible());
        EXPECT_TRUE(inside.contains(QRect(number->mapTo(page.view(), QPoint(0, 0)), number->size())));
        EXPECT_LE(number->fontMetrics().horizontalAdvance(number->text()), number->contentsRect().width());
        EXPECT_GE(number->height(), number->fontMetrics().height());
        EXPECT_TRUE(inside.contains(page.walletBox()->geometry()));
        EXPECT_EQ(app_testing::clippedTexts(page.view()), QStringList());
    }
}

// In the room the main window gives the pane at its minimum size (under its menu bar), the card's
// picture keeps one size whatever the page shows beside it: while the card is read, once it is
// read, with its CVC shown, for a closed card and for one that could not be read.
TEST_F(CardScreensTest, TheCardsPictureKeepsItsSizeInEveryStateOfThePage) {
    const auto card = createCard(QStringLiteral("shop.example"), 1500);
    const auto closed = createCard(QStringLiteral("travel.example.net"), 1000);
    ASSERT_TRUE(card && card->cardID && closed && closed->cardID);
    ASSERT_NO_FATAL_FAILURE(closeCard(*closed->cardID));
    auto late = holdCardRead(*card->cardID);
    CWCardMaskingDetailsViewController page;
    page.viewModel()->setAccessObject(access);
    QWidget menuHolder;
    new QVBoxLayout(&menuHolder);  // owned by the holder; the menu bar goes into it
    installApplicationMenu(&menuHolder);
    const int menuBarHeight = menuHolder.layout()->menuBar()->sizeHint().height();
    const app_testing::PaneRoom shown(page.view(), mainWindowMinimumPaneSize() - QSize(0, menuBarHeight));
    std::vector<std::pair<std::string, QSize>> sizes;
    const auto note = [&](const char* state) {
        QCoreApplication::processEvents();  // pending layouts
        ASSERT_TRUE(page.walletBox()->isVisible());
        sizes.emplace_back(state, page.walletBox()->size());
    };
    page.setCardInfo({card->cardID, card->lastFourDigits(), card->domain, card->balance, card->closed});
    late->waitForHeldAnswer();
    ASSERT_EQ(page.expiryLabel()->text(), QStringLiteral("Loading\u2026"));
    note("loading");
    late->deliverHeld();
    late->waitUntilDelivered();
    ASSERT_TRUE(waitFor([&] { return page.creditCard().has_value(); }, std::chrono::seconds(120)));
    note("read");
    page.setShowCVCCode(true);
    note("CVC shown");
    page.setCardInfo({closed->cardID, closed->lastFourDigits(), closed->domain, 0, true});
    ASSERT_TRUE(waitFor([&] { return page.creditCard() && page.creditCard()->number == closed->number; }, std::chrono::seconds(120)));
    ASSERT_EQ(page.fundsTitleLabel()->text(), QStringLiteral("No Funds Available"));
    note("closed");
    page.setCardInfo(entry("000000000000", "gone.example", 0, true));
    ASSERT_TRUE(waitFor([&] { return page.billingAddressLabel()->text() == QStringLiteral("Unknown"); }, std::chrono::seconds(120)));
    note("unreadable");
    for (const auto& [state, size] : sizes) {
        EXPECT_EQ(size, sizes.front().second) << state << ": " << size.width() << "x" << size.height() << " where "
                                              << sizes.front().first << " was " << sizes.front().second.width() << "x"
                                              << sizes.front().second.height();
    }
    EXPECT_EQ(app_testing::clippedTexts(page.view()), QStringList());
}

// A deletion that could not reach the service says so under the page's buttons, across the
// page's width in a line or two, at the default and the minimum window size under the install
// banner; the transactions below show their amounts whole, in a list that scrolls only up and down.
TEST_F(CardScreensTest, AFailedDeletionSaysSoUnderTheButtonsAndTheTransactionsStayWhole) {
    sendThrough(std::make_shared<SentElsewhere>(platform::HttpTransport::shared(), cardsUnreachableBaseUrl(), isDeletion));
    const auto card = createCard(QStringLiteral("shop.example"), 1500);
    ASSERT_TRUE(card && card->cardID);
    CWCardMaskingDetailsViewController details;
    details.viewModel()->setAccessObject(access);
    details.view();
    details.setCardInfo({card->cardID, card->lastFourDigits(), card->domain, card->balance, card->closed});
    ASSERT_TRUE(waitFor([&] { return details.creditCard() && details.transactions(); }, std::chrono::seconds(120)));
    ASSERT_GE(details.transactions()->size(), 2u) << "the service's transactions of a new card";
    details.deleteCardInfo();
    ASSERT_TRUE(waitFor([&] { return !details.viewModel()->isDeleting(); }, std::chrono::seconds(120)));
    const QLabel* status = details.statusLabel();
    ASSERT_TRUE(status->text().startsWith(QStringLiteral("The card could not be deleted."))) << status->text().toStdString();
    for (const QWidget* way : {details.goBackButton(), details.copyButton(), details.cvcButton()}) {
        EXPECT_TRUE(way->isEnabled()) << way->objectName().toStdString() << " is back with the answer";
    }

    // The main window's content under the install banner's two lines of text.
    constexpr int kBannerHeight = 70;
    const QSize defaultRoom(980 - kMainSidebarWidth - kMainSidebarSeparatorWidth, 640 - kBannerHeight);
    const QSize leastRoom = mainWindowMinimumPaneSize() - QSize(0, kBannerHeight);
    for (const QSize room : {defaultRoom, leastRoom}) {
        SCOPED_TRACE(std::to_string(room.width()) + "x" + std::to_string(room.height()));
        const app_testing::PaneRoom shown(details.view(), room);
        QWidget* page = details.view();
        ASSERT_TRUE(status->isVisible());
        const auto inPage = [&](const QWidget* widget) { return QRect(widget->mapTo(page, QPoint()), widget->size()); };
        const QRect said = inPage(status);
        const QRect copy = inPage(details.copyButton());
        const QRect remove = inPage(details.deleteButton());
        EXPECT_GE(said.top(), remove.bottom()) << "under the buttons";
        EXPECT_LE(said.left(), copy.left());
        EXPECT_GE(said.right(), remove.right());
        EXPECT_LE(said.height(), 2 * status->fontMetrics().lineSpacing() + 2) << "a line or two";
        EXPECT_TRUE(page->rect().contains(said));
        const QListView* transactions = details.transactionsView();
        ASSERT_TRUE(transactions->isVisible());
        EXPECT_GE(inPage(transactions).top(), said.bottom());
        EXPECT_EQ(app_testing::rowsPastViewport(transactions), QStringList());
        EXPECT_EQ(app_testing::clippedTexts(page), QStringList());
    }
}

// While a deletion waits for the service the user stays on the card being deleted: "Back to
// Cards" (and Escape), Copy Number, Show CVC and the main window's sidebar are greyed, the line
// under the buttons says why, and no other card opens over it. Its answer is shown when it comes:
// the list comes back with the card closed, and every way is there again.
TEST_F(CardScreensTest, WhileADeletionWaitsThePageAndTheSidebarKeepTheUserOnTheCard) {
    const auto kept = createCard(QStringLiteral("kept.example"), 1000);
    const auto deleted = createCard(QStringLiteral("deleted.example"), 2000);
    ASSERT_TRUE(kept && kept->cardID && deleted && deleted->cardID);
    auto late = std::make_shared<testing_support::LateAnswerTransport>(platform::HttpTransport::shared(), QByteArray("DELETE"));
    sendThrough(late);
    CWMainViewController::Environment environment;
    environment.panes.creditCardMasking = ui::makePaneMaker<CWCardMaskingTabViewController>([this] {
        auto* cards = new CWCardMaskingTabViewController;
        cards->setCardMaskingAccessObject(access);
        return cards;
    });
    CWMainViewController main(std::move(environment));
    main.setPresented(true);
    main.view()->resize(980, 640);
    main.view()->show();
    main.beginAppearance(true);
    main.endAppearance();
    std::optional<bool> selected;
    main.selectCreditCardMasking([&](bool shown) { selected = shown; });
    ASSERT_TRUE(waitFor([&] { return selected.has_value(); }));
    CWCardMaskingTabViewController* cards = main.cardMaskingPane();
    ASSERT_TRUE(*selected && cards);
    cards->setTransitionOptions(0);
    ASSERT_TRUE(waitFor([&] { return cards->viewModel()->cards().size() == 2; }, std::chrono::seconds(120)));
    ASSERT_TRUE(cards->presentCardMaskingDetailsViewWithCard(*deleted->cardID));
    CWCardMaskingDetailsViewController& page = *cards->detailsViewController();
    ASSERT_TRUE(waitFor([&] { return page.creditCard().has_value(); }, std::chrono::seconds(120)));

    page.deleteButton()->click();
    auto* confirm = qobject_cast<CWDeleteSafeCardViewController*>(page.presentedSheet());
    ASSERT_TRUE(confirm);
    QTest::keyClick(confirm->view(), Qt::Key_Return);
    late->waitForHeldAnswer();
    ASSERT_TRUE(testing_support::flushMainQueue());
    const std::pair<const char*, QWidget*> ways[] = {{"Back to Cards", page.goBackButton()},
                                                     {"Copy Number", page.copyButton()},
                                                     {"Show CVC", page.cvcButton()},
                                                     {"the sidebar", main.rowForTab(QString::fromLatin1(FeatureTab::darkWeb))}};
    for (const auto& [name, way] : ways) EXPECT_FALSE(way->isEnabled()) << name << " while the deletion waits";
    EXPECT_TRUE(page.deleteButton()->isBusy());
    EXPECT_TRUE(page.statusLabel()->isVisible());
    EXPECT_EQ(page.statusLabel()->text(),
              QStringLiteral("Deleting the card\u2026 A deletion that was sent cannot be withdrawn: \u201CBack to Cards\u201D, Copy "
                             "Number, Show CVC and the other features are available again once the service answers."));
    QTest::keyClick(page.view(), Qt::Key_Escape);
    EXPECT_FALSE(cards->presentCardMaskingDetailsViewWithCard(*kept->cardID)) << "as the browser extension would open it";
    EXPECT_EQ(cards->selectedIdentifier(), QString::fromLatin1(CWCardMaskingTabViewController::detailsTabIdentifier));
    EXPECT_EQ(page.cardInfo()->cardID, deleted->cardID);

    late->deliverHeld();
    late->waitUntilDelivered();
    ASSERT_TRUE(waitFor([&] { return cards->selectedIdentifier() == QString::fromLatin1(CWCardMaskingTabViewController::listTabIdentifier); },
                        std::chrono::seconds(120)));
    const std::optional<CWSafeCardInfo> closed = cards->viewModel()->card(*deleted->cardID);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->closed) << "the answer was taken";
    for (const auto& [name, way] : ways) EXPECT_TRUE(way->isEnabled()) << name << " after the answer";
}

// A card opened before the page's view is made shows once the view is: the number, expiry,
// funds, address and the transactions' state are filled in.
TEST_F(CardScreensTest, ACardOpenedBeforeThePageIsBuiltShowsWhenItIs) {
    const std::optional<CWSafeCard> card = createCard(QStringLiteral("early.example"), 1000);
    ASSERT_TRUE(card && card->cardID && card->number);
    CWCardMaskingDetailsViewController page;
    page.viewModel()->setAccessObject(access);
    page.setCardInfo({card->cardID, card->lastFourDigits(), card->domain, card->balance, card->closed});
    ASSERT_TRUE(waitFor([&] { return page.creditCard().has_value() && page.transactions().has_value(); }, std::chrono::seconds(120)));
    ASSERT_FALSE(page.isViewLoaded());

    page.view()->show();
    EXPECT_EQ(page.numberLabel()->text(), cardText::fullCardNumber(*page.creditCard()));
    EXPECT_EQ(page.expiryLabel()->text(), cardText::expirationDate(*page.creditCard()));
    EXPECT_EQ(page.fundsTitleLabel()->text(), QStringLiteral("Available Funds:"));
    EXPECT_EQ(page.fundsLabel()->text(), cardText::availableFunds(*page.cardInfo()));
    EXPECT_EQ(page.billingAddressLabel()->text(), page.billingAddress());
    EXPECT_EQ(page.cvcTextField()->text(), QStringLiteral("\u2022\u2022\u2022"));
    EXPECT_TRUE(page.copyButton()->isEnabled());
    EXPECT_EQ(page.transactionsView()->model()->rowCount(), int(page.transactions()->size()));
    EXPECT_EQ(page.transactionsStatusLabel()->isVisibleTo(page.view()), page.transactions()->empty());
}

TEST_F(CardScreensTest, AListThatCouldNotBeReadAgainKeepsTheCardsItShowed) {
    ASSERT_TRUE(createCard(QStringLiteral("kept.example"), 1500));
    showPane();
    ASSERT_TRUE(waitFor([&] { return tiles() == QStringList{"kept.example"}; }, std::chrono::seconds(120)));

    // The next read fails (the session is gone); a read asked for after it answers after it.
    manager->communication()->setAccessTokenProvider({});
    list().reloadSafeCards();
    bool answered = false;
    manager->requestListOfSafeCards(CWCardMaskingManager::ListCompletion([&](auto, std::optional<platform::Error> error) {
        EXPECT_TRUE(error);
        answered = true;
    }));
    ASSERT_TRUE(waitFor([&] { return answered; }));
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_EQ(tiles(), QStringList{"kept.example"});
    EXPECT_FALSE(list().introScreenActive());
}

// Two reads of the list can answer out of order (over two connections): the older answer, given
// before a card was created, does not take the new card back off the list.
TEST_F(CardScreensTest, AnOlderListAnsweringLateDoesNotTakeANewCardBack) {
    auto late = std::make_shared<testing_support::LateAnswerTransport>(
        platform::HttpTransport::shared(),
        [](const platform::HttpRequest& request) { return request.method == "GET" && request.url.path().endsWith(QStringLiteral("/cards")); });
    auto client = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(late),
                                                    std::make_shared<CWStripeEndpointCommunication>());
    client->setAccessTokenProvider(manager->communication()->accessTokenProvider());
    manager = CWCardMaskingManager::create(client);
    access = CWCardMaskingAccessObject::create(manager);

    showPane();
    late->waitForHeldAnswer();  // the service has answered the pane's first read: no cards yet
    ASSERT_TRUE(createCard(QStringLiteral("new.example"), 1500));
    ASSERT_TRUE(waitFor([&] { return tiles() == QStringList{"new.example"}; }, std::chrono::seconds(120)));

    late->deliverHeld();
    late->waitUntilDelivered();
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_EQ(tiles(), QStringList{"new.example"});
}

// A deleted card shows closed at once, also while a read of the list from before the deletion is
// still out (no other read starts before it answered), and that read answering late does not open
// the card again.
TEST_F(CardScreensTest, ADeletedCardShowsClosedAtOnceAndAnOlderListDoesNotOpenItAgain) {
    auto holdNextList = std::make_shared<std::atomic<bool>>(false);
    auto late = std::make_shared<testing_support::LateAnswerTransport>(
        platform::HttpTransport::shared(), [holdNextList](const platform::HttpRequest& request) {
            return holdNextList->load() && request.method == "GET" && request.url.path().endsWith(QStringLiteral("/cards"));
        });
    auto client = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(late),
                                                    std::make_shared<CWStripeEndpointCommunication>());
    client->setAccessTokenProvider(manager->communication()->accessTokenProvider());
    manager = CWCardMaskingManager::create(client);
    access = CWCardMaskingAccessObject::create(manager);
    const auto card = createCard(QStringLiteral("gone.example"), 1500);
    ASSERT_TRUE(card && card->cardID);
    showPane();
    ASSERT_TRUE(waitFor([&] { return list().cardsLoaded() && tiles() == QStringList{"gone.example"}; }, std::chrono::seconds(120)));

    holdNextList->store(true);
    list().reloadSafeCards();
    late->waitForHeldAnswer();  // the list as it was: the card open
    ASSERT_TRUE(pane->presentCardMaskingDetailsViewWithCard(*card->cardID));
    pane->viewModel()->deleteCard();
    ASSERT_TRUE(waitFor([&] { return !pane->viewModel()->isDeleting(); }, std::chrono::seconds(120)));
    EXPECT_EQ(tile(0).data(CardRole::balance).toString(), QStringLiteral("Closed"));
    EXPECT_TRUE(list().cardsWithFunds().empty());

    late->deliverHeld();
    late->waitUntilDelivered();
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_EQ(tiles(), QStringList{"gone.example"});
    EXPECT_EQ(tile(0).data(CardRole::balance).toString(), QStringLiteral("Closed"));
}

// A card created and then closed here while a read of the list from before both is still out:
// that read answering late does not bring the card back open.
TEST_F(CardScreensTest, ACardCreatedAndClosedHereIsNotOpenedAgainByAnOlderList) {
    auto holdNextList = std::make_shared<std::atomic<bool>>(false);
    auto late = std::make_shared<testing_support::LateAnswerTransport>(
        platform::HttpTransport::shared(), [holdNextList](const platform::HttpRequest& request) {
            return holdNextList->load() && request.method == "GET" && request.url.path().endsWith(QStringLiteral("/cards"));
        });
    auto client = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(late),
                                                    std::make_shared<CWStripeEndpointCommunication>());
    client->setAccessTokenProvider(manager->communication()->accessTokenProvider());
    manager = CWCardMaskingManager::create(client);
    CardMaskingViewModel model;
    model.setAccessObject(CWCardMaskingAccessObject::create(manager));
    model.reloadCards();
    ASSERT_TRUE(waitFor([&] { return model.cardsLoaded(); }, std::chrono::seconds(120)));

    holdNextList->store(true);
    model.reloadCards();
    late->waitForHeldAnswer();  // the list as it was: no card yet
    const auto card = createCard(QStringLiteral("brief.example"), 1500);
    ASSERT_TRUE(card && card->cardID);
    ASSERT_TRUE(waitFor([&] { return model.card(*card->cardID).has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(model.openCard(*model.card(*card->cardID)));
    model.deleteCard();
    ASSERT_TRUE(waitFor([&] { return !model.isDeleting(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(model.card(*card->cardID));
    EXPECT_TRUE(model.card(*card->cardID)->closed);

    late->deliverHeld();
    late->waitUntilDelivered();
    ASSERT_TRUE(testing_support::flushMainQueue());
    ASSERT_TRUE(model.card(*card->cardID)) << "the older list does not take the card away";
    EXPECT_TRUE(model.card(*card->cardID)->closed);
}

TEST_F(CardScreensTest, ANewCardIsListedShownWithItsTransactionsAndDeletedFromTheKeyboard) {
    // A stored funding card: the new-card button goes straight to the form.
    QTemporaryDir folder;
    auto databases = CWWebDomainDataController::create(QString::fromStdString(email), folder.path());
    databases->loadDatabases();
    manager->setDataController(databases);
    const auto funding = CWFundingSource::make(QStringLiteral("4242424242424242"), 7, 2031, QStringLiteral("123"));
    ASSERT_TRUE(funding);
    manager->registerSourceCard(*funding, nullptr);
    ASSERT_TRUE(access->defaultSourceCard().get());
    showPane();
    ASSERT_TRUE(waitFor([&] { return list().cardsLoaded(); }, std::chrono::seconds(120)));

    QTest::keyClick(list().view()->findChild<QAbstractButton*>(QStringLiteral("introNewCardButton")), Qt::Key_Space);
    auto* form = sheet<CWSafeCardFormViewController>();
    ASSERT_TRUE(form);
    QTest::keyClicks(form->domainTextField(), QStringLiteral("shop.example"));
    QTest::keyClicks(form->valueTextField(), QStringLiteral("20.53"));
    QTest::keyClick(form->valueTextField(), Qt::Key_Return);
    // Created in exact cents: 2053, less the shop's two transactions of 1250 and 499.
    ASSERT_TRUE(waitFor([&] { return !list().presentedSheet() && tiles() == QStringList{QStringLiteral("shop.example")}; },
                        std::chrono::seconds(120)));
    EXPECT_EQ(list().currentTotalFee(), 2253u);
    EXPECT_EQ(tile(0).data(CardRole::balance).toString(), QStringLiteral("$3.04"));
    EXPECT_EQ(tile(0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("shop.example, card ending in %1, $3.04").arg(tile(0).data(CardRole::lastFourDigits).toString()));
    EXPECT_EQ(list().cardsView()->visualRect(tile(0)).height(), CardTileDelegate::rowHeight + CardTileDelegate::gap);
    EXPECT_EQ(list().sortButton()->nextInFocusChain(), list().cardsView()) << "Tab goes from the sort button to the tiles";

    focusTile(0);
    QTest::keyClick(list().cardsView(), Qt::Key_Return);
    EXPECT_EQ(pane->selectedIdentifier(), QString::fromLatin1(CWCardMaskingTabViewController::detailsTabIdentifier));
    ASSERT_TRUE(waitFor([&] { return details().creditCard() && details().transactions(); }, std::chrono::seconds(120)));
    const CWSafeCard card = *details().creditCard();
    ASSERT_TRUE(card.number && card.cvcNumber);
    EXPECT_EQ(details().numberLabel()->text(), cardText::fullCardNumber(card));
    EXPECT_EQ(details().billingAddressLabel()->text(), QStringLiteral("Masked Card Holder\n1 Market Street\nSan Francisco, CA 94105\nUS"));
    const QAbstractItemModel* transactions = details().transactionsView()->model();
    ASSERT_EQ(transactions->rowCount(), 3);
    EXPECT_EQ(transactions->index(0, 0).data(TransactionRole::merchant).toString(), QStringLiteral("Shop Example"));

    // The CVC shows only on request, and can be selected only then.
    EXPECT_EQ(details().cvcTextField()->text(), QStringLiteral("\u2022\u2022\u2022"));
    EXPECT_EQ(details().cvcTextField()->textInteractionFlags(), Qt::NoTextInteraction);
    QTest::keyClick(details().cvcButton(), Qt::Key_Space);
    EXPECT_EQ(details().cvcTextField()->text(), *card.cvcNumber);
    EXPECT_EQ(details().showCVVCodeButtonImage(), QStringLiteral("ClosedEyeButton"));
    EXPECT_NE(details().cvcTextField()->textInteractionFlags(), Qt::NoTextInteraction);
    // The number and the shown CVC, selected and copied with Ctrl+C, go to the clipboard only as
    // a marked secret, in no richer form.
    for (QLabel* label : {details().numberLabel(), details().cvcTextField()}) {
        SCOPED_TRACE(label->objectName().toStdString());
        QGuiApplication::clipboard()->clear();
        label->setFocus();
        label->setSelection(0, int(label->text().size()));
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        const QMimeData* selectedCopy = QGuiApplication::clipboard()->mimeData();
        ASSERT_TRUE(selectedCopy);
        EXPECT_EQ(selectedCopy->text(), label->text());
        EXPECT_EQ(selectedCopy->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
        EXPECT_FALSE(selectedCopy->hasHtml());
    }
    QTest::keyClick(details().cvcButton(), Qt::Key_Space);
    EXPECT_EQ(details().cvcTextField()->text(), QStringLiteral("\u2022\u2022\u2022"));

    // The number is copied without blanks, marked as a secret for clipboard managers.
    QTest::keyClick(details().copyButton(), Qt::Key_Space);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), *card.number);
    EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));

    // Escape cancels the confirmation; Enter confirms, and the page goes only once the service
    // accepted.
    QTest::keyClick(details().deleteButton(), Qt::Key_Space);
    auto* confirm = qobject_cast<CWDeleteSafeCardViewController*>(details().presentedSheet());
    ASSERT_TRUE(confirm);
    QTest::keyClick(confirm->view(), Qt::Key_Escape);
    EXPECT_FALSE(details().presentedSheet());
    QTest::keyClick(details().deleteButton(), Qt::Key_Space);
    confirm = qobject_cast<CWDeleteSafeCardViewController*>(details().presentedSheet());
    ASSERT_TRUE(confirm);
    QTest::keyClick(confirm->view(), Qt::Key_Return);
    EXPECT_EQ(pane->selectedIdentifier(), QString::fromLatin1(CWCardMaskingTabViewController::detailsTabIdentifier));
    EXPECT_TRUE(details().deleteButton()->isBusy());
    ASSERT_TRUE(waitFor([&] { return pane->selectedIdentifier() == QLatin1String(CWCardMaskingTabViewController::listTabIdentifier); },
                        std::chrono::seconds(120)));
    // Back on the list, which read the cards again: the card is closed now.
    ASSERT_TRUE(waitFor([&] { return !list().cardsWithFunds().size() && tiles().size() == 1; }, std::chrono::seconds(120)));
    EXPECT_EQ(tile(0).data(CardRole::balance).toString(), QStringLiteral("Closed"));
}

TEST_F(CardScreensTest, AtSignOutTheDetailsPageLetsGoOfTheCardItShowed) {
    std::optional<CWSafeCard> made;
    ASSERT_NO_FATAL_FAILURE(openACardWithItsCVCShown(made));

    // Sign-out takes the user's access object from the pane.
    pane->setCardMaskingAccessObject(nullptr);
    EXPECT_FALSE(details().cardInfo() || details().creditCard() || details().transactions() || details().showCVCCode());
    EXPECT_EQ(details().transactionsView()->model()->rowCount(), 0);
    const QString digits = QString(*made->number).remove(u' ');
    for (const QLabel* label : details().view()->findChildren<QLabel*>()) {
        const QString shown = QString(label->text()).remove(u' ');
        EXPECT_FALSE(shown.contains(digits) || shown.contains(made->lastFourDigits().value_or(QStringLiteral("-"))) ||
                     shown.contains(*made->cvcNumber))
            << label->objectName().toStdString() << ": " << label->text().toStdString();
    }
}

// Selected with the mouse, neither the card's number nor its shown CVC reaches the X11 selection,
// where every program of the session could read it.
TEST_F(CardScreensTest, TheSelectedCardDetailsStayOffTheX11Selection) {
    if (!QGuiApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "the platform has no X11 selection";
    std::optional<CWSafeCard> made;
    ASSERT_NO_FATAL_FAILURE(openACardWithItsCVCShown(made));
    for (QLabel* label : {details().numberLabel(), details().cvcTextField()}) {
        SCOPED_TRACE(label->objectName().toStdString());
        const std::optional<QString> selection = app_testing::selectionAfterDraggingOver(label);
        ASSERT_TRUE(selection.has_value());
        ASSERT_EQ(label->selectedText(), label->text());
        EXPECT_NE(*selection, label->text());
    }
}

// Pressed on while selected and moved, neither the card's number nor its shown CVC is dragged
// away: a drop would take it as plain and rich text without the secret mark. A drag offers what it
// carries through the X server's XdndSelection, which has an owner while the drag runs.
TEST_F(CardScreensTest, TheSelectedCardDetailsAreNotDraggedAwayX11) {
#ifdef QUILLON_HAVE_XCB
    auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb") ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) GTEST_SKIP() << "the platform has no X server";
    xcb_connection_t* connection = x11->connection();
    const QByteArray name("XdndSelection");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
    ASSERT_NE(atom, nullptr);
    const xcb_atom_t xdndSelection = atom->atom;
    std::free(atom);
    const auto dragOwner = [&] {
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, xdndSelection), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_NONE);
        std::free(reply);
        return owner;
    };
    ASSERT_EQ(dragOwner(), xcb_window_t(XCB_NONE));
    std::optional<CWSafeCard> made;
    ASSERT_NO_FATAL_FAILURE(openACardWithItsCVCShown(made));
    for (QLabel* label : {details().numberLabel(), details().cvcTextField()}) {
        SCOPED_TRACE(label->objectName().toStdString());
        label->setSelection(0, int(label->text().size()));
        ASSERT_EQ(label->selectedText(), label->text());
        // On the middle of the selected text (it starts at the label's left edge), then 30 px on
        // with the button held.
        const QPoint on(label->contentsRect().left() + label->fontMetrics().horizontalAdvance(label->text()) / 2, label->height() / 2);
        const QPoint to = on + QPoint(30, 0);
        // A drag runs an event loop of its own until it ends: the owner is read there and the
        // drag given up; without a drag, once the move is done.
        std::optional<xcb_window_t> owner;
        QTimer::singleShot(0, label, [&] {
            owner = dragOwner();
            QDrag::cancel();
        });
        QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, on);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), label->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(label, &move);
        ASSERT_TRUE(waitFor([&] { return owner.has_value(); }));
        QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, to);
        EXPECT_EQ(*owner, xcb_window_t(XCB_NONE)) << "a drag offered the selected text";
    }
#else
    GTEST_SKIP() << "built without xcb";
#endif
}

TEST_F(CardScreensTest, TheMainScreenListsMaskedCardsAndOpensAListedCardById) {
    const auto card = createCard(QStringLiteral("byid.example"), 1500);
    ASSERT_TRUE(card && card->cardID);
    CWMainViewController::Environment environment;
    environment.panes.creditCardMasking =
        ui::makePaneMaker<CWCardMaskingTabViewController>([] { return new CWCardMaskingTabViewController; });
    CWMainViewController main(std::move(environment));
    main.view()->resize(1000, 640);
    main.view()->show();
    main.beginAppearance(true);
    main.endAppearance();
    auto* cards = qobject_cast<CWCardMaskingTabViewController*>(main.featurePane(QString::fromLatin1(FeatureTab::creditCardMasking)));
    ASSERT_TRUE(cards);
    cards->setCardMaskingAccessObject(access);
    ASSERT_TRUE(main.rowForTab(QStringLiteral("CreditCardMasking")));
    EXPECT_EQ(main.rowForTab(QStringLiteral("CreditCardMasking"))->text(), QStringLiteral("Masked Cards"));

    auto show = [&](const QString& id) {
        std::optional<bool> shown;
        main.showDetailsForCardWithID(id, [&](bool s) { shown = s; });
        EXPECT_TRUE(waitFor([&] { return shown.has_value(); }));
        return shown.value_or(false);
    };
    // Opening the pane reads its cards; then a listed card opens and an unknown one does not.
    EXPECT_FALSE(show(QStringLiteral("000000000000")));
    EXPECT_EQ(main.selectedTabIdentifier(), QStringLiteral("CreditCardMasking"));
    ASSERT_TRUE(waitFor([&] { return cards->listViewController()->allCards().size() == 1; }, std::chrono::seconds(120)));
    EXPECT_FALSE(show(QStringLiteral("000000000000")));
    EXPECT_EQ(cards->selectedIdentifier(), QString::fromLatin1(CWCardMaskingTabViewController::listTabIdentifier));
    EXPECT_TRUE(show(*card->cardID));
    EXPECT_EQ(cards->selectedIdentifier(), QString::fromLatin1(CWCardMaskingTabViewController::detailsTabIdentifier));
}

// A creation that gets no answer may have made the card. With the service held past the request's
// time limit the form never says that the service could not be reached: it says that the card may
// have been made, reads the cards, and while they cannot be read offers only to check again. Once
// the service answers, the card it made is listed, once, and no second creation was ever sent.
TEST_F(CardScreensTest, ACreationWithoutAnAnswerReadsTheCardsBeforeOfferingAnotherAndMakesOneCard) {
    auto requests = std::make_shared<CardRequestLog>(std::make_shared<testing_support::ShortTimeoutTransport>(platform::HttpTransport::shared(), 2500));
    sendThrough(requests);
    const QPointer<CWSafeCardFormViewController> form = typedNewCardForm(QStringLiteral("shop.example"));
    ASSERT_TRUE(form);

    QStringList said;
    const auto note = [&] {
        if (form && form->failureLabel()->isVisible() && !said.contains(form->failureLabel()->text())) said << form->failureLabel()->text();
    };
    api->standin.pause();
    QTest::keyClick(form->valueTextField(), Qt::Key_Return);
    // While the request runs: a spinner on the button, and Cancel unavailable with the reason.
    EXPECT_TRUE(form->createButton()->isBusy());
    ASSERT_TRUE(form->createButton()->busySpinner());
    EXPECT_TRUE(form->createButton()->busySpinner()->isVisible());
    EXPECT_FALSE(form->cancelButton()->isEnabled());
    EXPECT_TRUE(form->waitLabel()->isVisible());
    EXPECT_TRUE(form->waitLabel()->text().contains(QStringLiteral("cannot be withdrawn")));
    QTest::keyClick(form->domainTextField(), Qt::Key_Escape);
    EXPECT_EQ(sheet<CWSafeCardFormViewController>(), form) << "Escape does not pretend to withdraw the request";

    // No answer, and the cards cannot be read either: only Check Again is offered.
    ASSERT_TRUE(waitFor([&] { note(); return form->stage() == CWSafeCardFormViewController::Stage::unchecked; }, std::chrono::seconds(120)));
    note();
    EXPECT_EQ(form->createButton()->title(), QStringLiteral("Check Again"));
    EXPECT_TRUE(form->cancelButton()->isEnabled());
    EXPECT_FALSE(form->domainTextField()->isEnabled());
    // Enter checks again, and sends no creation while the cards are unread.
    QTest::keyClick(form->createButton(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { note(); return form->stage() == CWSafeCardFormViewController::Stage::checking; }));
    ASSERT_TRUE(waitFor([&] { note(); return form->stage() == CWSafeCardFormViewController::Stage::unchecked; }, std::chrono::seconds(120)));
    EXPECT_EQ(requests->count(QStringLiteral("POST"), QStringLiteral("/cardmask/cards")), 1);

    api->standin.resume();
    QTest::keyClick(form->createButton(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { note(); return !list().presentedSheet() && tiles() == QStringList{"shop.example"}; }, std::chrono::seconds(120)));
    ASSERT_GE(said.size(), 2);
    EXPECT_TRUE(said.contains(QStringLiteral("No answer came from the service. The card may have been made: Quillon is checking your cards.")))
        << said.join(u'\n').toStdString();
    for (const QString& text : said) EXPECT_FALSE(text.contains(QStringLiteral("could not reach"))) << text.toStdString();
    EXPECT_EQ(requests->count(QStringLiteral("POST"), QStringLiteral("/cardmask/cards")), 1);
}

namespace {

// The service after a hang, where a read of the cards overtakes the change to them.
std::shared_ptr<testing_support::OvertakenChangeTransport> overtakenChange(const QByteArray& method, const QString& path) {
    return std::make_shared<testing_support::OvertakenChangeTransport>(
        platform::HttpTransport::shared(),
        [method, path](const platform::HttpRequest& request) { return request.method == method && request.url.path().endsWith(path); },
        [path](const platform::HttpRequest& request) { return request.method == "GET" && request.url.path().endsWith(path); });
}

}  // namespace

// A read that may have overtaken the creation in the service proves nothing: the form reads again
// once the service answers, finds the card, and never offers a second creation.
TEST_F(CardScreensTest, AListReadThatOvertookTheCreationDoesNotOfferASecondCard) {
    auto requests = std::make_shared<CardRequestLog>(
        overtakenChange("POST", QStringLiteral("/cardmask/cards")));
    sendThrough(requests);
    const QPointer<CWSafeCardFormViewController> form = typedNewCardForm(QStringLiteral("overtaken.example"));
    ASSERT_TRUE(form);
    QTest::keyClick(form->valueTextField(), Qt::Key_Return);
    bool offeredAgain = false;
    ASSERT_TRUE(waitFor(
        [&] {
            if (form && form->stage() == CWSafeCardFormViewController::Stage::editing && requests->count(QStringLiteral("GET"), QStringLiteral("/cardmask/cards")) > 1) {
                offeredAgain = true;
            }
            return offeredAgain || (!list().presentedSheet() && tiles() == QStringList{"overtaken.example"});
        },
        std::chrono::seconds(120)));
    EXPECT_FALSE(offeredAgain) << (form ? form->failureLabel()->text().toStdString() : std::string());
    EXPECT_EQ(requests->count(QStringLiteral("POST"), QStringLiteral("/cardmask/cards")), 1);
}

namespace {

// Swallows every creation of a card and reports that no answer came: the service never saw it.
class LostCreation final : public platform::HttpTransport {
public:
    explicit LostCreation(std::shared_ptr<platform::HttpTransport> inner) : inner_(std::move(inner)) {}
    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        if (request.method != "POST" || !request.url.path().endsWith(QLatin1String("/cardmask/cards"))) {
            return inner_->send(request, std::move(completion), std::move(queue));
        }
        platform::DispatchQueue::global()->async([completion, queue] {
            NetworkThreadScope scope;
            deliver(completion, platform::HttpResult::fromError(platform::HttpError::Code::connectionLost, QStringLiteral("closed")), queue);
        });
        return {};
    }
    void shutdown() override { inner_->shutdown(); }

private:
    std::shared_ptr<platform::HttpTransport> inner_;
};

}  // namespace

// Without the cards of before (their read failed when the form opened), an older open card for
// the shop cannot be told from a new one: the outcome stays unknown, and the form neither closes
// as if the card was made nor offers a second creation.
TEST_F(CardScreensTest, AnOlderCardForTheShopIsNotTakenForTheNewOne) {
    ASSERT_TRUE(createCard(QStringLiteral("older.example"), 1500));
    auto requests = std::make_shared<CardRequestLog>(std::make_shared<LostCreation>(platform::HttpTransport::shared()));
    sendThrough(requests);
    const QPointer<CWSafeCardFormViewController> form = typedNewCardForm(QStringLiteral("older.example"));
    ASSERT_TRUE(form);
    form->setListedCards(std::nullopt);
    QTest::keyClick(form->valueTextField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !form || form->stage() == CWSafeCardFormViewController::Stage::unchecked; }, std::chrono::seconds(120)));
    ASSERT_TRUE(form) << "the form closed as if the older card were the new one";
    EXPECT_EQ(form->createButton()->title(), QStringLiteral("Check Again"));
    EXPECT_TRUE(form->failureLabel()->isVisible());
    EXPECT_TRUE(form->failureLabel()->text().contains(QStringLiteral("cannot tell"))) << form->failureLabel()->text().toStdString();
    EXPECT_EQ(requests->count(QStringLiteral("POST"), QStringLiteral("/cardmask/cards")), 1);
}

// After a creation that got no answer, check reads that cannot be read (a page, a cut answer, a
// list with a card that cannot be read) cannot show that no card was made: the form offers Check
// Again, never Create, and no second creation is sent.
TEST_F(CardScreensTest, ACheckWhoseListCannotBeReadNeverOffersASecondCreation) {
    int row = 0;
    for (const UnreadableList& answer : kUnreadableLists) {
        SCOPED_TRACE(answer.name);
        ListAnsweredWithAPage page(answer);
        page.on->store(false);
        auto requests = std::make_shared<CardRequestLog>(page.over(std::make_shared<LostCreation>(platform::HttpTransport::shared())));
        sendThrough(requests);
        const QPointer<CWSafeCardFormViewController> form = typedNewCardForm(QStringLiteral("unread%1.example").arg(++row));
        ASSERT_TRUE(form);
        page.on->store(true);
        QTest::keyClick(form->valueTextField(), Qt::Key_Return);
        bool createOffered = false;
        ASSERT_TRUE(waitFor(
            [&] {
                createOffered = createOffered || (form && form->stage() == CWSafeCardFormViewController::Stage::editing);
                return createOffered || !form || form->stage() == CWSafeCardFormViewController::Stage::unchecked;
            },
            std::chrono::seconds(120)));
        ASSERT_TRUE(form) << "the form closed as if the card were made";
        EXPECT_FALSE(createOffered) << form->failureLabel()->text().toStdString();
        EXPECT_EQ(form->createButton()->title(), QStringLiteral("Check Again"));
        EXPECT_FALSE(page.server.requests().empty()) << "the check read the page";
        EXPECT_EQ(requests->count(QStringLiteral("POST"), QStringLiteral("/cardmask/cards")), 1);
    }
}

// The same for a card's closing: the card read first still shows it open, and the deletion that
// went through right after ends with the card closed, never with "it was not closed".
TEST_F(CardScreensTest, ACardReadThatOvertookTheClosingDoesNotCallTheCardOpen) {
    const auto card = createCard(QStringLiteral("overtaken-close.example"), 1500);
    ASSERT_TRUE(card && card->cardID);
    auto requests = std::make_shared<CardRequestLog>(
        overtakenChange("DELETE", QStringLiteral("/cardmask/cards/") + *card->cardID));
    sendThrough(requests);
    showPane();
    ASSERT_TRUE(waitFor([&] { return tiles() == QStringList{"overtaken-close.example"}; }, std::chrono::seconds(120)));
    ASSERT_TRUE(pane->presentCardMaskingDetailsViewWithCard(*card->cardID));
    ASSERT_TRUE(waitFor([&] { return details().creditCard().has_value(); }, std::chrono::seconds(120)));
    details().deleteCardInfo();
    QStringList said;
    ASSERT_TRUE(waitFor(
        [&] {
            if (details().statusLabel()->isVisible() && !said.contains(details().statusLabel()->text())) said << details().statusLabel()->text();
            return tiles().size() == 1 && tile(0).data(CardRole::balance).toString() == QStringLiteral("Closed");
        },
        std::chrono::seconds(120)));
    for (const QString& text : said) EXPECT_FALSE(text.contains(QStringLiteral("still open"))) << text.toStdString();
    EXPECT_EQ(requests->count(QStringLiteral("DELETE"), *card->cardID), 1);
}

// A deletion that gets no answer may have closed the card: the page says so and reads the card;
// while it cannot be read, the button offers Check Again (never a second deletion); once the
// service answers, the closed card is shown closed in the list, after one deletion request.
TEST_F(CardScreensTest, ADeletionWithoutAnAnswerReadsTheCardBeforeOfferingAnother) {
    auto requests = std::make_shared<CardRequestLog>(std::make_shared<testing_support::ShortTimeoutTransport>(platform::HttpTransport::shared(), 2500));
    sendThrough(requests);
    const auto card = createCard(QStringLiteral("closing.example"), 1500);
    ASSERT_TRUE(card && card->cardID);
    showPane();
    ASSERT_TRUE(waitFor([&] { return tiles() == QStringList{"closing.example"}; }, std::chrono::seconds(120)));
    ASSERT_TRUE(pane->presentCardMaskingDetailsViewWithCard(*card->cardID));
    ASSERT_TRUE(waitFor([&] { return details().creditCard().has_value(); }, std::chrono::seconds(120)));

    api->standin.pause();
    details().deleteCardInfo();
    QStringList said;
    const auto note = [&] {
        if (details().statusLabel()->isVisible() && !said.contains(details().statusLabel()->text())) said << details().statusLabel()->text();
    };
    using Deletion = CardMaskingViewModel::Deletion;
    ASSERT_TRUE(waitFor([&] { note(); return pane->viewModel()->deletion() == Deletion::unchecked; }, std::chrono::seconds(120)));
    note();
    EXPECT_EQ(details().deleteButton()->title(), QStringLiteral("Check Again"));
    EXPECT_EQ(pane->selectedIdentifier(), QString::fromLatin1(CWCardMaskingTabViewController::detailsTabIdentifier));
    for (const QString& text : said) {
        EXPECT_FALSE(text.contains(QStringLiteral("could not be deleted")) || text.contains(QStringLiteral("could not reach"))) << text.toStdString();
    }

    api->standin.resume();
    details().deleteButton()->click();
    EXPECT_FALSE(details().presentedSheet()) << "Check Again reads the card, it asks for no second deletion";
    ASSERT_TRUE(waitFor([&] { return pane->selectedIdentifier() == QLatin1String(CWCardMaskingTabViewController::listTabIdentifier); },
                        std::chrono::seconds(120)));
    ASSERT_TRUE(waitFor([&] { return tiles().size() == 1 && tile(0).data(CardRole::balance).toString() == QStringLiteral("Closed"); },
                        std::chrono::seconds(120)));
    EXPECT_EQ(requests->count(QStringLiteral("DELETE"), *card->cardID), 1);
}

// A creation the service made whose answer was then a redirect (a portal, a gateway) is no
// answer: the form reads the cards, finds the new one and closes, without offering Create again,
// after one creation request.
TEST_F(CardScreensTest, ACreationAnsweredWithARedirectAfterItWasMadeFindsTheCardAndMakesNoSecond) {
    int row = 0;
    for (const int status : {302, 307}) {
        SCOPED_TRACE(status);
        auto faults = std::make_shared<testing_support::FaultTransport>();
        faults->setFault(testing_support::FaultTransport::request("POST", QStringLiteral("/cardmask/cards")),
                         platform::HttpResult::fromResponse({status, {{"Location", "https://portal.example/login"}}, "<html>Moved</html>"}),
                         testing_support::FaultTransport::Reach::service);
        auto requests = std::make_shared<CardRequestLog>(faults);
        sendThrough(requests);
        const QString shop = QStringLiteral("redirected%1.example").arg(++row);
        const QPointer<CWSafeCardFormViewController> form = typedNewCardForm(shop);
        ASSERT_TRUE(form);
        QTest::keyClick(form->valueTextField(), Qt::Key_Return);
        ASSERT_NE(form->stage(), CWSafeCardFormViewController::Stage::editing);
        bool createOffered = false;
        ASSERT_TRUE(waitFor(
            [&] {
                createOffered = createOffered || (form && form->stage() == CWSafeCardFormViewController::Stage::editing);
                return createOffered || (!list().presentedSheet() && tiles().contains(shop));
            },
            std::chrono::seconds(120)));
        EXPECT_FALSE(createOffered) << (form ? form->failureLabel()->text().toStdString() : std::string());
        EXPECT_EQ(requests->count(QStringLiteral("POST"), QStringLiteral("/cardmask/cards")), 1);
        pane.reset();
    }
}

// A closing answered with a success that brings nothing (an empty body, "{}", "[]") is no answer:
// the page reads the card, and shows it closed only when the service says it is.
TEST_F(CardScreensTest, AClosingAnsweredWithAnEmptySuccessIsClosedOnlyWhenTheCardReadsClosed) {
    struct Row {
        const char* body;
        bool reachedService;
    };
    const Row rows[] = {{"", false}, {"{}", false}, {"[]", true}};
    int row = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.body) + (r.reachedService ? " after the closing" : " without it"));
        auto faults = std::make_shared<testing_support::FaultTransport>();
        auto requests = std::make_shared<CardRequestLog>(faults);
        sendThrough(requests);
        const QString shop = QStringLiteral("empty-close%1.example").arg(++row);
        const auto card = createCard(shop, 1500);
        ASSERT_TRUE(card && card->cardID);
        faults->setFault(testing_support::FaultTransport::request("DELETE", *card->cardID),
                         platform::HttpResult::fromResponse({200, {}, r.body}),
                         r.reachedService ? testing_support::FaultTransport::Reach::service : testing_support::FaultTransport::Reach::none);
        showPane();
        ASSERT_TRUE(waitFor([&] { return tiles().contains(shop); }, std::chrono::seconds(120)));
        ASSERT_TRUE(pane->presentCardMaskingDetailsViewWithCard(*card->cardID));
        ASSERT_TRUE(waitFor([&] { return details().creditCard().has_value(); }, std::chrono::seconds(120)));
        details().deleteCardInfo();
        const auto shownClosed = [&] {
            const QModelIndex at = tile(int(tiles().indexOf(shop)));
            return at.isValid() && at.data(CardRole::balance).toString() == QStringLiteral("Closed");
        };
        if (r.reachedService) {
            ASSERT_TRUE(waitFor(shownClosed, std::chrono::seconds(120)));
        } else {
            ASSERT_TRUE(waitFor([&] { return details().statusLabel()->text().contains(QStringLiteral("still open")); },
                                std::chrono::seconds(120)))
                << details().statusLabel()->text().toStdString();
            EXPECT_TRUE(details().statusLabel()->isVisible());
            EXPECT_FALSE(shownClosed());
        }
        EXPECT_EQ(requests->count(QStringLiteral("DELETE"), *card->cardID), 1);
        pane.reset();
    }
}

// While a card is read its details say so, rather than "Unknown" and "None".
TEST_F(CardScreensTest, CardDetailsSayTheyAreLoadingWhileTheCardIsRead) {
    const auto card = createCard(QStringLiteral("slow.example"), 1500);
    ASSERT_TRUE(card && card->cardID);
    auto late = holdCardRead(*card->cardID);
    CWCardMaskingDetailsViewController page;
    page.viewModel()->setAccessObject(access);
    page.view()->show();
    page.setCardInfo({card->cardID, card->lastFourDigits(), card->domain, card->balance, card->closed});
    late->waitForHeldAnswer();
    EXPECT_EQ(page.expiryLabel()->text(), QStringLiteral("Loading\u2026"));
    EXPECT_EQ(page.billingAddressLabel()->text(), QStringLiteral("Loading\u2026"));
    EXPECT_TRUE(page.expiryLabel()->isVisible() && page.billingAddressLabel()->isVisible());
    const QStringList shown = shownCardTexts(page.view());
    EXPECT_FALSE(shown.contains(QStringLiteral("Unknown")) || shown.contains(QStringLiteral("None"))) << shown.join(u'|').toStdString();

    late->deliverHeld();
    late->waitUntilDelivered();
    ASSERT_TRUE(waitFor([&] { return page.creditCard().has_value(); }, std::chrono::seconds(120)));
    EXPECT_EQ(page.expiryLabel()->text(), cardText::expirationDate(*card));
    EXPECT_EQ(page.billingAddressLabel()->text(), cardText::billingAddress(*card->billingAddress));
}

// What the cards say when the service fails reads right for the kind of failure: a server error
// is not called a connection problem. A list that could not be read says so in place of the
// cards under either filter, never that every card is used up; the details and a refused deletion
// say it in their own words, and after a deletion driven from the keyboard failed the keyboard is
// still on the delete button.
TEST(CardFailureTexts, EachFailureReadsForItsKindOnTheListTheDetailsAndTheDeletion) {
    rest_testing::RecordingServer server;
    server.answerAll(rest_testing::Answer{500, R"({"status":"error","message":"internal"})"});
    const QString serverError = failures::sentence(failures::Failure::serviceError);
    struct Row {
        const char* name;
        bool listening;
        QStringList sentences;  // one of them is said
    } rows[] = {
        {"a server error", true, {serverError}},
        {"nobody listens", false,
         {failures::sentence(failures::Failure::noNetwork), failures::sentence(failures::Failure::serviceUnreachable)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::ScopedApiBaseUrl api(row.listening ? QUrl(QString::fromLatin1(server.baseUrl())) : cardsUnreachableBaseUrl());
        auto communication = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(),
                                                               std::make_shared<CWStripeEndpointCommunication>());
        auto tokens = std::make_shared<rest_testing::FixedTokens>(QStringLiteral("access"), QStringLiteral("identity"));
        communication->setAccessTokenProvider(tokens);
        // In a window of its own, as the main window holds it.
        ui::WindowController window;
        auto* tab = new CWCardMaskingTabViewController;  // owned by the window controller
        window.setContentViewController(tab);
        CWCardMaskingTabViewController& pane = *tab;
        pane.setTransitionOptions(0);
        pane.setCardMaskingAccessObject(CWCardMaskingAccessObject::create(CWCardMaskingManager::create(communication)));
        window.window()->resize(760, 560);
        window.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.window()));
        CWCardMaskingListViewController& list = *pane.listViewController();
        ASSERT_TRUE(waitFor([&] { return list.viewModel()->cardsFailed(); }, std::chrono::seconds(120)));
        const auto saysOneOf = [&](const QStringList& shown, const QString& what) {
            for (const QString& text : shown) {
                for (const QString& sentence : row.sentences) {
                    if (text.startsWith(what) && text.endsWith(sentence)) return true;
                }
            }
            return false;
        };
        for (CWButton* filter : {list.allCardsButton(), list.cardsWithFundsButton()}) {
            SCOPED_TRACE(filter->title().toStdString());
            filter->click();
            const QStringList shown = shownCardTexts(list.view());
            EXPECT_TRUE(saysOneOf(shown, QStringLiteral("Your masked cards could not be read."))) << shown.join(u'|').toStdString();
            EXPECT_FALSE(shown.join(u'|').contains(QStringLiteral("used up"))) << shown.join(u'|').toStdString();
            EXPECT_EQ(shown.join(u'|').count(QStringLiteral("could not be read")), 1) << "said once";
        }

        pane.selectTabWithIdentifier(QString::fromLatin1(CWCardMaskingTabViewController::detailsTabIdentifier));
        CWCardMaskingDetailsViewController& details = *pane.detailsViewController();
        details.setCardInfo(entry("111122223333", "shop.example", 500, false));
        ASSERT_TRUE(waitFor([&] { return details.viewModel()->cardFailed(); }, std::chrono::seconds(120)));
        EXPECT_TRUE(saysOneOf(shownCardTexts(details.view()), QStringLiteral("The card's details could not be read")))
            << shownCardTexts(details.view()).join(u'|').toStdString();

        details.deleteButton()->setFocus();
        ASSERT_TRUE(waitFor([&] { return details.deleteButton()->hasFocus(); }));
        QTest::keyClick(details.deleteButton(), Qt::Key_Space);
        auto* confirm = qobject_cast<CWDeleteSafeCardViewController*>(details.presentedSheet());
        ASSERT_TRUE(confirm);
        ASSERT_TRUE(QTest::qWaitForWindowActive(confirm->view()->window()));
        QTest::keyClick(confirm->view(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return !details.presentedSheet() && !details.viewModel()->isDeleting(); }, std::chrono::seconds(120)));
        EXPECT_TRUE(saysOneOf(shownCardTexts(details.view()), QStringLiteral("The card could not be deleted.")))
            << shownCardTexts(details.view()).join(u'|').toStdString();
        // The window's keyboard (where it goes as the window is active again) is still on the
        // button that was pressed.
        QWidget* kept = window.window()->focusWidget();
        EXPECT_EQ(kept, details.deleteButton()) << "the keyboard went to " << (kept ? kept->objectName().toStdString() : std::string("nowhere"));
    }
}
