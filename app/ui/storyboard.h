#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace app::ui {

class ViewController;

// The registry that stands in for storyboards: a storyboard name and an identifier name a
// function that makes a controller (a ViewController or a WindowController), so code that
// instantiates "by identifier" works and tests can substitute any screen. The empty identifier
// is the storyboard's initial controller. Segues are named per storyboard and lead to a
// registered identifier. Main thread only.
class Storyboard {
public:
    using Factory = std::function<std::unique_ptr<QObject>()>;

    // The process's registry; screens register themselves into it at start-up.
    static Storyboard& shared();

    Storyboard() = default;
    Storyboard(const Storyboard&) = delete;
    Storyboard& operator=(const Storyboard&) = delete;

    // Registers factory; replaces an earlier one of the same name and identifier.
    void add(const QString& storyboard, const QString& identifier, Factory factory);
    bool contains(const QString& storyboard, const QString& identifier) const;

    // Replaces the factory of name and identifier until the returned object is destroyed, then
    // restores the earlier one (or none). For tests; substitutions end in reverse order.
    class Substitution {
    public:
        Substitution(Substitution&& other) noexcept;
        Substitution& operator=(Substitution&&) = delete;
        ~Substitution();

    private:
        friend class Storyboard;
        Substitution(Storyboard* owner, QString storyboard, QString identifier, Factory previous);
        Storyboard* owner_;
        QString storyboard_;
        QString identifier_;
        Factory previous_;
    };
    [[nodiscard]] Substitution substitute(const QString& storyboard, const QString& identifier, Factory factory);

    // Makes the controller; nullptr when nothing is registered or it is not a T. A ViewController
    // made here knows its identifier and storyboard name.
    std::unique_ptr<QObject> instantiate(const QString& storyboard, const QString& identifier) const;
    template <typename T>
    std::unique_ptr<T> instantiate(const QString& storyboard, const QString& identifier) const {
        std::unique_ptr<QObject> made = instantiate(storyboard, identifier);
        if (auto* typed = qobject_cast<T*>(made.get())) {
            made.release();
            return std::unique_ptr<T>(typed);
        }
        return nullptr;
    }
    template <typename T>
    std::unique_ptr<T> instantiateInitial(const QString& storyboard) const {
        return instantiate<T>(storyboard, QString());
    }

    // Segue identifier -> the identifier of the destination in the same storyboard; the
    // destination is presented as a sheet.
    void addSegue(const QString& storyboard, const QString& segue, const QString& destination);
    // The destination identifier; nullopt when the storyboard has no such segue.
    std::optional<QString> segueDestination(const QString& storyboard, const QString& segue) const;

private:
    std::map<std::pair<QString, QString>, Factory> factories_;
    std::map<std::pair<QString, QString>, QString> segues_;
};

}  // namespace app::ui
