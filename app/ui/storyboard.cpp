/*
 * Keeps two maps keyed by a storyboard name paired with a second name: one leads to factories, the
 * other to segue destinations. instantiate looks up a factory, runs it and labels the controller
 * it made. substitute swaps a factory and returns an object whose destructor puts the earlier one
 * back.
 */
#include "app/ui/storyboard.h"

#include "app/ui/view_controller.h"
#include "platform/dispatch/thread_check.h"

namespace app::ui {

Storyboard& Storyboard::shared() {
    static Storyboard registry;
    return registry;
}

void Storyboard::add(const QString& storyboard, const QString& identifier, Factory factory) {
    QUILLON_ASSERT_MAIN_THREAD();
    factories_[{storyboard, identifier}] = std::move(factory);
}

bool Storyboard::contains(const QString& storyboard, const QString& identifier) const {
    return factories_.count({storyboard, identifier}) != 0;
}

// With A registered, substituting B and then C leaves A held by the first Substitution and B by
// the second. Ending the second restores B, then ending the first restores A; the other order
// would leave B registered.
Storyboard::Substitution Storyboard::substitute(const QString& storyboard, const QString& identifier, Factory factory) {
    QUILLON_ASSERT_MAIN_THREAD();
    Factory previous;
    auto it = factories_.find({storyboard, identifier});
    if (it != factories_.end()) previous = std::move(it->second);
    factories_[{storyboard, identifier}] = std::move(factory);
    return Substitution(this, storyboard, identifier, std::move(previous));
}

Storyboard::Substitution::Substitution(Storyboard* owner, QString storyboard, QString identifier, Factory previous)
    : owner_(owner), storyboard_(std::move(storyboard)), identifier_(std::move(identifier)), previous_(std::move(previous)) {}

Storyboard::Substitution::Substitution(Substitution&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      storyboard_(std::move(other.storyboard_)),
      identifier_(std::move(other.identifier_)),
      previous_(std::move(other.previous_)) {}

Storyboard::Substitution::~Substitution() {
    if (!owner_) return;
    if (previous_) {
        owner_->factories_[{storyboard_, identifier_}] = std::move(previous_);
    } else {
        owner_->factories_.erase({storyboard_, identifier_});
    }
}

std::unique_ptr<QObject> Storyboard::instantiate(const QString& storyboard, const QString& identifier) const {
    QUILLON_ASSERT_MAIN_THREAD();
    auto it = factories_.find({storyboard, identifier});
    if (it == factories_.end() || !it->second) return nullptr;
    std::unique_ptr<QObject> made = it->second();
    // The names are set after the factory returns, so a controller's constructor cannot read them
    // yet. Other objects, and null, pass through unlabelled.
    if (auto* controller = qobject_cast<ViewController*>(made.get())) {
        controller->setIdentifier(identifier);
        controller->setStoryboardName(storyboard);
    }
    return made;
}

void Storyboard::addSegue(const QString& storyboard, const QString& segue, const QString& destination) {
    QUILLON_ASSERT_MAIN_THREAD();
    segues_[{storyboard, segue}] = destination;
}

std::optional<QString> Storyboard::segueDestination(const QString& storyboard, const QString& segue) const {
    // The destination is not checked against the registered factories; instantiating it may still
    // give nullptr.
    auto it = segues_.find({storyboard, segue});
    if (it == segues_.end()) return std::nullopt;
    return it->second;
}

}  // namespace app::ui
