// The masked-cards pane and its sheets, over the real card-masking manager whose REST client
// talks to a scripted transport answering with made-up cards (nothing talks to a network).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <utility>
#include <vector>

#include "app/cards/card_masking_details.h"
#include "app/cards/card_masking_list.h"
#include "app/cards/card_masking_manager.h"
#include "app/cards/card_masking_tab.h"
#include "app/cards/card_masking_view_model.h"
#include "app/cards/safe_card_form.h"
#include "app/services/rest/access_token_provider.h"
#include "app/services/rest/privacy_endpoint_communication.h"
#include "app/services/rest/stripe_endpoint_communication.h"
#include "app/services/rest/web_service_communication.h"
#include "app/ui/controls/text_fields.h"
#include "platform/http/scripted_transport.h"
#include "app/shell/screen_main.h"
#include "app/ui/controls/button.h"
#include "tests/app/gallery/gallery.h"
#include "tests/app/gallery/held_transport.h"

namespace gallery {

namespace {

class GalleryTokens final : public app::CWAccessTokenProviderProtocol {
public:
    void getAccessToken(TokenCompletion completion) override { completion(QStringLiteral("gallery"), QStringLiteral("gallery")); }
};

QJsonObject cardJson(const char* id, const char* domain, qint64 balance, bool closed, const char* number) {
    return QJsonObject{{"id", id},
                       {"domain", domain},
                       {"available_balance", balance},
                       {"is_closed", closed},
                       {"last_four", QString::fromLatin1(number).right(4)},
                       {"number", number},
                       {"cvc", "471"},
                       {"expiry_month", "07"},
                       {"expiry_year", "2028"},
                       {"billing_name", "Masked Card Holder"},
                       {"billing_address1", "1 Market Street"},
                       {"billing_city", "San Francisco"},
                       {"billing_region", "CA"},
                       {"billing_country", "US"},
                       {"billing_code", "94105"}};
}

const QJsonArray& galleryCards() {
    static const QJsonArray cards = {cardJson("100000000001", "shop.example", 4750, false, "4000123412341234"),
                                     cardJson("100000000002", "books.example.org", 1299, false, "4000567856785678"),
                                     cardJson("100000000003", "travel.example.net", 0, true, "4000901290129012"),
                                     cardJson("100000000004", "music.example", 25000, false, "4000345634563456")};
    return cards;
}

platform::HttpResult answer(const QJsonObject& body, int status = 200) {
    platform::HttpResponse response;
    response.statusCode = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return platform::HttpResult::fromResponse(response);
}

// A guest network's sign-in page answered in the service's place, with a success status.
platform::HttpResult portalPage() {
    platform::HttpResponse response;
    response.statusCode = 200;
    response.headers = {{"Content-Type", "text/html"}};
    response.body = "<html><body><h1>Welcome to the guest network</h1><a href=\"/login\">Sign in</a></body></html>";
    return platform::HttpResult::fromResponse(response);
}

// A manager whose service lists the gallery's cards (or none), and shows each with three
// transactions, except the last card, which has none yet.
// Unreadable: the service fails the list (Unreadable::list) or every card's own details
// (Unreadable::card).
// Unreadable::afterCreation: a new card's request gets no answer in time, and no list read
// answers after it (the service went away while the card was asked for).
// Unreadable::notYet: the service lists the cards but has not yet answered for a card's own
// details and transactions.
// Unreadable::listAgain: the list is read once; a sign-in page answers every later read in the
// service's place.
// Unreadable::transactions: a sign-in page answers a card's transactions in the service's place.
// Unreadable::deleting: a card's deletion is not answered yet.
// Unreadable::deletionChecking: a card's deletion gets no answer in time, and the read of the card
// that follows is not answered yet; Unreadable::deletionUnchecked: that read fails;
// Unreadable::deletionLost: the reads that follow find the card open.
// Unreadable::creationLost: a new card's request gets no answer in time, and the lists read
// after it hold no card for its shop.
enum class Unreadable {
    nothing, list, card, afterCreation, notYet, listAgain, transactions, deleting, deletionChecking, deletionUnchecked,
    deletionLost, creationLost
};
std::shared_ptr<app::CWCardMaskingAccessObject> galleryAccess(bool withCards, Unreadable unreadable = Unreadable::nothing) {
    static auto tokens = std::make_shared<GalleryTokens>();
    auto scripted = std::make_shared<platform::ScriptedHttpTransport>();
    auto deleted = std::make_shared<std::atomic<bool>>(false);  // a deletion was sent
    const auto held = [unreadable, deleted](const platform::HttpRequest& request) {
        const bool list = request.url.path().endsWith(QLatin1String("/cardmask/cards"));
        switch (unreadable) {
        case Unreadable::notYet: return !list;
        case Unreadable::deleting: return request.method == "DELETE";
        case Unreadable::deletionChecking: return !list && request.method != "DELETE" && deleted->load();
        default: return false;
        }
    };
    const auto transport = std::make_shared<HeldTransport>(scripted, held);
    auto asked = std::make_shared<bool>(false);   // a new card was asked for
    auto listed = std::make_shared<bool>(false);  // the list was read once
    scripted->setResponder([withCards, unreadable, asked, deleted, listed](const platform::HttpRequest& request) {
        const QString path = request.url.path();
        const QJsonObject ok{{"status", "ok"}};
        const QJsonObject failed{{"status", "error"}, {"message", "internal error"}};
        if (unreadable == Unreadable::afterCreation && (request.method == "POST" || *asked)) {
            *asked = true;
            return platform::HttpResult::fromError(platform::HttpError::Code::timedOut, QStringLiteral("no answer"));
        }
        if (unreadable == Unreadable::creationLost && request.method == "POST") {
            return platform::HttpResult::fromError(platform::HttpError::Code::timedOut, QStringLiteral("no answer"));
        }
        if (request.method == "DELETE") {
            deleted->store(true);
            return platform::HttpResult::fromError(platform::HttpError::Code::timedOut, QStringLiteral("no answer"));
        }
        if (unreadable == Unreadable::deletionUnchecked && deleted->load() && !path.endsWith(QLatin1String("/cardmask/cards"))) {
            return answer(failed, 500);
        }
        if (path.endsWith(QLatin1String("/cardmask/cards"))) {
            if (unreadable == Unreadable::list) return answer(failed, 500);
            if (unreadable == Unreadable::listAgain && std::exchange(*listed, true)) return portalPage();
            QJsonObject body = ok;
            QJsonArray list;
            if (withCards) list = galleryCards();
            body.insert(QStringLiteral("cards"), list);
            return answer(body);
        }
        if (path.endsWith(QLatin1String("/transactions"))) {
            if (unreadable == Unreadable::transactions) return portalPage();
            QJsonObject body = ok;
            const QString last = galleryCards().last().toObject().value(QStringLiteral("id")).toString();
            if (path.contains(last)) {
                body.insert(QStringLiteral("transactions"), QJsonArray());
                return answer(body);
            }
            body.insert(QStringLiteral("transactions"),
                        QJsonArray{QJsonObject{{"merchant", "Shop Example"}, {"date", "2026-12-01T10:15:00.000+0000"}, {"status", "settled"}, {"amount", "12.50"}},
                                   QJsonObject{{"merchant", "Shop Example Shipping"}, {"date", "2026-12-02T08:05:00.000+0000"}, {"status", "pending"}, {"amount", "4.99"}},
                                   QJsonObject{{"merchant", "Card verification"}, {"date", "2026-11-30T18:40:00.000+0000"}, {"status", "declined"}, {"amount", "0"}}});
            return answer(body);
        }
        for (const QJsonValue& card : galleryCards()) {
            if (path.endsWith(QLatin1Char('/') + card.toObject().value(QStringLiteral("id")).toString())) {
                if (unreadable == Unreadable::card) return answer(failed, 500);
                QJsonObject body = ok;
                body.insert(QStringLiteral("card"), card);
                return answer(body);
            }
        }
        return answer(QJsonObject{{"status", "error"}, {"message", "no such card"}}, 404);
    });
    auto client = app::CWWebServiceCommunication::create(std::make_shared<app::CWPrivacyEndpointCommunication>(transport),
                                                         std::make_shared<app::CWStripeEndpointCommunication>(transport));
    client->setAccessTokenProvider(tokens);
    return app::CWCardMaskingAccessObject::create(app::CWCardMaskingManager::create(client));
}

app::CWSafeCardInfo galleryEntry(int index) {
    const QJsonObject card = galleryCards()[index].toObject();
    return app::CWSafeCardInfo{card.value("id").toString(), card.value("last_four").toString(), card.value("domain").toString(),
                               std::uint64_t(card.value("available_balance").toInteger()), card.value("is_closed").toBool()};
}

// The masked-cards pane in the main window: its list, or the details of the card at index details.
std::unique_ptr<app::ui::WindowController> cardsPane(bool withCards, std::optional<int> details, bool showCVC,
                                                     app::CWCardMaskingTabViewController** made = nullptr,
                                                     Unreadable unreadable = Unreadable::nothing) {
    auto* pane = new app::CWCardMaskingTabViewController;  // owned by the main screen
    pane->setCardMaskingAccessObject(galleryAccess(withCards, unreadable));
    if (details) {
        pane->setTransitionOptions(0);
        pane->selectTabWithIdentifier(QString::fromLatin1(app::CWCardMaskingTabViewController::detailsTabIdentifier));
        pane->detailsViewController()->setCardInfo(galleryEntry(*details));
        if (showCVC) pane->detailsViewController()->setShowCVCCode(true);
    }
    if (made) *made = pane;
    return mainWindowWithPane(app::FeatureTab::creditCardMasking, pane);
}

// A sheet over the pane with the cards listed.
std::unique_ptr<app::ui::WindowController> overCards(app::ui::ViewController* sheet) {
    app::CWCardMaskingTabViewController* pane = nullptr;
    auto window = cardsPane(true, std::nullopt, false, &pane);
    sheetOnceShown(*window, pane, sheet);
    return window;
}

std::unique_ptr<app::ui::WindowController> deleteSheet(int index) {
    auto* sheet = new app::CWDeleteSafeCardViewController;  // owned by the pane once presented
    const QJsonObject card = galleryCards()[index].toObject();
    app::CWSafeCard full;
    full.cardID = card.value("id").toString();
    full.domain = card.value("domain").toString();
    full.balance = std::uint64_t(card.value("available_balance").toInteger());
    full.closed = card.value("is_closed").toBool();
    full.number = card.value("number").toString();
    sheet->setCreditCard(full);
    return overCards(sheet);
}

// The new-card form filled in; validate checks the fields as Create does, create presses Create,
// which here, with no service to ask, fails as a request that brought no card.
std::unique_ptr<app::ui::WindowController> form(const QString& domain, const QString& amount, bool validate, bool create = false,
                                                Unreadable unreadable = Unreadable::nothing,
                                                QPointer<app::CWSafeCardFormViewController>* made = nullptr) {
    auto* sheet = new app::CWSafeCardFormViewController;  // owned by the pane once presented
    if (made) *made = sheet;
    // Without a service of its own the form's request brings no card; with one, it is asked.
    if (unreadable != Unreadable::nothing) sheet->setCardMaskingAccessObject(galleryAccess(true, unreadable));
    auto window = overCards(sheet);
    onceShown(*window, [sheet, domain, amount, validate, create] {
        sheet->domainTextField()->setText(domain);
        sheet->valueTextField()->setText(amount);
        if (validate) sheet->validateFields();
        if (create) sheet->createButton()->click();
    });
    return window;
}

std::unique_ptr<app::ui::WindowController> paymentFailed() {
    auto* sheet = new app::CWPaymentWasFailedViewController;  // owned by the pane once presented
    sheet->setTotalFee(app::safeCardAmount::totalWithFee(1000));
    sheet->setLastFourDigits(QStringLiteral("4242"));
    return overCards(sheet);
}

// Runs then once ready() is true, looking every few milliseconds while context lives.
void whenTrue(QObject* context, std::function<bool()> ready, std::function<void()> then) {
    auto* waiting = new QTimer(context);  // owned by the context until it stops
    QObject::connect(waiting, &QTimer::timeout, waiting, [waiting, ready = std::move(ready), then = std::move(then)] {
        if (!ready()) return;
        waiting->stop();
        waiting->deleteLater();
        then();
    });
    waiting->start(10);
}

// The details of the first card, read, then deleted as the delete sheet's Delete asks; the
// picture waits for the state the deletion's answers (unreadable) lead to.
std::unique_ptr<app::ui::WindowController> deletion(Unreadable unreadable) {
    app::CWCardMaskingTabViewController* pane = nullptr;
    auto window = cardsPane(true, 0, false, &pane, unreadable);
    const QPointer<app::CWCardMaskingDetailsViewController> details(pane->detailsViewController());
    onceShown(*window, [details] {
        if (!details) return;
        whenTrue(details, [details] { return details && details->creditCard() && details->transactions(); },
                 [details] { if (details) details->deleteCardInfo(); });
    });
    using Deletion = app::CardMaskingViewModel::Deletion;
    const Deletion awaited = unreadable == Unreadable::deleting           ? Deletion::deleting
                             : unreadable == Unreadable::deletionChecking ? Deletion::checking
                             : unreadable == Unreadable::deletionLost     ? Deletion::none
                                                                          : Deletion::unchecked;
    // A deletion is over once the card read again was found open: the status says so with no
    // deletion under way.
    drawOnceTrue([details, awaited] {
        return details && details->viewModel()->deletion() == awaited && details->statusLabel()->isVisible();
    });
    return window;
}

}  // namespace

void addCardScreens() {
    const auto settle = std::chrono::milliseconds(600);
    addWindow(QStringLiteral("cards_list"), QStringLiteral("intro"), [] { return cardsPane(false, std::nullopt, false); }, settle);
    addWindow(QStringLiteral("cards_list"), QStringLiteral("cards"), [] { return cardsPane(true, std::nullopt, false); }, settle);
    // The list's sorting menu, opened from its Sort By.
    addWindow(QStringLiteral("cards_list"), QStringLiteral("sort_menu"), [] {
        auto window = cardsPane(true, std::nullopt, false);
        openSortMenuOnceShown(*window);
        return window;
    }, settle);
    addWindow(QStringLiteral("cards_list"), QStringLiteral("unreadable"),
              [] { return cardsPane(true, std::nullopt, false, nullptr, Unreadable::list); }, settle);
    // The cards read before stay, with the list's later read answered by a sign-in page said over them.
    addWindow(QStringLiteral("cards_list"), QStringLiteral("unreadable_again"), [] {
        app::CWCardMaskingTabViewController* pane = nullptr;
        auto window = cardsPane(true, std::nullopt, false, &pane, Unreadable::listAgain);
        onceShown(*window, [pane] { pane->listViewController()->reloadSafeCards(); });
        return window;
    }, settle);
    addWindow(QStringLiteral("cards_details"), QStringLiteral("cvc_hidden"), [] { return cardsPane(true, 0, false); }, settle);
    addWindow(QStringLiteral("cards_details"), QStringLiteral("unreadable"), [] { return cardsPane(true, 0, false, nullptr, Unreadable::card); },
              settle);
    // The card's details asked for and not answered yet.
    addWindow(QStringLiteral("cards_details"), QStringLiteral("loading"), [] { return cardsPane(true, 0, false, nullptr, Unreadable::notYet); },
              settle);
    // A card read, its transactions answered by a sign-in page: they could not be read, not none.
    addWindow(QStringLiteral("cards_details"), QStringLiteral("transactions_unreadable"),
              [] { return cardsPane(true, 0, false, nullptr, Unreadable::transactions); }, settle);
    addWindow(QStringLiteral("cards_details"), QStringLiteral("cvc_shown"), [] { return cardsPane(true, 0, true); }, settle);
    addWindow(QStringLiteral("cards_details"), QStringLiteral("closed"), [] { return cardsPane(true, 2, false); }, settle);
    addWindow(QStringLiteral("cards_details"), QStringLiteral("no_transactions"), [] { return cardsPane(true, 3, false); }, settle);
    // A deletion waiting for its answer; one that got none, while the card is read again; and
    // with that read failed too, when only Check Again is offered.
    addWindow(QStringLiteral("cards_details"), QStringLiteral("deleting"), [] { return deletion(Unreadable::deleting); }, settle);
    addWindow(QStringLiteral("cards_details"), QStringLiteral("deletion_may_have_closed"),
              [] { return deletion(Unreadable::deletionChecking); }, settle);
    addWindow(QStringLiteral("cards_details"), QStringLiteral("deletion_check_again"),
              [] { return deletion(Unreadable::deletionUnchecked); }, settle);
    // A deletion that got no answer, whose check found the card still open.
    addWindow(QStringLiteral("cards_details"), QStringLiteral("deletion_still_open"), [] { return deletion(Unreadable::deletionLost); },
              settle);
    addWindow(QStringLiteral("cards_sheets"), QStringLiteral("delete"), [] { return deleteSheet(0); }, settle);
    addWindow(QStringLiteral("cards_sheets"), QStringLiteral("form"),
              [] { return form(QStringLiteral("shop.example"), QStringLiteral("150"), false); }, settle);
    addWindow(QStringLiteral("cards_sheets"), QStringLiteral("form_cents"),
              [] { return form(QStringLiteral("shop.example"), QStringLiteral("25.4"), false); }, settle);
    addWindow(QStringLiteral("cards_sheets"), QStringLiteral("form_errors"), [] { return form(QString(), QStringLiteral("0.5"), true); },
              settle);
    addWindow(QStringLiteral("cards_sheets"), QStringLiteral("payment_failed"), [] { return paymentFailed(); }, settle);
    addWindow(QStringLiteral("cards_sheets"), QStringLiteral("form_service_failure"),
              [] { return form(QStringLiteral("shop.example"), QStringLiteral("12.50"), false, true); }, settle);
    // A creation that got no answer, and no list to tell whether it made the card: the form says
    // the outcome is unknown and offers only Check Again.
    addWindow(QStringLiteral("cards_sheets"), QStringLiteral("form_outcome_unknown"),
              [] { return form(QStringLiteral("shop.example"), QStringLiteral("12.50"), false, true, Unreadable::afterCreation); }, settle);
    // A creation that got no answer, whose check found no card for the shop in the lists read
    // after it: none was made, and the form can create it again.
    addWindow(QStringLiteral("cards_sheets"), QStringLiteral("form_none_made"), [] {
        QPointer<app::CWSafeCardFormViewController> sheet;
        auto window = form(QStringLiteral("newshop.example"), QStringLiteral("12.50"), false, true, Unreadable::creationLost, &sheet);
        drawOnceTrue([sheet] {
            return sheet && sheet->stage() == app::CWSafeCardFormViewController::Stage::editing && sheet->failureLabel()->isVisible();
        });
        return window;
    }, settle);
}

}  // namespace gallery
