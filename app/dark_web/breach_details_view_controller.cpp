#include "app/dark_web/breach_details_view_controller.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

#include "app/dark_web/dark_web_account_row.h"
#include "app/dark_web/dark_web_hints.h"
#include "app/dark_web/dark_web_view_model.h"
#include "app/dark_web/email_confirmation_view_controllers.h"
#include "app/services/icons/host_name.h"
#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/elided_label.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/popover.h"
#include "platform/qt/run_on.h"

namespace app::dark_web {

namespace {

const QColor kNoticeColour(0x8a, 0x93, 0xa3);
// The columns of the header and of every row: service, login and password share what the
// buttons' column leaves in these proportions, whatever their texts, so the rows line up with the
// header; the buttons' column is as wide in every row (alignControlColumns).
constexpr int kColumnStretches[] = {4, 3, 3};

void addColumns(QHBoxLayout* layout, std::initializer_list<QWidget*> texts, QWidget* control) {
    int column = 0;
    for (QWidget* text : texts) {
        text->setSizePolicy(QSizePolicy::Ignored, text->sizePolicy().verticalPolicy());
        layout->addWidget(text, kColumnStretches[column++]);
    }
    layout->addWidget(control);
}

CWButton* detailsButton(const QString& title, std::uint64_t style, QWidget* parent, int width = 0) {
    CWButton* button = makeBevelButton(title, style, parent, bevel::smallFontSize, 28);
    if (width > 0) button->setFixedWidth(width);
    return button;
}

void styleValue(CWElidedLabel* label, const QString& text, int size, bool notice) {
    label->setText(text);
    label->setFont(corvaneFontOfSize(size));
    QPalette palette = label->palette();
    if (notice) palette.setColor(QPalette::WindowText, kNoticeColour);
    else palette.setColor(QPalette::WindowText, label->parentWidget() ? label->parentWidget()->palette().color(QPalette::WindowText) : Qt::black);
    label->setPalette(palette);
}

QPixmap defaultSiteIcon(int size) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x7a, 0x86, 0x99), 1.5));
    const QRectF circle(2, 2, size - 4, size - 4);
    painter.drawEllipse(circle);
    painter.drawEllipse(QRectF(size * 0.32, 2, size * 0.36, size - 4));
    painter.drawLine(QPointF(2, size / 2.0), QPointF(size - 2, size / 2.0));
    return pixmap;
}

}  // namespace

// ---- Title view ----

DarkWebBreachDetailsTitleView::DarkWebBreachDetailsTitleView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);  // owned by the view
    layout->setContentsMargins(0, 0, 0, 0);
    icon_ = new QLabel(this);
    icon_->setFixedSize(28, 28);
    auto* texts = new QVBoxLayout;  // owned by the layout
    texts->setSpacing(0);
    title_ = new CWElidedLabel(this);
    title_->setFont(mediumCorvaneFontOfSize(14));
    date_ = new QLabel(this);
    date_->setFont(corvaneFontOfSize(12));
    texts->addStretch(1);
    texts->addWidget(title_);
    texts->addWidget(date_);
    texts->addStretch(1);
    layout->addWidget(icon_);
    layout->addLayout(texts, 1);
    setBreach(std::nullopt);
}

void DarkWebBreachDetailsTitleView::setBreach(std::optional<DarkWebBreach> breach) {
    const QImage icon = breach ? breach->icon() : QImage();
    icon_->setPixmap(icon.isNull() ? defaultSiteIcon(28) : QPixmap::fromImage(icon.scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    QString title = QStringLiteral("No Data");
    if (breach) {
        if (auto value = breach->title(); value && !value->isEmpty()) title = *value;
        else if (auto domain = breach->domain(); domain && !domain->isEmpty()) title = *domain;
    }
    title_->setText(title);
    std::optional<QDateTime> date;
    if (breach) date = breach->breachDate() ? breach->breachDate() : breach->addedDate();
    date_->setText(date ? QLocale().toString(date->date(), QStringLiteral("MMM dd, yyyy")) : QString());
}

QString DarkWebBreachDetailsTitleView::titleText() const { return title_->text(); }
QString DarkWebBreachDetailsTitleView::dateText() const { return date_->text(); }

// ---- Leaked info ----

DarkWebBreachDetailsLeakedInfoView::DarkWebBreachDetailsLeakedInfoView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);  // owned by the view
    layout->setContentsMargins(0, 0, 0, 0);
    field_ = new CWElidedLabel(this);
    layout->addWidget(field_);
    update();
}

void DarkWebBreachDetailsLeakedInfoView::setBreach(std::optional<DarkWebBreach> breach) {
    breach_ = std::move(breach);
    update();
}

