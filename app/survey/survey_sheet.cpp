/*
 * Shows the survey as a sheet of steps and reports each answer as the user moves on. The presenter
 * makes the sheet's controller, which builds its steps from a list of contents and puts them in a
 * tab controller. A step's buttons call back to the sheet's controller, which sends the answer,
 * changes the tab or finishes. Finishing dismisses the sheet and tells the presenter, which hands
 * the result to the completion it was given. Answer controllers turn button clicks into an
 * optional string, and a key filter on the application guards the sheet against keys pressed too
 * early.
 */
#include "app/survey/survey_sheet.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QVBoxLayout>

#include "app/services/statistics/ovrel_support.h"
#include "app/services/statistics/statistic.h"
#include "app/services/statistics/statistic_event.h"
#include "app/services/system_information.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/tab_view_controller.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

// Keys that went down before the sheet appeared go nowhere in it: an Enter that was typed into
// another field when the sheet opened must not press Next, nor its auto-repeat or release reach a
// button. A key counts in the sheet from its first fresh press there on, once the grace after the
// sheet's view was made (as the sheet was presented) has passed; before that, its presses
// (fresh or auto-repeated) and its releases are dropped. Watches the application, as the keys go
// to the focused control.
class StaleKeyFilter final : public QObject {
public:
    // graceEnd_ is computed from the member clock_, since the parameter has been moved from by
    // then. This relies on clock_ being declared before graceEnd_.
    StaleKeyFilter(QWidget* sheetView, NPSSurveyViewController::Clock clock, std::chrono::milliseconds grace)
        : QObject(sheetView), view_(sheetView), clock_(std::move(clock)), graceEnd_(clock_() + grace) {
        // The filter is a child of the sheet's view, so it goes with the view, and Qt then removes
        // it from the application.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only keys sent to the sheet's view or a widget inside it are judged; those for other
        // windows and for objects that are not widgets pass untouched.
        if (!widget || (widget != view_ && !view_->isAncestorOf(widget))) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Once a key has counted, its repeats, its release and its later presses all pass.
        if (fresh_.contains(key->key())) return false;
        // An Enter held down while the sheet opens arrives as auto-repeats and then a release, and
        // all of these are dropped. The next real press at or after graceEnd_ is recorded here and
        // goes through, and so does its release.
        if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && clock_() >= graceEnd_) {
            fresh_.insert(key->key());
            return false;
        }
        return true;
    }

private:
    QWidget* view_;
    NPSSurveyViewController::Clock clock_;
    std::chrono::steady_clock::time_point graceEnd_;
    // Qt key codes that have had a fresh press in the sheet. Nothing is taken out, so a key stays
    // accepted as long as the sheet's view lives.
    QSet<int> fresh_;
};

}  // namespace

// ---- answer controllers

std::vector<QWidget*> DecimalRateController::arrangedWidgets() const {
    std::vector<QWidget*> widgets;
    if (!container_ || !container_->layout()) return widgets;
    QLayout* layout = container_->layout();
    for (int i = 0; i < layout->count(); ++i) {
        // Spacers and nested layouts have no widget and are skipped, so they do not shift the
        // positions that rateSelected() counts.
        if (QWidget* widget = layout->itemAt(i)->widget()) widgets.push_back(widget);
    }
    return widgets;
}

void DecimalRateController::setRateButtonsContainer(QWidget* container) {
    container_ = container;
    for (QWidget* widget : arrangedWidgets()) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (!button) continue;
        button->setCheckable(true);
        button->setChecked(false);
        // Connects to clicked and not toggled, because setChecked() in code emits only toggled.
        // Clearing the other buttons in rateSelected() therefore does not call it again.
        connect(button, &QAbstractButton::clicked, this, [this, button] { rateSelected(button); });
    }
    rate_.reset();
    emit answerChanged();
}

