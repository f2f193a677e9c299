#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/survey/survey_manager.h"
#include "app/ui/view_controller.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace app {

namespace ui {
class TabViewController;
}

class CWButton;
class OvrelSupport;
class StatisticEvent;

// Turns the user's clicks on one step into an answer string.
class SurveyStepAnswerController : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    const std::optional<QString>& question() const { return question_; }
    void setQuestion(std::optional<QString> question) { question_ = std::move(question); }
    virtual std::optional<QString> answer() const = 0;

signals:
    void answerChanged();

private:
    std::optional<QString> question_;
};

// A row of rate buttons: the answer is the clicked button's 1-based position among the
// container's arranged widgets, none while no button is on (clicking the chosen one again clears
// it).
class DecimalRateController final : public SurveyStepAnswerController {
    Q_OBJECT

public:
    using SurveyStepAnswerController::SurveyStepAnswerController;
    // Connects every button among the container layout's widgets and turns them off; the rate
    // becomes none.
    void setRateButtonsContainer(QWidget* container);
    // The buttons' action; ignores a sender that is no button of the container.
    void rateSelected(QObject* sender);
    std::optional<QString> answer() const override;

private:
    std::vector<QWidget*> arrangedWidgets() const;

    QPointer<QWidget> container_;
    std::optional<int> rate_;
};

// Radio buttons: the answer is the object name of the last button that was selected, none when
// that button has no name.
class SingleSelectionAnswerController final : public SurveyStepAnswerController {
    Q_OBJECT

public:
    using SurveyStepAnswerController::SurveyStepAnswerController;
    void answerSelected(QObject* sender);
    std::optional<QString> answer() const override { return answer_; }

private:
    std::optional<QString> answer_;
};

class SurveyStepViewController;

class SurveyStepViewControllerDelegate {
public:
    virtual ~SurveyStepViewControllerDelegate() = default;
    virtual void surveyStepViewControllerCloseClicked(SurveyStepViewController* step) = 0;
    virtual void surveyStepViewControllerBackClicked(SurveyStepViewController* step) = 0;
    virtual void surveyStepViewControllerNextClicked(SurveyStepViewController* step) = 0;
    virtual void surveyStepViewControllerCompleteClicked(SurveyStepViewController* step) = 0;
};

// One step of the survey: a question, the answer controls and Close, Back and Next (the final
// step: Done, which completes the survey), buttons of the controls' look that show the keyboard's
// ring. The keyboard starts on the primary button; Escape is Close, Enter the primary button. Tells the
// process-wide sender "nps_survey_shown_<stepID>" each time it appears.
class SurveyStepViewController : public ui::ViewController {
    Q_OBJECT

public:
    struct Content {
        std::optional<QString> stepID;
        QString question;
        // Builds the answer controls into the parent and returns the answer controller (or null).
        std::function<SurveyStepAnswerController*(QWidget* parent)> answers;
        bool first = false;  // no Back button
        bool final = false;  // Done instead of Next
    };

    SurveyStepViewController(Content content, std::function<void(const StatisticEvent&)> sendEvent, QObject* parent = nullptr);

    const std::optional<QString>& stepID() const { return content_.stepID; }
    void setDelegate(SurveyStepViewControllerDelegate* delegate) { delegate_ = delegate; }
    SurveyStepAnswerController* answerController() const { return answerController_; }

    CWButton* nextButton() const { return next_; }
    CWButton* backButtonWidget() const { return back_; }
    CWButton* closeButton() const { return close_; }

protected:
    QWidget* loadView() override;
    void viewDidAppear() override;
    virtual void addFooter(QWidget* view, QVBoxLayout* layout);

private:
    Content content_;
    std::function<void(const StatisticEvent&)> sendEvent_;
    SurveyStepViewControllerDelegate* delegate_ = nullptr;
    SurveyStepAnswerController* answerController_ = nullptr;
    CWButton* close_ = nullptr;
    CWButton* back_ = nullptr;
    CWButton* next_ = nullptr;
};