void DarkWebBreachDetailsLeakedInfoView::setConfirmed(bool confirmed) {
    confirmed_ = confirmed;
    update();
}

void DarkWebBreachDetailsLeakedInfoView::update() {
    const auto username = breach_ ? breach_->username() : std::nullopt;
    if (!confirmed_) styleValue(field_, QString::fromUtf8(mask), 20, notice_ = false);
    else if (username && !username->isEmpty()) styleValue(field_, *username, 14, notice_ = false);
    else styleValue(field_, QStringLiteral("No Data"), 14, notice_ = true);
}

QString DarkWebBreachDetailsLeakedInfoView::text() const { return field_->text(); }
int DarkWebBreachDetailsLeakedInfoView::textPointSize() const { return field_->font().pointSize() > 0 ? field_->font().pointSize() : field_->font().pixelSize(); }

// ---- Leaked password ----

DarkWebBreachDetailsLeakedPasswordView::DarkWebBreachDetailsLeakedPasswordView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);  // owned by the view
    layout->setContentsMargins(0, 0, 0, 0);
    field_ = new CWElidedLabel(this);
    revealButton_ = detailsButton(QString(), 3, this, 56);
    QObject::connect(revealButton_, &QAbstractButton::clicked, this, [this] { onRevealButtonClicked(); });
    layout->addWidget(field_, 1);
    layout->addWidget(revealButton_);
    update();
}

void DarkWebBreachDetailsLeakedPasswordView::setBreach(std::optional<DarkWebBreach> breach) {
    breach_ = std::move(breach);
    update();
}

void DarkWebBreachDetailsLeakedPasswordView::setConfirmed(bool confirmed) {
    confirmed_ = confirmed;
    update();
}

void DarkWebBreachDetailsLeakedPasswordView::setPasswordRevealed(bool revealed) {
    revealed_ = revealed;
    update();
}

void DarkWebBreachDetailsLeakedPasswordView::update() {
    const bool hasPassword = breach_ && breach_->hasPassword().value_or(false);
    revealVisible_ = confirmed_ && hasPassword;
    revealButton_->setVisible(revealVisible_);
    revealButton_->setTitle(revealed_ ? tr("Hide") : tr("Show"));
    revealButton_->setAccessibleName(revealed_ ? tr("Hide password") : tr("Show password"));
    const QString mask = QString::fromUtf8(DarkWebBreachDetailsLeakedInfoView::mask);
    if (!confirmed_ || (hasPassword && !revealed_)) styleValue(field_, mask, 20, notice_ = false);
    else if (hasPassword) styleValue(field_, breach_->password().value_or(QString()), 14, notice_ = false);
    else styleValue(field_, QStringLiteral("No Data"), 14, notice_ = true);
}

QString DarkWebBreachDetailsLeakedPasswordView::text() const { return field_->text(); }
int DarkWebBreachDetailsLeakedPasswordView::textPointSize() const { return field_->font().pointSize() > 0 ? field_->font().pointSize() : field_->font().pixelSize(); }

// ---- Control ----

DarkWebBreachDetailsControlView::DarkWebBreachDetailsControlView(std::function<void(const StatisticEvent&)> sendEvent, QWidget* parent)
    : QWidget(parent), sendEvent_(std::move(sendEvent)) {
    auto* layout = new QHBoxLayout(this);  // owned by the view
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);

    auto* reveal = new QWidget(pages_);
    auto* revealLayout = new QHBoxLayout(reveal);
    revealLayout->setContentsMargins(0, 0, 0, 0);
    revealButton_ = detailsButton(tr("Show Leaked Data"), 2, reveal, 150);
    QObject::connect(revealButton_, &QAbstractButton::clicked, this, [this] {
        if (sendEvent_) sendEvent_(Events::DarkWebScanner::detailsPageShowPasswordButtonClick());
        else Statistic::shared().sendEvent(Events::DarkWebScanner::detailsPageShowPasswordButtonClick());
        if (delegate_.wantsToShowPassword) delegate_.wantsToShowPassword(this);
    });
    revealLayout->addStretch(1);
    revealLayout->addWidget(revealButton_);
    pages_->addWidget(reveal);

    auto* change = new QWidget(pages_);
    auto* changeLayout = new QHBoxLayout(change);
    changeLayout->setContentsMargins(0, 0, 0, 0);
    changeButton_ = detailsButton(tr("Change Password"), 2, change, 140);
    markButton_ = detailsButton(QString(), 1, change, 130);
    QObject::connect(changeButton_, &QAbstractButton::clicked, this, [this] {
        if (delegate_.wantsToChangePassword) delegate_.wantsToChangePassword(this);
    });
    QObject::connect(markButton_, &QAbstractButton::clicked, this, [this] {
        if (delegate_.wantsToMarkAsChanged) delegate_.wantsToMarkAsChanged(this);
    });
    changeLayout->addStretch(1);
    changeLayout->addWidget(changeButton_);
    changeLayout->addWidget(markButton_);
    pages_->addWidget(change);

    auto* changed = new QWidget(pages_);
    auto* changedLayout = new QHBoxLayout(changed);
    changedLayout->setContentsMargins(0, 0, 0, 0);
    changedLabel_ = new QLabel(changed);
    changedLabel_->setFont(mediumCorvaneFontOfSize(13));
    changedLabel_->setStyleSheet(QStringLiteral("color: #2ea06b;"));
    changedLayout->addStretch(1);
    changedLayout->addWidget(changedLabel_);
    pages_->addWidget(changed);
    update();
}