void DecimalRateController::rateSelected(QObject* sender) {
    auto* clicked = qobject_cast<QAbstractButton*>(sender);
    if (!clicked || !container_) return;
    const std::vector<QWidget*> widgets = arrangedWidgets();
    const auto found = std::find(widgets.begin(), widgets.end(), clicked);
    if (found == widgets.end()) return;
    for (QWidget* widget : widgets) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button != clicked) button->setChecked(false);
    }
    // Qt has already switched the button's checked state when clicked arrives. A click on a new
    // rate finds it checked; a second click on the same rate finds it unchecked and takes the
    // answer back.
    if (clicked->isChecked()) {
        // The rate is the button's place in the layout and not its text: the seventh widget has
        // index 6 and gives 7, which answer() returns as "7".
        rate_ = static_cast<int>(found - widgets.begin()) + 1;
    } else {
        rate_.reset();
    }
    emit answerChanged();
}

std::optional<QString> DecimalRateController::answer() const {
    if (!rate_) return std::nullopt;
    return QString::number(*rate_);
}

void SingleSelectionAnswerController::answerSelected(QObject* sender) {
    auto* button = qobject_cast<QAbstractButton*>(sender);
    if (!button) return;
    // The button's object name is the answer, so what is sent does not depend on the translated
    // title. A button without a name leaves no answer.
    answer_ = button->objectName().isEmpty() ? std::nullopt : std::optional<QString>(button->objectName());
    emit answerChanged();
}

// ---- steps

SurveyStepViewController::SurveyStepViewController(Content content, std::function<void(const StatisticEvent&)> sendEvent, QObject* parent)
    : ui::ViewController(parent), content_(std::move(content)), sendEvent_(std::move(sendEvent)) {}

QWidget* SurveyStepViewController::loadView() {
    auto* view = new QWidget;
    view->setMinimumSize(520, 300);
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(28, 20, 28, 20);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;  // owned by the layout
    auto* title = new QLabel(tr("Share your thoughts"), view);
    title->setFont(boldCorvaneFontOfSize(15));
    header->addWidget(title, 1);
    close_ = makeBevelButton(tr("Close"), bevel::borderless, view, bevel::fontSize, bevel::actionHeight);
    close_->setAccessibleName(tr("Close the survey"));
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (delegate_) delegate_->surveyStepViewControllerCloseClicked(this);
    });
    header->addWidget(close_);
    layout->addLayout(header);

    auto* question = new QLabel(content_.question, view);
    question->setObjectName(QStringLiteral("surveyQuestion"));
    question->setWordWrap(true);
    question->setFont(mediumCorvaneFontOfSize(14));
    layout->addWidget(question);

    // A step without an answers factory, such as the closing one, gets only its question and
    // footer.
    if (content_.answers) {
        auto* answers = new QWidget(view);
        answers->setObjectName(QStringLiteral("surveyAnswers"));
        answerController_ = content_.answers(answers);
        if (answerController_) {
            // The factory returns a controller without a parent; from here on the step owns it.
            answerController_->setParent(this);
            answerController_->setQuestion(content_.question);
        }
        layout->addWidget(answers);
    }
    // A hook for subclasses, placed between the answers and the stretch. The call reaches the
    // override because the view is loaded after construction.
    addFooter(view, layout);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;  // owned by the layout
    buttons->addStretch(1);
    if (!content_.first) {
        back_ = makeBevelButton(tr("Back"), bevel::borderedGray, view, bevel::fontSize, bevel::actionHeight);
        connect(back_, &QAbstractButton::clicked, this, [this] {
            if (delegate_) delegate_->surveyStepViewControllerBackClicked(this);
        });
        buttons->addWidget(back_);
    }
    next_ = makeBevelButton(content_.final ? tr("Done") : tr("Next"), bevel::filledBlue, view, bevel::fontSize, bevel::actionHeight);
    connect(next_, &QAbstractButton::clicked, this, [this] {
        if (!delegate_) return;
        if (content_.final) {
            delegate_->surveyStepViewControllerCompleteClicked(this);
        } else {
            delegate_->surveyStepViewControllerNextClicked(this);
        }
    });
    buttons->addWidget(next_);
    layout->addLayout(buttons);

    setPrimaryButton(next_);
    // The button registered here is Close, not the Back button that goes to the previous step.
    setBackButton(close_);
    return view;
}