// The last step, with the invitation to contact support.
class FinalSurveyStepViewController final : public SurveyStepViewController {
    Q_OBJECT

public:
    using SurveyStepViewController::SurveyStepViewController;
    QLabel* contactSupportLabel() const { return contactSupportLabel_; }

protected:
    void addFooter(QWidget* view, QVBoxLayout* layout) override;

private:
    QLabel* contactSupportLabel_ = nullptr;
};

class NPSSurveyViewController;

class NPSSurveyViewControllerDelegate {
public:
    virtual ~NPSSurveyViewControllerDelegate() = default;
    virtual void surveyViewController(NPSSurveyViewController* sheet, bool completed) = 0;
};

// The survey sheet: its steps one at a time. Next sends the step's answer as
// "nps_survey_answer_<stepID>" {"nps_answer", "device_id"} through the survey's own sender and
// moves on; Close and Done dismiss the sheet and then tell the delegate false or true. A key held
// down when the sheet appeared does nothing in it until pressed afresh, nor does a key pressed
// within the environment's keyGrace after it appeared (the user may be typing for something else
// when a sheet opens by itself).
class NPSSurveyViewController final : public ui::ViewController, public SurveyStepViewControllerDelegate {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // How long a sheet that opened by itself takes no key.
    static constexpr std::chrono::milliseconds kUnaskedKeyGrace{500};

    struct Environment {
        std::function<void(const StatisticEvent&)> sendEvent;    // process-wide: Statistic::shared()
        std::function<std::optional<QString>()> deviceID;       // CWSystemInformation::deviceID
        Clock clock;                                             // the steady clock
        std::chrono::milliseconds keyGrace{0};                   // none: keys count at once
    };

    NPSSurveyViewController() : NPSSurveyViewController(Environment()) {}
    explicit NPSSurveyViewController(Environment environment, QObject* parent = nullptr);

    void setDelegate(NPSSurveyViewControllerDelegate* delegate, QObject* lifetime);
    void setOvrelSupport(std::shared_ptr<OvrelSupport> sender) { ovrelSupport_ = std::move(sender); }
    // Replaces the steps before the view loads (tests); the default steps otherwise.
    void setSteps(std::vector<SurveyStepViewController::Content> steps) { steps_ = std::move(steps); }

    ui::TabViewController* tabViewController() const { return tabs_; }
    SurveyStepViewController* currentStep() const;

    void surveyStepViewControllerCloseClicked(SurveyStepViewController* step) override;
    void surveyStepViewControllerBackClicked(SurveyStepViewController* step) override;
    void surveyStepViewControllerNextClicked(SurveyStepViewController* step) override;
    void surveyStepViewControllerCompleteClicked(SurveyStepViewController* step) override;

    static std::vector<SurveyStepViewController::Content> defaultSteps();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    QList<ui::ViewController*> embeddedChildren() const override;

private:
    void finish(bool completed);

    Environment env_;
    std::vector<SurveyStepViewController::Content> steps_;
    NPSSurveyViewControllerDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateLifetime_;
    std::shared_ptr<OvrelSupport> ovrelSupport_;
    ui::TabViewController* tabs_ = nullptr;
};

// The survey presenter of the main screen: shows the sheet over the host (taking no key during
// kUnaskedKeyGrace when it opens unasked) and hands the result to the manager's completion.
class NPSSurveySheetPresenter final : public QObject, public NPSSurveyPresenter, public NPSSurveyViewControllerDelegate {
    Q_OBJECT

public:
    explicit NPSSurveySheetPresenter(ui::ViewController* host) : NPSSurveySheetPresenter(host, NPSSurveyViewController::Environment()) {}
    NPSSurveySheetPresenter(ui::ViewController* host, NPSSurveyViewController::Environment environment);

    void showSurvey(std::shared_ptr<OvrelSupport> answersReporter, bool unasked, std::function<void(bool completed)> completion) override;
    void surveyViewController(NPSSurveyViewController* sheet, bool completed) override;
    NPSSurveyViewController* sheet() const { return sheet_; }

private:
    QPointer<ui::ViewController> host_;
    NPSSurveyViewController::Environment environment_;
    QPointer<NPSSurveyViewController> sheet_;
    std::function<void(bool)> completion_;
};

}  // namespace app