void DarkWebBreachDetailsControlView::setBreach(std::optional<DarkWebBreach> breach) {
    breach_ = std::move(breach);
    update();
}

void DarkWebBreachDetailsControlView::markBreachComplete() {
    if (!breach_) return;
    breach_->setComplete(true);
    update();
}

void DarkWebBreachDetailsControlView::setConfirmed(bool confirmed) {
    confirmed_ = confirmed;
    update();
}

void DarkWebBreachDetailsControlView::update() {
    pages_->setCurrentIndex(!confirmed_ ? 0 : (breach_ && breach_->isComplete()) ? 2 : 1);
    const auto domain = breach_ ? breach_->domain() : std::nullopt;
    noted_ = !(breach_ && breach_->hasPassword().value_or(false) && domain && !domain->isEmpty() &&
               domain->compare(QLatin1String("n/a"), Qt::CaseInsensitive) != 0);
    changeButton_->setVisible(!noted_);
    const QString markTitle = noted_ ? QStringLiteral("Mark as noted") : QStringLiteral("Mark as changed");
    markButton_->setTitle(markTitle);
    markButton_->setAccessibleName(markTitle);
    changedLabel_->setText(noted_ ? QStringLiteral("Noted") : QStringLiteral("Password changed"));
}

QString DarkWebBreachDetailsControlView::selectedPage() const {
    static const char* const names[] = {revealPage, changePasswordPage, passwordChangedPage};
    return QString::fromLatin1(names[pages_->currentIndex()]);
}

QWidget* DarkWebBreachDetailsControlView::relativeViewForHint() const {
    switch (pages_->currentIndex()) {
    case 0: return revealButton_;
    case 1: return changeButton_;
    default: return nullptr;
    }
}

bool DarkWebBreachDetailsControlView::isChangePasswordButtonVisible() const { return !noted_; }
QString DarkWebBreachDetailsControlView::markButtonTitle() const { return markButton_->title(); }
QString DarkWebBreachDetailsControlView::passwordChangedText() const { return changedLabel_->text(); }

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

    backButton_ = detailsButton(tr("\u2039 Back"), 3, view, 80);
    connect(backButton_, &QAbstractButton::clicked, this, [this] { goBack(); });
    setBackButton(backButton_);
    // The screen has no field: the keyboard starts on its first control, where Escape also works.
    setInitialFocusWidget(backButton_);
    layout->addWidget(backButton_, 0, Qt::AlignLeft);

    mainTitleField_ = new QLabel(view);  // owned by the view
    mainTitleField_->setFont(boldCorvaneFontOfSize(18));
    mainTitleField_->setWordWrap(true);
    layout->addWidget(mainTitleField_);

    auto* box = new QFrame(view);  // owned by the view
    box->setObjectName(QStringLiteral("changePasswordBox"));
    box->setStyleSheet(QStringLiteral("#changePasswordBox { border: 1px solid #e0a040; border-radius: 8px; background: rgba(224,160,64,0.10); }"));
    auto* boxLayout = new QHBoxLayout(box);  // owned by the box
    boxLayout->setContentsMargins(14, 10, 14, 10);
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
    const char* titles[] = {"Breached Service", "Leaked Login", "Leaked Password", ""};
    QLabel* labels[4];
    for (int i = 0; i < 4; ++i) {
        auto* label = new CWElidedLabel(header);
        label->setText(tr(titles[i]));
        label->setFont(mediumCorvaneFontOfSize(12));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, kNoticeColour);
        label->setPalette(palette);
        labels[i] = label;
    }
    addColumns(headerLayout, {labels[0], labels[1], labels[2]}, labels[3]);
    controlHeader_ = labels[3];
    tableHeader_ = header;
    layout->addWidget(header);

    auto* scroll = new QScrollArea(view);  // owned by the view
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    rowsHost_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    rowsLayout_->addStretch(1);
    scroll->setWidget(rowsHost_);
    rowsScroll_ = scroll;
    layout->addWidget(scroll, 1);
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
    return ui::ViewController::eventFilter(watched, event);
}