void SurveyStepViewController::addFooter(QWidget*, QVBoxLayout*) {}

void SurveyStepViewController::viewDidAppear() {
    // Sent at each appearance, so a step the user returns to is reported again when it appears.
    // The step "recommend" gives the event "nps_survey_shown_recommend".
    if (content_.stepID && sendEvent_) {
        sendEvent_(StatisticEvent(QStringLiteral("nps_survey_shown_") + *content_.stepID, EventSource::app));
    }
}

void FinalSurveyStepViewController::addFooter(QWidget* view, QVBoxLayout* layout) {
    contactSupportLabel_ = new QLabel(view);
    contactSupportLabel_->setObjectName(QStringLiteral("contactSupportLabel"));
    contactSupportLabel_->setWordWrap(true);
    contactSupportLabel_->setTextFormat(Qt::RichText);
    contactSupportLabel_->setFont(corvaneFontOfSize(12));
    const QFont bold = boldCorvaneFontOfSize(12);
    // Each translated part is escaped before it joins the markup, so that a "<" or "&" in a
    // translation shows as text. Both values go into a single arg() call, which fills the two
    // places in one pass and does not look for markers inside the inserted text.
    contactSupportLabel_->setText(
        tr("If you have any more suggestions, we’d love to hear them. Click ").toHtmlEscaped() +
        QStringLiteral("<span style=\"font-family:'%1'; font-weight:700\">%2</span>")
            .arg(bold.family().toHtmlEscaped(), tr("Contact Support").toHtmlEscaped()) +
        tr(" in the app and we’ll set up a quick online interview.").toHtmlEscaped());
    layout->addWidget(contactSupportLabel_);
}

// ---- the sheet

NPSSurveyViewController::NPSSurveyViewController(Environment environment, QObject* parent)
    : ui::ViewController(parent), env_(std::move(environment)), steps_(defaultSteps()) {
    // Carries the events for shown steps. The answers do not go through it but through
    // ovrelSupport_.
    if (!env_.sendEvent) env_.sendEvent = [](const StatisticEvent& event) { Statistic::shared().sendEvent(event); };
    if (!env_.deviceID) env_.deviceID = [] { return CWSystemInformation::deviceID(); };
    if (!env_.clock) env_.clock = [] { return std::chrono::steady_clock::now(); };
}

