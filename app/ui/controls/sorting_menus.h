#pragma once

#include <QAction>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace app {

// The sort pop-up menus of list screens: one item per sort type, a separator, an ascending and a
// descending item. The choice is remembered among the settings under the list's identifier (see
// sort_settings.h), so a list reopens sorted as the user left it. Before the first pop-up a
// manager has no menu, but its sort type and direction already read from the settings. Main
// thread only.

// An immutable pair of values, both present.
class CWCouple {
public:
    // nullopt when either hand is missing (an invalid QVariant).
    static std::optional<CWCouple> make(QVariant leftHand, QVariant rightHand);

    const QVariant& leftHand() const { return leftHand_; }
    const QVariant& rightHand() const { return rightHand_; }

private:
    CWCouple(QVariant left, QVariant right) : leftHand_(std::move(left)), rightHand_(std::move(right)) {}
    QVariant leftHand_;
    QVariant rightHand_;
};

std::optional<CWCouple> couple(QVariant leftHand, QVariant rightHand);

// The older screens' manager. Sort types are couples (menu title, stored value); direction couples
// (ascending title, descending title) belong to the sort type of the same position and may be
// fewer. Stored under the identifier: {"sortType": the chosen value (absent: the first couple's
// value), "sortAscending": Boolean (absent: true)}.
class CWSortingMenuManager : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t kNotFound = std::numeric_limits<std::int64_t>::max();

    // nullptr when the identifier is missing (a null string). Makes no menu.
    static std::unique_ptr<CWSortingMenuManager> create(const QString& identifier, QList<CWCouple> sortingCouples,
                                                        QList<CWCouple> directionCouples);
    // Only create() can make the key.
    class Key {
        friend class CWSortingMenuManager;
        Key() = default;
    };
    CWSortingMenuManager(Key, QString identifier, QList<CWCouple> sortingCouples, QList<CWCouple> directionCouples);
    ~CWSortingMenuManager() override;

    const QString& identifier() const { return identifier_; }

    // The first pop-up builds the menu and performs the item of the stored sort type (the first
    // when none matches), which writes it back and notifies once more. With a view, the menu
    // opens with its first item at the view's bottom-left corner; without one nothing is shown.
    void popUpMenuInView(QWidget* view);

    QVariant sortType() const;
    // Stores and emits sortTypeChanged.
    void setSortType(const QVariant& sortType);
    bool sortAscending() const;
    // Stores and emits sortAscendingChanged.
    void setSortAscending(bool ascending);
    // The position of the first couple whose value equals sortType(), else kNotFound.
    std::int64_t sortTypeIndex() const;
    // The direction couple's titles at the current sort type's position (the first for
    // kNotFound) while there is one, else "Ascending" and "Descending".
    QString ascendingTitle() const;
    QString descendingTitle() const;

    // The stored dictionary; nullopt when absent or not a dictionary.
    std::optional<QVariantMap> sortInfo() const;
    void setSortInfo(const QVariantMap& info);
    // Sets one entry (an invalid value removes it); an empty key does nothing.
    void setSortInfoValue(const QVariant& value, const QString& key);

    // The menu once built, and its items.
    QMenu* menu() const { return menu_.get(); }
    QAction* ascendingItem() const { return ascendingItem_; }
    QAction* descendingItem() const { return descendingItem_; }

    // The item actions.
    void sortAction(QAction* item);
    void ascendingAction();
    void descendingAction();

signals:
    // On every setting, also of an equal value.
    void sortTypeChanged(const QVariant& sortType);
    void sortAscendingChanged(bool ascending);

private:
    void setupMenu();
    void refreshDirectionTitles();

    QString identifier_;
    QList<CWCouple> sortingCouples_;
    QList<CWCouple> directionCouples_;
    std::unique_ptr<QMenu> menu_;
    QPointer<QAction> ascendingItem_;
    QPointer<QAction> descendingItem_;
};

// Menu, items and stored state of SortingMenuManager, apart from its sort-type type.
class SortingMenuManagerBase : public QObject {
    Q_OBJECT

public:
    ~SortingMenuManagerBase() override;

    const QString& identifier() const { return identifier_; }
    // Stored Boolean; anything else reads as false.
    bool isAscending() const;
    // Stores the direction, then tells the delegate.
    void setAscending(bool ascending);
    // The first pop-up builds the menu and performs the item of the stored sort type (nothing when
    // the stored index is past the sort types), which tells the delegate. With a view, the menu
    // opens with its first item at the view's bottom-left corner; without one nothing is shown.
    void popUpMenu(QWidget* view);

