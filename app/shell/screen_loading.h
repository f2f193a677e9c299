#pragma once

#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>

#include "app/ui/view_controller.h"

class QAbstractButton;
class QLabel;

namespace app {

// The line a loading screen shows while the set-up waits for the service: a sentence that says
// what it waits for (a stored sign-in's restore), or that the service could not be had and that
// the set-up tries again by itself, and a Log Out button for a user who would rather not wait.
// Hidden while there is no such wait. Main thread only.
class LoadingFailureBox : public QWidget {
    Q_OBJECT

public:
    explicit LoadingFailureBox(QWidget* parent = nullptr);
    // The sentence while a stored sign-in is being restored: the service is asked to confirm it.
    static QString restoreWaitSentence();
    // Shows the sentence with Log Out, which calls logOut; an empty sentence hides the box.
    void setFailure(const QString& sentence, std::function<void()> logOut);
    QLabel* sentenceLabel() const { return sentence_; }
    QAbstractButton* logOutButton() const { return logOut_; }

private:
    QLabel* sentence_;
    QAbstractButton* logOut_;
    std::function<void()> logOutHandler_;
};

// The plain loading screen shown while the per-user set-up runs: an animation and a message in
// a box (mainSpace). When the main screen replaces it, its pieces fade out one after another:
// the views of topStack, then those of bottomStack, then mainSpace, each over an equal step.
// Every appearance restores full opacity. Main thread only.
class CWLoadingViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWLoadingViewController(QObject* parent = nullptr);

    QString loadingMessage() const { return loadingMessage_; }
    void setLoadingMessage(const QString& message);
    // See LoadingFailureBox::setFailure. The loading message is hidden while a failure shows: the
    // set-up waits for the service then, and checks nothing.
    void setFailure(const QString& sentence, std::function<void()> logOut);
    LoadingFailureBox* failureBox() const { return failureBox_; }

    // The staged fade over total seconds: n = the views of both stacks, each step total / (n + 1);
    // completion runs once when mainSpace has faded.
    void animateWithDuration(double total, std::function<void()> completion);
    // Fades views[index], then the next ones, each over duration; then calls callback (if any).
    void animateViewAtIndex(int index, const QVector<QWidget*>& views, double duration, std::function<void()> callback);

    // The pieces, for the switcher and for tests (made with the view).
    QVector<QWidget*> topStack() const;
    QVector<QWidget*> bottomStack() const;
    QWidget* mainSpace() const { return mainSpace_; }
    QWidget* loadingAnimationView() const { return loadingAnimationView_; }

    // The opacity a piece is drawn with (1 when it never faded).
    static double alphaOf(const QWidget* view);

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;
    // One fade of view's opacity to 0 over duration seconds, easing in; completion when done.
    virtual void animateView(QWidget* view, double duration, std::function<void()> completion);

private:
    QString loadingMessage_;
    QPointer<QWidget> topStack_;
    QPointer<QWidget> bottomStack_;
    QPointer<QWidget> mainSpace_;
    QPointer<QWidget> loadingAnimationView_;
    QPointer<QLabel> messageLabel_;
    QPointer<LoadingFailureBox> failureBox_;
    QString failure_;
    std::function<void()> logOut_;
};

// The loading-data screen shown during the first set-up, before the auto-launch consent screen:
// an animation with a line under it that says what is being done; no fade. Main thread only.
class LoadingDataViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit LoadingDataViewController(QObject* parent = nullptr);
    QWidget* loadingAnimationImageView() const { return loadingAnimationImageView_; }
    QLabel* messageLabel() const { return messageLabel_; }
    // See LoadingFailureBox::setFailure.
    void setFailure(const QString& sentence, std::function<void()> logOut);
    LoadingFailureBox* failureBox() const { return failureBox_; }

protected:
    QWidget* loadView() override;

private:
    QPointer<QWidget> loadingAnimationImageView_;
    QPointer<QLabel> messageLabel_;
    QPointer<LoadingFailureBox> failureBox_;
    QString failure_;
    std::function<void()> logOut_;
};

}  // namespace app
