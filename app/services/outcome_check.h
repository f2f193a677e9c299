#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

#include "app/services/failure_texts.h"

namespace app {

// Settles the outcome of a request that creates, charges, changes or deletes something and got no
// readable answer (failures::outcomeUnknown): the request may have gone through, so nothing sends
// it again before this check said it was not made.
//
// The check reads the state with the read it was given. A read that finds the change made settles
// it at once. A read that finds it not made proves nothing yet: inside the service it may have
// overtaken the request. So the check waits until the service has answered that read, which was
// sent after the request, pauses to leave a busy service time to finish, and reads again; only
// that second "not made" settles it. A read that fails, or that cannot tell (a new card that
// cannot be told from older ones), leaves the outcome unknown, and check() may run again (Check
// Again). Screens keep only their own sentences for the three outcomes.
//
// Interface thread only. The read's callback may be called on the interface thread only, once.
class OutcomeCheck final : public QObject {
    Q_OBJECT
public:
    enum class Outcome { made, notMade, unknown };
    Q_ENUM(Outcome)
    // What one read of the state found: the change made or not, or a state read that cannot tell
    // (undecided), or no usable answer at all (unreadable).
    enum class Finding { made, notMade, undecided, unreadable };
    using Read = std::function<void(std::function<void(Finding)> found)>;

    // The pause before the confirming read.
    static constexpr std::chrono::milliseconds kConfirmingPause{2000};

    explicit OutcomeCheck(Read read, QObject* parent = nullptr);

    // Whether a request that failed this way needs the check before anything is sent again: its
    // outcome is unknown (failures::Failure::noAnswer).
    static bool isNeeded(failures::Failure failure);

    // Starts a check; does nothing while one runs. settled() follows once, when it ends.
    void check();
    bool isChecking() const { return checking_; }
    // The outcome of the last check that ended; unknown before the first one ends.
    Outcome outcome() const { return outcome_; }

signals:
    void settled(app::OutcomeCheck::Outcome outcome);

private:
    void read(bool confirming);
    void found(unsigned generation, bool confirming, Finding finding);
    void settle(Outcome outcome);

    Read read_;
    bool checking_ = false;
    Outcome outcome_ = Outcome::unknown;
    unsigned generation_ = 0;  // a check's reads; an answer of an earlier check is dropped
};

}  // namespace app