    QMenu* menu() const { return menu_.get(); }
    // Made on first use.
    QAction* ascendingItem();
    QAction* descendingItem();

    void ascendingAction();
    void descendingAction();
    // The item action of the sort items.
    void sortAction(QAction* sender);

protected:
    explicit SortingMenuManagerBase(QString identifier);

    // Stored integer; anything else reads as 0.
    std::int64_t storedSortTypeIndex() const;
    // Stores the index, then tells the delegate when it is below the number of sort types.
    void setSortTypeIndex(std::int64_t index);

    virtual std::int64_t sortTypeCount() const = 0;
    virtual QString sortTitle(std::int64_t index) const = 0;
    virtual QString ascendingTitleOf(std::int64_t index) const = 0;
    virtual QString descendingTitleOf(std::int64_t index) const = 0;
    virtual void tellAscending(bool ascending) = 0;
    virtual void tellSortType(std::int64_t index) = 0;

private:
    void createMenu();
    void setStored(const QString& key, const QVariant& value);

    QString identifier_;
    std::unique_ptr<QMenu> menu_;
    QPointer<QAction> ascendingItem_;
    QPointer<QAction> descendingItem_;
};

// A sort type of the newer screens: its menu title and the titles of the two direction items
// while it is chosen.
template <typename T>
concept Sortable = std::copyable<T> && requires(const T& value) {
    { value.description() } -> std::convertible_to<QString>;
    { value.ascendingTitle() } -> std::convertible_to<QString>;
    { value.descendingTitle() } -> std::convertible_to<QString>;
};

template <Sortable T>
class SortingMenuManager;

// Told of the choices made in a SortingMenuManager<T>. A class may serve managers of several
// sort-type types by deriving from several of these.
template <Sortable T>
class SortingMenuManagerDelegate {
public:
    virtual ~SortingMenuManagerDelegate() = default;
    virtual void sortingMenuManagerDidChangeAscending(SortingMenuManager<T>& manager, bool ascending) = 0;
    virtual void sortingMenuManagerDidChangeSortType(SortingMenuManager<T>& manager, const T& sortType) = 0;
};

// The newer screens' manager, over sort types of type T. Stored under the identifier:
// {"sortTypeIndexKey": index into the sort types (absent or not an integer: 0), "sortAscending":
// Boolean (absent or not a Boolean: false)}.
template <Sortable T>
class SortingMenuManager final : public SortingMenuManagerBase {
public:
    SortingMenuManager(QString identifier, std::vector<T> sortingObjects)
        : SortingMenuManagerBase(std::move(identifier)), sortingObjects_(std::move(sortingObjects)) {}

    // The delegate is held weakly: once its object is destroyed nothing is called.
    template <typename D>
        requires std::derived_from<D, QObject> && std::derived_from<D, SortingMenuManagerDelegate<T>>
    void setDelegate(D* delegate) {
        delegateObject_ = delegate;
        delegate_ = delegate;
    }
    SortingMenuManagerDelegate<T>* delegate() const { return delegateObject_ ? delegate_ : nullptr; }

    const std::vector<T>& sortingObjects() const { return sortingObjects_; }
    // The sort type at the stored index; nullopt when the index is past the sort types.
    std::optional<T> sortType() const {
        const std::int64_t index = storedSortTypeIndex();
        if (index < 0 || index >= sortTypeCount()) return std::nullopt;
        return sortingObjects_[std::size_t(index)];
    }

protected:
    std::int64_t sortTypeCount() const override { return std::int64_t(sortingObjects_.size()); }
    QString sortTitle(std::int64_t index) const override { return sortingObjects_[std::size_t(index)].description(); }
    QString ascendingTitleOf(std::int64_t index) const override {
        return sortingObjects_[std::size_t(index)].ascendingTitle();
    }
    QString descendingTitleOf(std::int64_t index) const override {
        return sortingObjects_[std::size_t(index)].descendingTitle();
    }
    void tellAscending(bool ascending) override {
        if (auto* d = delegate()) d->sortingMenuManagerDidChangeAscending(*this, ascending);
    }
    void tellSortType(std::int64_t index) override {
        if (auto* d = delegate()) d->sortingMenuManagerDidChangeSortType(*this, sortingObjects_[std::size_t(index)]);
    }

private:
    std::vector<T> sortingObjects_;
    QPointer<QObject> delegateObject_;
    SortingMenuManagerDelegate<T>* delegate_ = nullptr;
};

}  // namespace app