std::vector<SurveyStepViewController::Content> NPSSurveyViewController::defaultSteps() {
    std::vector<SurveyStepViewController::Content> steps;
    steps.push_back({QStringLiteral("recommend"), tr("How likely are you to recommend Quillon to a friend or colleague?"),
                     [](QWidget* parent) -> SurveyStepAnswerController* {
                         auto* column = new QVBoxLayout(parent);
                         column->setContentsMargins(0, 0, 0, 0);
                         auto* row = new QWidget(parent);
                         row->setObjectName(QStringLiteral("rateButtons"));
                         auto* rowLayout = new QHBoxLayout(row);
                         rowLayout->setContentsMargins(0, 0, 0, 0);
                         rowLayout->setSpacing(6);
                         // The chosen rate stands out in both appearances; the focused one is outlined.
                         row->setStyleSheet(QStringLiteral(
                             "QPushButton { border: 1px solid palette(mid); border-radius: 4px; background: palette(button); color: palette(button-text); }"
                             "QPushButton:checked { background: #2f6fed; border-color: #2f6fed; color: white; font-weight: bold; }"
                             "QPushButton:focus { border: 2px solid palette(highlight); }"));
                         // The buttons must be added in rising order, since the controller reads
                         // the rate from the position.
                         for (int rate = 1; rate <= 10; ++rate) {
                             auto* button = new QPushButton(QString::number(rate), row);
                             button->setAccessibleName(tr("Rate %1 of 10").arg(rate));
                             button->setFixedSize(38, 34);
                             // In a dialog an auto-default button takes Enter when it has the
                             // focus, which would set a rate instead of pressing the default
                             // button.
                             button->setAutoDefault(false);
                             rowLayout->addWidget(button);
                         }
                         column->addWidget(row);
                         auto* legend = new QHBoxLayout;
                         legend->addWidget(new QLabel(tr("Not likely"), parent));
                         legend->addStretch(1);
                         legend->addWidget(new QLabel(tr("Very likely"), parent));
                         column->addLayout(legend);
                         auto* controller = new DecimalRateController;
                         // Must come after the loop: the container's layout is read once, and a
                         // button added later would not be connected.
                         controller->setRateButtonsContainer(row);
                         return controller;
                     },
                     true, false});
    steps.push_back({QStringLiteral("valued_feature"), tr("Which part of Quillon do you value most?"),
                     [](QWidget* parent) -> SurveyStepAnswerController* {
                         auto* column = new QVBoxLayout(parent);
                         column->setContentsMargins(0, 0, 0, 0);
                         auto* controller = new SingleSelectionAnswerController;
                         // A button group is exclusive by default, so a new choice clears the
                         // former one. Unlike a rate, a choice cannot be taken back by clicking it
                         // again.
                         auto* group = new QButtonGroup(parent);
                         const std::pair<const char*, QString> choices[] = {
                             {"saved_logins", tr("Saved logins")},
                             {"exposed_data_scan", tr("Exposed data scan")},
                             {"secure_connection", tr("Secure connection")},
                             {"anti_tracker", tr("Anti-tracker")},
                             {"safe_cards", tr("Safe cards")},
                         };
                         for (const auto& [identifier, title] : choices) {
                             auto* button = new QRadioButton(title, parent);
                             button->setObjectName(QString::fromLatin1(identifier));
                             useTextFieldColours(button, parent);
                             group->addButton(button);
                             QObject::connect(button, &QRadioButton::toggled, controller, [controller, button](bool on) {
                                 // A change of choice toggles two buttons, the old one off and the
                                 // new one on; only the latter sets the answer. As toggled is
                                 // used, a choice made with the arrow keys counts too.
                                 if (on) controller->answerSelected(button);
                             });
                             column->addWidget(button);
                         }
                         return controller;
                     },
                     false, false});
    // The empty factory means there is no answer controller, and the final flag gives this step
    // the Done button and the support footer.
    steps.push_back({QStringLiteral("thanks"), tr("Thank you for your answers."), {}, false, true});
    return steps;
}

void NPSSurveyViewController::setDelegate(NPSSurveyViewControllerDelegate* delegate, QObject* lifetime) {
    // The raw pointer is not enough to tell whether the delegate still exists; finish() also
    // checks the QPointer to its QObject.
    delegate_ = delegate;
    delegateLifetime_ = lifetime;
}

QWidget* NPSSurveyViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("npsSurveySheet"));
    // Made together with the view because the grace period is counted from the filter's
    // construction.
    new StaleKeyFilter(view, env_.clock, env_.keyGrace);  // owned by the view
    // The steps slide inside a pane without a size of its own.
    view->setMinimumSize(560, 340);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new ui::TabViewController(this);
    for (const auto& content : steps_) {
        // The final flag also picks the class, as only FinalSurveyStepViewController adds the
        // contact support text.
        SurveyStepViewController* step = content.final
                                             ? new FinalSurveyStepViewController(content, env_.sendEvent)
                                             : new SurveyStepViewController(content, env_.sendEvent);
        step->setDelegate(this);
        tabs_->addChild(content.stepID.value_or(QString()), step);
    }
    layout->addWidget(tabs_->view());
    return view;
}

void NPSSurveyViewController::viewDidLoad() {
    if (ovrelSupport_) ovrelSupport_->startNotifying();
}

// The steps appear and disappear with the sheet.
QList<ui::ViewController*> NPSSurveyViewController::embeddedChildren() const { return {tabs_}; }

SurveyStepViewController* NPSSurveyViewController::currentStep() const {
    return tabs_ ? qobject_cast<SurveyStepViewController*>(tabs_->selectedChild()) : nullptr;
}

