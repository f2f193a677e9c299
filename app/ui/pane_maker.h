#pragma once

#include <QPointer>

#include <functional>
#include <type_traits>
#include <utility>

#include "app/ui/view_controller.h"

namespace app::ui {

// The user of a pane that takes none.
struct NoUser {};

// One pane as a PaneMaker made it: the new controller (whoever shows it owns it), the same pane as
// the maker's Handle type when it is one (else null), and what hands it a user and tells it whether
// the screen that shows it is presented. Either function may be empty; both do nothing once the
// pane is gone.
template <class User, class Handle>
struct MadePane {
    QPointer<ViewController> pane;
    Handle* handle = nullptr;
    std::function<void(const User& user)> setUser;
    std::function<void(bool presented)> setPresented;
};

// How one feature's pane is made: User is what the feature takes from the signed-in user's
// objects, Handle the type its owner reaches the made pane by (no cast: a maker converts to one of
// a base Handle, and to one of an unrelated Handle whose panes then have no handle). Empty: no
// pane. Copies make panes of their own; made on the main thread.
template <class User, class Handle = ViewController>
class PaneMaker {
public:
    using Made = MadePane<User, Handle>;

    PaneMaker() = default;
    explicit PaneMaker(std::function<Made()> make) : make_(std::move(make)) {}

    // The panes of another maker: one for the same user, or one that takes no user.
    template <class OtherUser, class OtherHandle>
        requires((std::is_same_v<OtherUser, User> || std::is_same_v<OtherUser, NoUser>) &&
                 !(std::is_same_v<OtherUser, User> && std::is_same_v<OtherHandle, Handle>))
    PaneMaker(const PaneMaker<OtherUser, OtherHandle>& other)
        : PaneMaker(other.template mapped<User, Handle>([]([[maybe_unused]] const User& user) -> OtherUser {
              if constexpr (std::is_same_v<OtherUser, User>) {
                  return user;
              } else {
                  return NoUser{};
              }
          })) {}

    explicit operator bool() const { return static_cast<bool>(make_); }

    // A new pane; an empty MadePane when there is no maker, or when it made none.
    Made make() const { return make_ ? make_() : Made{}; }

    // The same panes handed a user of type Outer, from which userOf takes this maker's user.
    template <class Outer>
    PaneMaker<Outer, Handle> forUser(std::function<User(const Outer&)> userOf) const {
        return mapped<Outer, Handle>(std::move(userOf));
    }

private:
    template <class, class>
    friend class PaneMaker;

    // The panes handed a user of type Outer, reached as OtherHandle when they are one.
    template <class Outer, class OtherHandle>
    PaneMaker<Outer, OtherHandle> mapped(std::function<User(const Outer&)> userOf) const {
        if (!make_) return {};
        return PaneMaker<Outer, OtherHandle>([make = make_, userOf = std::move(userOf)] {
            Made inner = make();
            MadePane<Outer, OtherHandle> made;
            made.pane = inner.pane;
            if constexpr (std::is_base_of_v<OtherHandle, Handle>) made.handle = inner.handle;
            if (inner.setUser) {
                made.setUser = [setUser = std::move(inner.setUser), userOf](const Outer& user) { setUser(userOf(user)); };
            }
            made.setPresented = std::move(inner.setPresented);
            return made;
        });
    }

    std::function<Made()> make_;
};

// A maker whose make returns a new Pane; setUser and setPresented (optional) are called on that
// pane while it lives. Its panes are reached as Pane.
template <class Pane, class User = NoUser>
PaneMaker<User, Pane> makePaneMaker(std::function<Pane*()> make, std::function<void(Pane& pane, const User& user)> setUser = {},
                                    std::function<void(Pane& pane, bool presented)> setPresented = {}) {
    if (!make) return {};
    return PaneMaker<User, Pane>([make = std::move(make), setUser = std::move(setUser), setPresented = std::move(setPresented)] {
        MadePane<User, Pane> made;
        Pane* pane = make();
        if (!pane) return made;
        made.pane = pane;
        made.handle = pane;
        const QPointer<Pane> alive(pane);
        if (setUser) {
            made.setUser = [alive, setUser](const User& user) {
                if (alive) setUser(*alive, user);
            };
        }
        if (setPresented) {
            made.setPresented = [alive, setPresented](bool presented) {
                if (alive) setPresented(*alive, presented);
            };
        }
        return made;
    });
}

}  // namespace app::ui
