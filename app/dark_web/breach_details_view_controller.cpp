#include "app/dark_web/breach_details_view_controller.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/dark_web/dark_web_account_row.h"
#include "app/dark_web/dark_web_breaches_list.h"
#include "app/dark_web/dark_web_hints.h"
#include "app/dark_web/dark_web_texts.h"
#include "app/dark_web/dark_web_view_model.h"
#include "app/dark_web/email_confirmation_view_controllers.h"
#include "app/services/icons/host_name.h"
#include "app/services/outcome_check.h"
#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/ui/clipboard.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/elided_label.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/popover.h"
#include "app/ui/pane_header.h"
#include "app/ui/row_button_keys.h"
#include "platform/qt/run_on.h"

namespace app::dark_web {

namespace {

// The box over the table that counts the breaches with sensitive data: a pale amber fill inside
// an amber border with rounded corners.
class NoticeBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0xe0, 0xa0, 0x40), 1.0));
        painter.setBrush(QColor(224, 160, 64, 26));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8.0, 8.0);
    }
};

CWButton* detailsButton(const QString& title, std::uint64_t style, QWidget* parent, int width = 0) {
    CWButton* button = makeBevelButton(title, style, parent, bevel::smallFontSize, 28);
    if (width > 0) button->setFixedWidth(width);
    return button;
}

}  // namespace

// ---- Details screen ----

BreachInformationDetailsViewController::BreachInformationDetailsViewController(QObject* parent)
    : BreachInformationDetailsViewController(Dependencies{}, parent) {}

BreachInformationDetailsViewController::BreachInformationDetailsViewController(Dependencies dependencies, QObject* parent)
    : ui::ViewController(parent), deps_(std::move(dependencies)) {
    if (!deps_.openUrl) deps_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!deps_.settings) deps_.settings = &Settings::standard();
}

BreachInformationDetailsViewController::~BreachInformationDetailsViewController() {
    QObject::disconnect(observation_);
    QObject::disconnect(rowsObservation_);
    // The hint goes back into the view while both still exist.
    if (hintsController_) hintsController_->closeHint();
}

DarkWebHintsController& BreachInformationDetailsViewController::hintsController() {
    if (!hintsController_) hintsController_ = std::make_unique<DarkWebHintsController>(*deps_.settings);
    return *hintsController_;
}

void BreachInformationDetailsViewController::setRepresentedObject(std::shared_ptr<DarkWebViewModel> viewModel) {
    QObject::disconnect(observation_);
    viewModel_ = std::move(viewModel);
    attachRows();
    if (!viewModel_) return;
    observation_ = connect(viewModel_.get(), &DarkWebViewModel::accountChanged, this,
                           [this](const DarkWebAccount& account, const DarkWebAccountAttribute& attribute) {
                               // Only the very address object shown, not another with the same text.
                               if (!account_ || !account.isSame(*account_)) return;
                               if (attribute.kind == DarkWebAccountAttribute::Kind::breaches) reloadRows();
                               else if (attribute.kind == DarkWebAccountAttribute::Kind::completion) updateChangePasswordBox();
                           });
}

void BreachInformationDetailsViewController::setAccount(const DarkWebAccount& account) {
    account_ = account;
    refresh();
}