void BreachInformationDetailsViewController::showHint() {
    // Frame changes while the screen still slides in are ignored, and so is the time while the tab
    // allows no hints (the main window does not present the main screen).
    if (view()->x() != 0 || !presenter_ || !presenter_->allowsHints()) return;
    hintRegistered_ = false;  // one try per appearance
    if (rows_.empty() || !hintView_) return;
    QWidget* relative = rows_.front().control ? rows_.front().control->relativeViewForHint() : nullptr;
    if (relative) hintsController().showHint(hintView_, relative);
}

void BreachInformationDetailsViewController::onCloseHint() {
    hintsController().closeHint();
    hintsController().setShouldShowDetailsHint(false);
}

void BreachInformationDetailsViewController::refresh() {
    if (!isViewLoaded()) return;
    reloadRows();
    mainTitleField_->setText(emailText());
    // No table under a title that says nothing was found.
    const bool hasBreaches = account_ && account_->breachCount() > 0;
    tableHeader_->setVisible(hasBreaches);
    rowsScroll_->setVisible(hasBreaches);
    updateChangePasswordBox();
}

void BreachInformationDetailsViewController::reloadRows() {
    if (!isViewLoaded()) return;
    for (auto& row : rows_) row.control->setDelegate({});
    rows_.clear();
    while (rowsLayout_->count() > 1) {
        QLayoutItem* item = rowsLayout_->takeAt(0);
        if (QWidget* row = item->widget()) {
            row->hide();  // gone at once, not only when the event loop deletes it
            row->deleteLater();
        }
        delete item;
    }
    if (!account_) return;
    const bool confirmed = account_->isConfirmed();
    const auto breaches = account_->breaches();
    for (std::size_t i = 0; i < breaches.size(); ++i) {
        auto* rowWidget = new QFrame(rowsHost_);
        rowWidget->setObjectName(QStringLiteral("breachRow"));
        rowWidget->setStyleSheet(QStringLiteral("#breachRow { border: 1px solid rgba(128,128,128,0.25); border-radius: 8px; }"));
        rowWidget->setFixedHeight(58);
        auto* rowLayout = new QHBoxLayout(rowWidget);
        rowLayout->setContentsMargins(12, 6, 12, 6);
        auto* title = new DarkWebBreachDetailsTitleView(rowWidget);
        title->setBreach(breaches[i]);
        auto* info = new DarkWebBreachDetailsLeakedInfoView(rowWidget);
        info->setBreach(breaches[i]);
        info->setConfirmed(confirmed);
        auto* password = new DarkWebBreachDetailsLeakedPasswordView(rowWidget);
        password->setBreach(breaches[i]);
        password->setConfirmed(confirmed);
        auto* control = new DarkWebBreachDetailsControlView([this](const StatisticEvent& event) { sendEvent(event); }, rowWidget);
        control->setBreach(breaches[i]);
        control->setConfirmed(confirmed);
        control->setDelegate({[this](DarkWebBreachDetailsControlView*) { showPasswordWanted(); },
                              [this](DarkWebBreachDetailsControlView* v) { changePasswordWanted(v); },
                              [this](DarkWebBreachDetailsControlView* v) { markAsChangedWanted(v); }});
        addColumns(rowLayout, {title, info, password}, control);
        rowsLayout_->insertWidget(int(i), rowWidget);
        rows_.push_back({info, password, control});
    }
    alignControlColumns();
}

void BreachInformationDetailsViewController::alignControlColumns() {
    // The widest row's buttons, in every row and over the header (no rows: the header's own).
    int width = 0;
    for (const auto& row : rows_) width = std::max(width, row.control->sizeHint().width());
    for (const auto& row : rows_) row.control->setFixedWidth(width);
    if (controlHeader_) controlHeader_->setFixedWidth(width);
}

void BreachInformationDetailsViewController::updateChangePasswordBox() {
    boxVisible_ = account_ && account_->breachCount() > 0 && !account_->isCompleted();
    if (!isViewLoaded()) return;
    changePasswordBox_->setVisible(boxVisible_);
    if (boxVisible_) {
        changePasswordTextField_->setText(changePasswordText());
        detailsIcon_->setPixmap(darkWebProviderIcon(account_->accountDetailsIcon(), 32));
    }
}

