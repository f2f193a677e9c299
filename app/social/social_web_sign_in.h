#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include "app/social/social_sign_in.h"

class QProcess;

namespace app {

// The sign-in program (corvane-web-sign-in) as the sign-in page runs it: started on demand with
// the policy's origin and app identifier, it shows the social network's dialog in a window of its
// own and hands the outcome back over its standard output. Main thread only.
class SocialWebSignIn final : public QObject {
    Q_OBJECT

public:
    explicit SocialWebSignIn(QObject* parent = nullptr);
    // Ends the program if it still runs (its window closes).
    ~SocialWebSignIn() override;

    // The program: beside the running program (the build tree), else in the private folder of the
    // installed tree (lib/quillon). The environment variable QUILLON_WEB_SIGN_IN_PROGRAM names
    // another one (tests). Empty when there is none.
    static QString program();

    // Starts the program; exactly one of finished() and failed() follows, unless stop() comes first.
    void start(const SocialSignInPolicy& policy);
    // Ends the sign-in from this side: the program's input is closed, so its window closes (it is
    // killed if it has not ended a few seconds later). No signal follows.
    void stop();
    bool isRunning() const;

signals:
    void finished(const app::SocialSignInOutcome& outcome);
    // The program is missing, could not start, crashed or ended without an outcome.
    void failed(const QString& reason);

private:
    void readOutput();
    void ended();
    // Ends the sign-in with the reason the page shows; detail goes to the log only.
    void fail(const QString& reason, const QString& detail = {});

    QPointer<QProcess> process_;
    QByteArray output_;
    bool done_ = false;
};

}  // namespace app