QString BreachInformationDetailsViewController::emailText() const {
    if (!account_) return {};
    const std::size_t count = account_->breachCount();
    if (count == 0) return QStringLiteral("\"") + account_->email() + QStringLiteral("\" was not found in any known data breach.");
    return QStringLiteral("\"") + account_->email() + QStringLiteral("\" was found in ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" data breach:") : QStringLiteral(" data breaches:"));
}

QString BreachInformationDetailsViewController::changePasswordText() const {
    if (!account_) return {};
    const auto breaches = account_->breaches();
    const auto withPassword = std::count_if(breaches.begin(), breaches.end(), [](const DarkWebBreach& b) { return b.hasPassword().value_or(false); });
    return QString::number(withPassword) + QStringLiteral(" out of ") + QString::number(breaches.size()) +
           QStringLiteral(" breaches contain sensitive information");
}

QWidget* BreachInformationDetailsViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("BreachInformationDetailsViewController"));
    view->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(28, 20, 28, 20);
    layout->setSpacing(10);

    backButton_ = ui::makeBackLink(tr("Back"), view);
    connect(backButton_, &QAbstractButton::clicked, this, [this] { goBack(); });
    setBackButton(backButton_);
    // The screen has no field: the keyboard starts on its first control, where Escape also works.
    setInitialFocusWidget(backButton_);
    layout->addWidget(backButton_, 0, Qt::AlignLeft);

    mainTitleField_ = new QLabel(view);  // owned by the view
    mainTitleField_->setFont(boldCorvaneFontOfSize(18));
    mainTitleField_->setWordWrap(true);
    layout->addWidget(mainTitleField_);

    auto* box = new NoticeBox(view);  // owned by the view
    box->setObjectName(QStringLiteral("changePasswordBox"));
    auto* boxLayout = new QHBoxLayout(box);  // owned by the box
    // 14 and 10 points inside the 1-point border.
    boxLayout->setContentsMargins(15, 11, 15, 11);
    detailsIcon_ = new QLabel(box);
    detailsIcon_->setFixedSize(32, 32);
    changePasswordTextField_ = new QLabel(box);
    changePasswordTextField_->setFont(mediumCorvaneFontOfSize(14));
    changePasswordTextField_->setWordWrap(true);
    boxLayout->addWidget(detailsIcon_);
    boxLayout->addWidget(changePasswordTextField_, 1);
    changePasswordBox_ = box;
    layout->addWidget(box);

    auto* header = new QWidget(view);  // owned by the view
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 0, 12, 0);
    const QString titles[] = {DarkWebBreachRow::columnTitle(DarkWebBreachRow::Column::service),
                              DarkWebBreachRow::columnTitle(DarkWebBreachRow::Column::login),
                              DarkWebBreachRow::columnTitle(DarkWebBreachRow::Column::password), QString()};
    QLabel* labels[4];
    for (int i = 0; i < 4; ++i) {
        auto* label = new CWElidedLabel(header);
        label->setText(titles[i]);
        label->setFont(DarkWebBreachRow::columnTitleFont());
        if (const auto& colour = Color::Text::tableTitle()) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, colour->resolved(view));
            label->setPalette(palette);
        }
        labels[i] = label;
    }
    // The rows' columns: service, login and password share what the buttons' column leaves in
    // the rows' proportions, whatever their texts, so that the rows line up with the header.
    headerLayout->setSpacing(DarkWebBreachRow::columnSpacing);
    for (int column = 0; column < 3; ++column) {
        labels[column]->setSizePolicy(QSizePolicy::Ignored, labels[column]->sizePolicy().verticalPolicy());
        headerLayout->addWidget(labels[column], DarkWebBreachRow::columnStretches[column]);
    }
    headerLayout->addWidget(labels[3]);
    controlHeader_ = labels[3];
    tableHeader_ = header;
    layout->addWidget(header);

    auto* list = new QListView(view);  // owned by the view
    list->setItemDelegate(new DarkWebBreachRowDelegate(
        [this](const QModelIndex& index) { return row(index.row()); }, [this] { return controlWidth_; },
        [this] { return focusedAction_; }, list));  // owned by the list
    list->setFrameShape(QFrame::NoFrame);
    // A row with a shown password is taller; the rows follow the list's width, which never scrolls.
    list->setUniformItemSizes(false);
    list->setResizeMode(QListView::Adjust);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The rows lie on the screen's background.
    list->viewport()->setBackgroundRole(QPalette::Window);
    list->setAccessibleName(tr("Breaches"));
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    rowsList_ = list;
    rowsViewport_ = list->viewport();
    attachRows();
    hintAnchor_ = new QWidget(list->viewport());  // owned by the viewport
    hintAnchor_->hide();
    layout->addWidget(list, 1);
    // Without rows (an address found in no breach) the title says so; the space below stays empty.
    layout->addStretch(0);

    hintView_ = new CWPopoverView(view);  // owned by the view; shown in the hints controller's pop-over
    hintView_->setEdge(1);
    hintView_->setBorderRadius(8);
    hintView_->setTriangleSize(8);
    hintView_->setBackgroundColor(Color::Common::background());
    hintView_->setFixedWidth(280);
    hintView_->hide();
    auto* hintLayout = new QVBoxLayout(hintView_);  // owned by the hint
    hintLayout->setContentsMargins(20, 18, 20, 16);
    auto* hintText = new QLabel(tr("See what leaked here, then change the password on the site and mark it as changed."), hintView_);
    hintText->setWordWrap(true);
    hintText->setFont(corvaneFontOfSize(13));
    hintLayout->addWidget(hintText);
    auto* hintClose = detailsButton(tr("Close"), 2, hintView_, 80);
    hintClose->setObjectName(QStringLiteral("hintCloseButton"));
    connect(hintClose, &QAbstractButton::clicked, this, [this] { onCloseHint(); });
    // Escape and Return close it wherever the keyboard is (it starts on Back): neither leaves the
    // screen while the hint shows.
    setUpHintKeys(hintView_, [this] { onCloseHint(); }, HintKeys::escapeAndReturn);
    hintLayout->addWidget(hintClose, 0, Qt::AlignRight);
    view->installEventFilter(this);

    refresh();
    return view;
}