DarkWebBreachDetailsLeakedInfoView* BreachInformationDetailsViewController::leakedInfoView(int row) const {
    return row >= 0 && row < rowCount() ? rows_[std::size_t(row)].info : nullptr;
}
DarkWebBreachDetailsLeakedPasswordView* BreachInformationDetailsViewController::passwordView(int row) const {
    return row >= 0 && row < rowCount() ? rows_[std::size_t(row)].password : nullptr;
}
DarkWebBreachDetailsControlView* BreachInformationDetailsViewController::controlView(int row) const {
    return row >= 0 && row < rowCount() ? rows_[std::size_t(row)].control : nullptr;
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

void BreachInformationDetailsViewController::changePasswordWanted(DarkWebBreachDetailsControlView* view) {
    if (!view->breach()) return;
    const auto domain = view->breach()->domain();
    if (!domain) return;
    if (const auto url = siteURL(*domain)) deps_.openUrl(*url);
}

void BreachInformationDetailsViewController::markAsChangedWanted(DarkWebBreachDetailsControlView* view) { view->markBreachComplete(); }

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
    connect(sheet, &EmailConfirmationCodeRequestViewController::started, this, [this](auto* s) { codeRequestStarted(s); });
    connect(sheet, &EmailConfirmationCodeRequestViewController::cancelled, this, [this](auto* s) { dismissSheet(s); });
    presentSheet(sheet);
}

void BreachInformationDetailsViewController::codeRequestStarted(EmailConfirmationCodeRequestViewController* sheet) {
    dismissSheet(sheet);
    if (!account_ || !viewModel_) return;
    viewModel_->sendConfirmationCode(account_->email(), platform::callbackOn(this, [this](std::optional<QString> error, std::optional<QDateTime> expiry) {
                                         if (error) return openFailure(*error);
                                         expiry_ = expiry;
                                         openCodeEntry();
                                     }));
}

void BreachInformationDetailsViewController::openCodeEntry() {
    auto* sheet = new EmailConfirmationSendCodeViewController(account_ ? account_->email() : QString(),
                                                              [this](const StatisticEvent& e) { sendEvent(e); }, deps_.now, this);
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

void BreachInformationDetailsViewController::openFailure(const QString& description) {
    presentSheet(new EmailConfirmationFailedViewController(QStringLiteral("Error occured: ") + description, this));
}

void BreachInformationDetailsViewController::verifyCode(EmailConfirmationSendCodeViewController* sheet, const QString& code) {
    if (!account_ || !viewModel_) return;
    QPointer<EmailConfirmationSendCodeViewController> entry(sheet);
    viewModel_->verifyConfirmationCode(code, account_->email(), platform::callbackOn(this, [this, entry](bool ok) {
                                           if (!ok) {
                                               sendEvent(Events::DarkWebScanner::enterCodePopupInvalidCode());
                                               if (entry) entry->setVerificationError(QStringLiteral("Confirmation code invalid"));
                                               return;
                                           }
                                           sendConfirmationCodeController_ = nullptr;
                                           expiry_.reset();
                                           if (entry) dismissSheet(entry);
                                           auto* finished = new EmailConfirmationFinishedViewController(
                                               [this](const StatisticEvent& e) { sendEvent(e); }, this);
                                           connect(finished, &EmailConfirmationFinishedViewController::ended, this,
                                                   [this](auto* s) { confirmationFinished(s); });
                                           presentSheet(finished);
                                       }));
}

void BreachInformationDetailsViewController::resendCode(EmailConfirmationSendCodeViewController* sheet, const QString& email) {
    if (!viewModel_) return;
    QPointer<EmailConfirmationSendCodeViewController> entry(sheet);
    viewModel_->sendConfirmationCode(email, platform::callbackOn(this, [this, entry](std::optional<QString>, std::optional<QDateTime> expiry) {
                                         if (!expiry) {
                                             if (entry) dismissSheet(entry);
                                             openFailure(QStringLiteral("Confirmation code was not sent"));
                                             return;
                                         }
                                         expiry_ = expiry;
                                         if (sendConfirmationCodeController_) sendConfirmationCodeController_->setVerificationCodeExpirationDate(expiry);
                                     }));
}

void BreachInformationDetailsViewController::confirmationFinished(EmailConfirmationFinishedViewController* sheet) {
    dismissSheet(sheet);
    goBack();
    if (viewModel_) viewModel_->confirmAddress(account_ ? account_->email() : QString());
}

}  // namespace app::dark_web
