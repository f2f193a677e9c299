/*
 * Builds the onboarding page that explains what is collected and stores the user's answer. Both
 * answer buttons end in choose(), which writes the setting and then asks the pager to go forward,
 * while Back only navigates. The widgets are made in loadView() and remembered in QPointers, so
 * the accessors give null before the view is loaded and after its widgets are destroyed.
 */
#include "app/onboarding/consent_step.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/onboarding/onboarding_buttons.h"
#include "app/onboarding/onboarding_texts.h"
#include "app/services/settings.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/tab_view_controller.h"
#include "platform/dispatch/thread_check.h"

namespace app {
namespace {

// "lead<emphasis>tail" with the emphasis in color, as rich text.
QString emphasised(const QString& lead, const QString& emphasis, const QString& tail, const std::optional<DynamicColor>& color,
                   const QWidget* look) {
    // Each part is escaped by itself, so "a<b" shows as typed and only the span added here acts as
    // markup. The two-argument arg() fills both places in one pass, so a "%1" inside the emphasis
    // stays as it is. The colour is written into the text as a fixed value for the current look; a
    // later change of look needs the text to be set again.
    const QString middle = color ? QStringLiteral("<span style=\"color:%1\">%2</span>")
                                       .arg(color->resolved(look).name(), emphasis.toHtmlEscaped())
                                 : emphasis.toHtmlEscaped();
    return lead.toHtmlEscaped() + middle + tail.toHtmlEscaped();
}

QLabel* heading(QWidget* parent) {
    auto* label = new QLabel(parent);  // owned by parent
    label->setFont(mediumCorvaneFontOfSize(16));
    label->setTextFormat(Qt::RichText);
    return label;
}

QLabel* list(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);  // owned by parent
    label->setFont(corvaneFontOfSize(13));
    // Plain text keeps the line breaks between the entries and shows characters such as "<"
    // literally, so these texts need no escaping.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

CWConsentViewController::CWConsentViewController(OnboardingEnvironment environment, QObject* parent)
    : ui::ViewController(parent), environment_(std::move(environment)) {}

unsigned CWConsentViewController::backwardAppearanceTransitionOptions() const {
    return TransitionOption::crossfade | TransitionOption::slideBackward;
}
unsigned CWConsentViewController::forwardAppearanceTransitionOptions() const {
    return TransitionOption::crossfade | TransitionOption::slideForward;
}

QWidget* CWConsentViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("DataSharingConsent"));
    view->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(56, 28, 56, 24);
    layout->setSpacing(10);
    // This stretch and the one after the refuse button share the spare height, which keeps the
    // content between them in the middle.
    layout->addStretch(1);

    onboarding::addStepLabel(layout, onboarding_texts::consentTitle(), boldCorvaneFontOfSize(24), view);
    layout->addSpacing(10);

    // The lists, a column of their own in the middle.
    auto* lists = new QWidget(view);  // owned by the view
    // The fixed width gives both lists the same wrapping width and lets the column be centred
    // while its texts keep a common left edge.
    lists->setFixedWidth(480);
    auto* column = new QVBoxLayout(lists);  // owned by the column widget
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    dontCollectLabel_ = heading(lists);
    dontCollectLabel_->setText(emphasised(onboarding_texts::dontCollectLead(), onboarding_texts::dontCollectEmphasis(), {},
                                          Color::Text::alert(), view));
    column->addWidget(dontCollectLabel_);
    column->addWidget(list(onboarding_texts::dontCollectList(), lists));
    column->addSpacing(8);
    whatCollectLabel_ = heading(lists);
    whatCollectLabel_->setText(emphasised(onboarding_texts::collectLead(), onboarding_texts::collectEmphasis(),
                                          onboarding_texts::collectTail(), Color::Text::success(), view));
    column->addWidget(whatCollectLabel_);
    column->addWidget(list(onboarding_texts::collectList(), lists));
    layout->addWidget(lists, 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    CWButton* agree = makeBevelButton(onboarding_texts::consentAgree(), bevel::filledBlue, view);
    agree->setFixedSize(200, 38);
    // The controller is the context object of the connection, so Qt drops the connection when the
    // controller is destroyed, even if the button outlives it.
    connect(agree, &QAbstractButton::clicked, this, [this] { onConsentGiven(); });
    consentButton_ = agree;
    layout->addWidget(agree, 0, Qt::AlignHCenter);

    CWButton* refuse = onboarding::makeQuietStepButton(onboarding_texts::consentRefuse(), view);
    refuse->setFixedSize(260, 28);
    connect(refuse, &QAbstractButton::clicked, this, [this] { onDontWantToShare(); });
    onDontShareButton_ = refuse;
    layout->addWidget(refuse, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    CWButton* back = onboarding::addBackButton(layout, view);
    connect(back, &QAbstractButton::clicked, this, [this] { onBack(); });
    backButton_ = back;

    setPrimaryButton(agree);
    setBackButton(back);
    return view;
}

void CWConsentViewController::choose(bool share) {
    QUILLON_ASSERT_MAIN_THREAD();
    // An environment without a settings store falls back to the process-wide one.
    Settings& settings = environment_.settings ? *environment_.settings : Settings::standard();
    // Written before navigating, so the next step already finds the answer. A refusal is written
    // as false too, even when the setting was off before, because ShareDataNotificationManager
    // treats such a write as the user's answer.
    settings.setStatisticEnabled(share);
    // Without a pager the answer is still stored and the page stays.
    if (auto* pager = manager()) pager->navigateForwardFromItem(this);
}

void CWConsentViewController::onConsentGiven() { choose(true); }
void CWConsentViewController::onDontWantToShare() { choose(false); }

void CWConsentViewController::onBack() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (auto* pager = manager()) pager->navigateBackwardFromItem(this);
}

}  // namespace app