void BreachInformationDetailsViewController::viewWillAppear() { refresh(); }

void BreachInformationDetailsViewController::viewDidAppear() {
    sendEvent(Events::DarkWebScanner::detailsPageShow());
    if (!hintsController().shouldShowDetailsHint()) return;
    hintRegistered_ = true;
    // The tab reports the appearance when its slide has ended: the frame may not change again.
    showHint();
}

void BreachInformationDetailsViewController::viewWillDisappear() {
    hintRegistered_ = false;
    // Closed without being recorded: the hint comes again next time.
    if (hintsController().hintVisible()) hintsController().closeHint();
}

bool BreachInformationDetailsViewController::eventFilter(QObject* watched, QEvent* event) {
    if (hintRegistered_ && isViewLoaded() && watched == view() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        showHint();
    }
    if (auto* list = watched == rowsList_.data() ? qobject_cast<QListView*>(watched) : nullptr) {
        if (rowsEvent(list, event)) return true;
    }
    auto* list = watched == rowsViewport_.data() && rowsList_ ? qobject_cast<QListView*>(rowsList_.data()) : nullptr;
    if (list && event->type() == QEvent::Resize && static_cast<QResizeEvent*>(event)->oldSize().width() != list->viewport()->width()) {
        // The rows' heights follow the width (stacked actions, a wrapped password), which the
        // list lays out again by itself only when its height changes.
        updateHeaderColumns();
        list->doItemsLayout();
        rowsWereLaidOut();
    }
    if (list && event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = list->indexAt(at);
        const DarkWebBreachRow* shown = index.isValid() ? row(index.row()) : nullptr;
        for (const auto action : shown ? shown->actions() : std::vector<Action>{}) {
            if (actionRect(index.row(), action).contains(at)) {
                trigger(index.row(), action);
                return true;
            }
        }
    }
    return ui::ViewController::eventFilter(watched, event);
}

bool BreachInformationDetailsViewController::rowsEvent(QListView* list, QEvent* event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) list->viewport()->update();
    if (event->type() != QEvent::KeyPress) return false;
    const int current = list->currentIndex().row();
    const DarkWebBreachRow* shown = row(current);
    if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // The current row's shown password, as its Copy button copies it.
        trigger(current, Action::copyPassword);
        return true;
    }
    return ui::handleRowButtonKey(
        static_cast<QKeyEvent*>(event)->key(), shown ? std::optional(shown->actions()) : std::nullopt, focusedAction_,
        [this](std::optional<Action> action) { setFocusedAction(action); }, [this, current](Action action) { trigger(current, action); });
}

void BreachInformationDetailsViewController::showHint() {
    // Frame changes while the screen still slides in are ignored, and so is the time while the tab
    // allows no hints (the main window does not present the main screen).
    if (view()->x() != 0 || !presenter_ || !presenter_->allowsHints()) return;
    hintRegistered_ = false;  // one try per appearance
    if (!hintView_ || !moveHintAnchor()) return;
    hintsController().showHint(hintView_, hintAnchor_);
}

bool BreachInformationDetailsViewController::moveHintAnchor() {
    const DarkWebBreachRow* first = row(0);
    if (!first || !hintAnchor_) return false;
    // Over the first row's first button of its actions' column; a handled breach has none.
    std::optional<Action> button;
    for (const auto action : first->actions()) {
        if (action != Action::showPassword && !button) button = action;
    }
    if (!button) return false;
    hintAnchor_->setGeometry(actionRect(0, *button));
    return true;
}

void BreachInformationDetailsViewController::rowsWereLaidOut() {
    // The hidden anchor reports no move of its own: the shown hint is placed again beside it.
    if (hintsController_ && hintsController_->hintVisible() && moveHintAnchor()) hintsController_->placeHintAgain();
}

