/*
 * Works out whether a request took effect by reading the state once or twice. Each check takes a
 * new generation number that its reads and its pause carry along, so late callbacks are recognised
 * and dropped. A first "not made" leads to a second read after the pause; other findings end the
 * check at once.
 */
#include "app/services/outcome_check.h"

#include <QTimer>

#include "platform/dispatch/thread_check.h"

namespace app {

OutcomeCheck::OutcomeCheck(Read read, QObject* parent) : QObject(parent), read_(std::move(read)) {}

bool OutcomeCheck::isNeeded(failures::Failure failure) { return failures::outcomeUnknown(failure); }

void OutcomeCheck::check() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (checking_) return;
    checking_ = true;
    ++generation_;
    read(false);
}

void OutcomeCheck::read(bool confirming) {
    const unsigned generation = generation_;
    // The guarded pointer turns null when the object is destroyed, so a late answer is ignored.
    read_([self = QPointer(this), generation, confirming](Finding finding) {
        if (self) self->found(generation, confirming, finding);
    });
}

void OutcomeCheck::found(unsigned generation, bool confirming, Finding finding) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (generation != generation_ || !checking_) return;
    switch (finding) {
    case Finding::made: return settle(Outcome::made);
    case Finding::undecided:
    case Finding::unreadable: return settle(Outcome::unknown);
    case Finding::notMade: break;
    }
    if (confirming) return settle(Outcome::notMade);
    // The service answered a read sent after the request: the confirming read goes after it.
    QTimer::singleShot(kConfirmingPause, this, [this, generation] {
        if (generation == generation_ && checking_) read(true);
    });
}

void OutcomeCheck::settle(Outcome outcome) {
    // Cleared before the signal, so a slot may call check() again directly.
    checking_ = false;
    outcome_ = outcome;
    emit settled(outcome);
}

}  // namespace app