void NPSSurveyViewController::surveyStepViewControllerNextClicked(SurveyStepViewController* step) {
    QUILLON_ASSERT_MAIN_THREAD();
    const auto* answers = step->answerController();
    const std::optional<QString> answer = answers ? answers->answer() : std::nullopt;
    // An answer is not required. Without one, or without a reporter, no event is sent and the
    // sheet still moves on. A rate of 7 on the first step sends "nps_survey_answer_recommend" with
    // "7"; going back and pressing Next again sends the answer once more.
    if (step->stepID() && answer && ovrelSupport_) {
        QVariantMap payload{{EventKeys::npsAnswer, *answer}};
        // The device ID is optional and is left out of the payload when there is none.
        if (const auto device = env_.deviceID()) payload.insert(EventKeys::deviceID, *device);
        ovrelSupport_->sendEvent(StatisticEvent(QStringLiteral("nps_survey_answer_") + *step->stepID(), EventSource::user), payload);
    }
    // With the three default steps the index goes from 0 to 1 to 2. At 2 the test 3 < 3 fails and
    // the tab stays.
    if (tabs_ && tabs_->selectedIndex() + 1 < tabs_->count()) tabs_->setSelectedIndex(tabs_->selectedIndex() + 1);
}

void NPSSurveyViewController::surveyStepViewControllerBackClicked(SurveyStepViewController*) {
    if (tabs_ && tabs_->selectedIndex() > 0) tabs_->setSelectedIndex(tabs_->selectedIndex() - 1);
}

void NPSSurveyViewController::surveyStepViewControllerCloseClicked(SurveyStepViewController*) { finish(false); }

void NPSSurveyViewController::surveyStepViewControllerCompleteClicked(SurveyStepViewController*) { finish(true); }

void NPSSurveyViewController::finish(bool completed) {
    // dismiss() may destroy this controller, so the guard is tested before a member is read.
    QPointer<NPSSurveyViewController> self(this);
    dismiss();
    if (self && delegate_ && delegateLifetime_) delegate_->surveyViewController(this, completed);
}

// ---- presenter

NPSSurveySheetPresenter::NPSSurveySheetPresenter(ui::ViewController* host, NPSSurveyViewController::Environment environment)
    : QObject(host), host_(host), environment_(std::move(environment)) {}

void NPSSurveySheetPresenter::showSurvey(std::shared_ptr<OvrelSupport> answersReporter, bool unasked,
                                         std::function<void(bool completed)> completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    // One sheet at a time: a second request does not replace the open one and leaves its stored
    // completion untouched.
    if (!host_ || sheet_) {
        // No window to show it on, or already shown: this showing ends unanswered.
        if (completion) completion(false);
        return;
    }
    // Works on a copy, so that the longer wait for keys set for an unasked opening does not stay
    // in environment_ for a later one the user asks for.
    NPSSurveyViewController::Environment environment = environment_;
    if (unasked) environment.keyGrace = NPSSurveyViewController::kUnaskedKeyGrace;
    auto* sheet = new NPSSurveyViewController(environment);
    sheet->setOvrelSupport(std::move(answersReporter));
    sheet->setDelegate(this, this);
    // Stored before the sheet is presented, so that it is in place for whichever way the sheet
    // ends.
    completion_ = std::move(completion);
    sheet_ = sheet;
    if (!host_->presentAsSheet(sheet)) {
        // The host did not take the sheet, so it is deleted here, and the caller still gets its
        // completion, with false.
        delete sheet;
        auto done = std::move(completion_);
        completion_ = {};
        if (done) done(false);
    }
}

void NPSSurveySheetPresenter::surveyViewController(NPSSurveyViewController*, bool completed) {
    // Cleared before the completion runs; a showSurvey() called from inside it would otherwise be
    // refused as already shown.
    sheet_ = nullptr;
    auto done = std::move(completion_);
    // A moved-from std::function may still hold something, so it is emptied explicitly. This
    // happens before the call, which may store a new completion that must not be wiped.
    completion_ = {};
    if (done) done(completed);
}

}  // namespace app