void BreachInformationDetailsViewController::onCloseHint() {
    hintsController().closeHint();
    hintsController().setShouldShowDetailsHint(false);
}

void BreachInformationDetailsViewController::refresh() {
    if (!isViewLoaded()) return;
    reloadRows();
    // The address may break at any of its characters, so that a long one wraps instead of running
    // past the edge; assistive technology reads the plain text.
    QString wrappable = emailText();
    if (account_) {
        QString address;
        for (const QChar c : account_->email()) {
            if (!address.isEmpty() && !c.isLowSurrogate()) address += QChar(0x200B);  // zero-width space
            address += c;
        }
        wrappable.replace(account_->email(), address);
    }
    mainTitleField_->setText(wrappable);
    mainTitleField_->setAccessibleName(emailText());
    // No table under a title that says nothing was found.
    const bool hasBreaches = account_ && account_->breachCount() > 0;
    tableHeader_->setVisible(hasBreaches);
    rowsView()->setVisible(hasBreaches);
    updateChangePasswordBox();
}

void BreachInformationDetailsViewController::attachRows() {
    QObject::disconnect(rowsObservation_);
    QObject::disconnect(currentChanged_);
    QListView* list = rowsView();
    rows_ = list && viewModel_ ? viewModel_->breachesList().model() : nullptr;
    if (!list) return;
    list->setModel(rows_);
    // The list makes a new selection model with each model it is given.
    if (list->selectionModel()) {
        currentChanged_ = connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { setFocusedAction(std::nullopt); });
    }
    if (viewModel_) rowsObservation_ = connect(&viewModel_->breachesList(), &DarkWebBreachesList::rowsChanged, this, [this] { rowsDidChange(); });
}

void BreachInformationDetailsViewController::reloadRows() {
    if (!isViewLoaded() || !viewModel_) return;
    viewModel_->breachesList().show(account_);
}

void BreachInformationDetailsViewController::rowsDidChange() {
    QListView* list = rowsView();
    if (!list || !rows_) return;
    // The widest row's buttons, in every row and over the header.
    actionsColumn_ = DarkWebBreachRow::actionsColumn(rows_->rows());
    updateHeaderColumns();
    // A row's height follows its shown password.
    list->doItemsLayout();
    rowsWereLaidOut();
    if (!list->currentIndex().isValid() && rows_->rowCount() > 0) list->setCurrentIndex(rows_->index(0));
    // A focused button that went away (Mark as changed once pressed) gives the keyboard back to the row.
    const DarkWebBreachRow* current = row(list->currentIndex().row());
    if (focusedAction_ && (!current || !current->isEnabled(*focusedAction_))) setFocusedAction(std::nullopt);
    list->viewport()->update();
}

void BreachInformationDetailsViewController::updateHeaderColumns() {
    const QListView* list = rowsView();
    if (!list) return;
    // The actions' column follows the rows' width; where the rows put their actions under the
    // columns, the header's columns share its width too.
    controlWidth_ = actionsColumn_.width(list->viewport()->width());
    controlHeader_->setFixedWidth(controlWidth_);
    controlHeader_->setVisible(!DarkWebBreachRow::stacksActions(list->viewport()->width(), controlWidth_));
}

void BreachInformationDetailsViewController::updateChangePasswordBox() {
    boxVisible_ = account_ && account_->breachCount() > 0 && !account_->isCompleted();
    if (!isViewLoaded()) return;
    changePasswordBox_->setVisible(boxVisible_);
    if (boxVisible_) {
        changePasswordTextField_->setText(changePasswordText());
        // The plain envelope is white for the dark look's box; the light box takes the dark one.
        QString icon = account_->accountDetailsIcon();
        if (icon == QLatin1String("OtherMailWhite") && appearanceOf(view()) == Appearance::light) icon = QStringLiteral("OtherMail");
        detailsIcon_->setPixmap(darkWebProviderIcon(icon, 32));
    }
}

int BreachInformationDetailsViewController::rowCount() const { return rows_ ? rows_->rowCount() : 0; }

const DarkWebBreachRow* BreachInformationDetailsViewController::row(int row) const { return rows_ ? rows_->rowAt(row) : nullptr; }

QListView* BreachInformationDetailsViewController::rowsView() const { return qobject_cast<QListView*>(rowsList_.data()); }

QRect BreachInformationDetailsViewController::actionRect(int row, Action action) const {
    QListView* list = rowsView();
    const DarkWebBreachRow* shown = this->row(row);
    if (!list || !shown) return {};
    const QRect item = list->visualRect(rows_->index(row));
    return shown->actionRect(QRect(item.topLeft(), QSize(item.width(), shown->boxHeight(item.width(), controlWidth_))), controlWidth_, action);
}

void BreachInformationDetailsViewController::setPasswordShown(int row, bool shown) {
    if (!this->row(row)) return;
    viewModel_->breachesList().setPasswordShown(row, shown);
}

void BreachInformationDetailsViewController::trigger(int row, Action action) {
    const DarkWebBreachRow* shown = this->row(row);
    const auto breach = shown ? viewModel_->breachesList().breach(row) : std::nullopt;
    if (!shown || !breach || !shown->isEnabled(action)) return;
    switch (action) {
    case Action::showPassword: setPasswordShown(row, !shown->passwordShown); return;
    case Action::copyPassword: ui::copySecretToClipboard(shown->password); return;
    case Action::showLeakedData:
        sendEvent(Events::DarkWebScanner::detailsPageShowPasswordButtonClick());
        showPasswordWanted();
        return;
    case Action::changePassword: changePasswordWanted(*breach); return;
    case Action::markAsChanged:
        viewModel_->breachesList().markAsChanged(row);
        return;
    }
}

void BreachInformationDetailsViewController::setFocusedAction(std::optional<Action> action) {
    focusedAction_ = action;
    if (auto* viewport = qobject_cast<QWidget*>(rowsViewport_.data())) viewport->update();
}

ui::ViewController* BreachInformationDetailsViewController::currentSheet() const { return sheet_.data(); }

void BreachInformationDetailsViewController::sendEvent(const StatisticEvent& event) {
    if (viewModel_) viewModel_->sendEvent(event);
    else Statistic::shared().sendEvent(event);
}

void BreachInformationDetailsViewController::goBack() {
    sendEvent(Events::DarkWebScanner::backButtonClick());
    if (presenter_) presenter_->presentDarkWebMainView();
}

std::optional<QUrl> BreachInformationDetailsViewController::siteURL(const QString& domain) {
    const QString trimmed = domain.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const bool hasScheme = trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://"));
    if (!hasScheme) {
        // A bare domain must be a host name: "site.example@other.example" would open other.example.
        const auto host = validatedHostName(trimmed);
        if (!host) return std::nullopt;
        return QUrl(QStringLiteral("https://") + *host, QUrl::StrictMode);
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    // Only a web address with a host is opened, and none whose user info hides its real host.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return std::nullopt;
    return url;
}

void BreachInformationDetailsViewController::changePasswordWanted(const DarkWebBreach& breach) {
    const auto domain = breach.domain();
    if (!domain) return;
    if (const auto url = siteURL(*domain)) deps_.openUrl(*url);
}

// ---- Ownership confirmation ----

void BreachInformationDetailsViewController::presentSheet(ui::ViewController* sheet) {
    sheet_ = sheet;
    if (!presentAsSheet(sheet)) sheet->setParent(this);
}

void BreachInformationDetailsViewController::dismissSheet(ui::ViewController* sheet) {
    if (!sheet) return;
    if (sheet_ == sheet) sheet_ = nullptr;
    // A presented sheet is released by its dismissal; one that could not be presented here.
    if (sheet->sheetWindow()) dismissViewController(sheet);
    else sheet->deleteLater();
}

void BreachInformationDetailsViewController::showPasswordWanted() {
    if (account_ && account_->isConfirmed()) return;
    auto* sheet = new EmailConfirmationCodeRequestViewController(account_ ? std::optional(account_->email()) : std::optional(QString()),
                                                                 [this](const StatisticEvent& e) { sendEvent(e); }, this);
    // The code of a sheet cancelled while it was being sent is still under way: this sheet waits
    // for it instead of sending a second one.
    sheet->setSending(codeSending_);
    requestSheet_ = sheet;
    connect(sheet, &EmailConfirmationCodeRequestViewController::started, this, [this](auto* s) { codeRequestStarted(s); });
    connect(sheet, &EmailConfirmationCodeRequestViewController::cancelled, this, [this](auto* s) { dismissSheet(s); });
    presentSheet(sheet);
}

void BreachInformationDetailsViewController::codeRequestStarted(EmailConfirmationCodeRequestViewController* sheet) {
    if (!account_ || !viewModel_) return dismissSheet(sheet);
    if (codeSending_) return;
    codeSending_ = true;
    // The request sheet stays, Send Code busy, until the answer; the answer goes to the request
    // sheet shown then, and to none when the user cancelled meanwhile.
    using CodeSendFailure = DarkWebViewModel::CodeSendFailure;
    viewModel_->sendConfirmationCode(account_->email(), platform::callbackOn(this, [this](std::optional<CodeSendFailure> failure,
                                                                                           std::optional<QDateTime> expiry) {
                                         codeSending_ = false;
                                         EmailConfirmationCodeRequestViewController* request = requestSheet_.data();
                                         if (!request || sheet_.data() != request) return;
                                         dismissSheet(request);
                                         if (failure) return openFailure(failure->sentence, failure->mayHaveBeenSent);
                                         expiry_ = expiry;
                                         openCodeEntry(false);
                                     }));
}

void BreachInformationDetailsViewController::openCodeEntry(bool deliveryUnknown) {
    auto* sheet = new EmailConfirmationSendCodeViewController(account_ ? account_->email() : QString(),
                                                              [this](const StatisticEvent& e) { sendEvent(e); }, deps_.now, this);
    sheet->setDeliveryUnknown(deliveryUnknown);
    sheet->setVerificationCodeExpirationDate(expiry_);
    if (sendConfirmationCodeController_) sendConfirmationCodeController_->deleteLater();
    sendConfirmationCodeController_ = sheet;
    connect(sheet, &EmailConfirmationSendCodeViewController::wantsToVerifyCode, this,
            [this](auto* s, const QString& code) { verifyCode(s, code); });
    connect(sheet, &EmailConfirmationSendCodeViewController::wantsToResendCode, this,
            [this](auto* s, const QString& email) { resendCode(s, email); });
    connect(sheet, &EmailConfirmationSendCodeViewController::cancelled, this, [this](auto* s) { dismissSheet(s); });
    presentSheet(sheet);
}

void BreachInformationDetailsViewController::openFailure(const QString& description, bool codeMayHaveBeenSent) {
    // The sheet's title says that something went wrong; the text says what. A code that may
    // have been sent can be entered from the sheet, without an expiry of its own.
    auto* sheet = new EmailConfirmationFailedViewController(description, this, codeMayHaveBeenSent);
    connect(sheet, &EmailConfirmationFailedViewController::wantsCodeEntry, this, [this](auto* s) {
        dismissSheet(s);
        expiry_.reset();
        openCodeEntry(true);
    });
    presentSheet(sheet);
}

void BreachInformationDetailsViewController::verifyCode(EmailConfirmationSendCodeViewController* sheet, const QString& code) {
    if (!account_ || !viewModel_) return sheet->setChecking(false);
    QPointer<EmailConfirmationSendCodeViewController> entry(sheet);
    using CodeCheckFailure = DarkWebViewModel::CodeCheckFailure;
    viewModel_->verifyConfirmationCode(
        code, account_->email(), platform::callbackOn(this, [this, entry](std::optional<CodeCheckFailure> failure, bool ok) {
            if (failure) {
                // The code could not be checked, so it may well be right: the code is not marked.
                unansweredCheck_ = failure->sentence;
                // A check whose answer was lost may have used the code: whether the address is
                // confirmed now tells.
                if (failure->mayHaveGoneThrough) return checkOwnership(entry, OwnershipQuestion::afterLostAnswer);
                if (entry) {
                    entry->setChecking(false);
                    entry->setVerificationError(failure->sentence, false);
                }
                return;
            }
            if (!ok && unansweredCheck_) return checkOwnership(entry, OwnershipQuestion::afterRefusal);
            if (entry) entry->setChecking(false);
            if (!ok) {
                sendEvent(Events::DarkWebScanner::enterCodePopupInvalidCode());
                if (entry) entry->setVerificationError(QStringLiteral("Confirmation code invalid"));
                return;
            }
            ownershipConfirmed(entry);
        }));
}

void BreachInformationDetailsViewController::checkOwnership(EmailConfirmationSendCodeViewController* sheet, OwnershipQuestion question) {
    QPointer<EmailConfirmationSendCodeViewController> entry(sheet);
    const QString email = account_ ? account_->email() : QString();
    // The sentence of the scan that failed, for a check that cannot tell.
    auto scanFailure = std::make_shared<QString>();
    auto* check = new OutcomeCheck(
        [model = std::weak_ptr(viewModel_), email, scanFailure](std::function<void(OutcomeCheck::Finding)> found) {
            auto strong = model.lock();
            if (!strong) return found(OutcomeCheck::Finding::unreadable);
            strong->scan(email, [found, scanFailure](std::optional<QString> error, std::optional<DarkWebAccount> account) {
                if (error || !account) {
                    if (error) *scanFailure = *error;
                    return found(OutcomeCheck::Finding::unreadable);
                }
                found(account->isConfirmed() ? OutcomeCheck::Finding::made : OutcomeCheck::Finding::notMade);
            });
        },
        this);
    connect(check, &OutcomeCheck::settled, this, [this, entry, check, scanFailure, question](OutcomeCheck::Outcome outcome) {
        check->deleteLater();
        if (entry) entry->setChecking(false);
        switch (outcome) {
        case OutcomeCheck::Outcome::made:
            return ownershipConfirmed(entry);
        case OutcomeCheck::Outcome::notMade:
            unansweredCheck_.reset();
            if (question == OwnershipQuestion::afterLostAnswer) {
                // The lost check did not confirm the address, and nothing said the code was
                // wrong: it can be checked again.
                if (entry) entry->setVerificationError(texts::codeNotChecked(), false);
                return;
            }
            sendEvent(Events::DarkWebScanner::enterCodePopupInvalidCode());
            if (entry) entry->setVerificationError(QStringLiteral("Confirmation code invalid"));
            return;
        case OutcomeCheck::Outcome::unknown:
            // Neither the code nor the address could be told: the code is not marked. Right
            // after the lost answer its own sentence says the most (the check may have gone
            // through); after a refusal, the scan's failure does.
            if (entry) {
                const bool ownSentence = question == OwnershipQuestion::afterLostAnswer || scanFailure->isEmpty();
                entry->setVerificationError(ownSentence ? unansweredCheck_.value_or(QString()) : *scanFailure, false);
            }
            return;
        }
    });
    check->check();
}

void BreachInformationDetailsViewController::ownershipConfirmed(EmailConfirmationSendCodeViewController* sheet) {
    unansweredCheck_.reset();
    sendConfirmationCodeController_ = nullptr;
    expiry_.reset();
    if (sheet) dismissSheet(sheet);
    auto* finished = new EmailConfirmationFinishedViewController([this](const StatisticEvent& e) { sendEvent(e); }, this);
    connect(finished, &EmailConfirmationFinishedViewController::ended, this, [this](auto* s) { confirmationFinished(s); });
    presentSheet(finished);
}

void BreachInformationDetailsViewController::resendCode(EmailConfirmationSendCodeViewController* sheet, const QString& email) {
    if (!viewModel_) return sheet->setResending(false);
    QPointer<EmailConfirmationSendCodeViewController> entry(sheet);
    using CodeSendFailure = DarkWebViewModel::CodeSendFailure;
    viewModel_->sendConfirmationCode(email, platform::callbackOn(this, [this, entry](std::optional<CodeSendFailure> failure,
                                                                                     std::optional<QDateTime> expiry) {
                                         if (entry) entry->setResending(false);
                                         if (failure && failure->mayHaveBeenSent) {
                                             // The new code may be on its way: the entry stays for it, and
                                             // says why no countdown runs.
                                             if (entry) {
                                                 entry->setDeliveryUnknown(true);
                                                 entry->setVerificationError(failure->sentence, false);
                                             }
                                             return;
                                         }
                                         if (!expiry) {
                                             if (entry) dismissSheet(entry);
                                             openFailure(QStringLiteral("Confirmation code was not sent"));
                                             return;
                                         }
                                         expiry_ = expiry;
                                         if (entry) {
                                             entry->setDeliveryUnknown(false);
                                             entry->setVerificationError(std::nullopt);
                                         }
                                         if (sendConfirmationCodeController_) sendConfirmationCodeController_->setVerificationCodeExpirationDate(expiry);
                                     }));
}

void BreachInformationDetailsViewController::confirmationFinished(EmailConfirmationFinishedViewController* sheet) {
    dismissSheet(sheet);
    goBack();
    if (viewModel_) viewModel_->confirmAddress(account_ ? account_->email() : QString());
}

}  // namespace app::dark_web
