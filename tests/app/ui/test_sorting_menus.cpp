/*
 * Runs two sorting menu managers against the standard user defaults, where each keeps the chosen
 * sort type and direction under an identifier. The template manager stores an index into its sort
 * types and reports to a delegate. The other manager stores the value of a title and value couple
 * and announces a new type by a signal. A global environment sets up an XDG home for the run, and
 * the tests then write settings, drive the menu's actions and read the stored map back. A menu
 * popped up with a null view is built but not shown, so most tests trigger its actions without a
 * window.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QScopeGuard>
#include <QWidget>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/ui/controls/palette.h"
#include "app/ui/controls/sorting_menus.h"
#include "platform/defaults/user_defaults.h"
#include "tests/app/support/contrast.h"
#include "tests/support/temp_dir.h"

using app::CWSortingMenuManager;
using app::SortingMenuManager;
using platform::UserDefaults;

namespace {

// The standard settings of this program live in a folder of its own.
class XdgEnvironment : public ::testing::Environment {
public:
    // Made here and not in a constructor: the environment object is created during static
    // initialisation, while SetUp runs once main has started the tests.
    void SetUp() override { home_ = std::make_unique<testing_support::ScopedXdgHome>(); }
    // Ends the scoped home right after the last test instead of whenever the environment object
    // itself is destroyed.
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<testing_support::ScopedXdgHome> home_;
};
// The variable exists only so that its initialiser registers the environment before main runs.
// GoogleTest takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] auto* const kXdgEnvironment = ::testing::AddGlobalTestEnvironment(new XdgEnvironment);

// Joins suite and test name, as in "SortingMenus.MissingPartsMakeNothing", so that tests sharing
// one defaults store do not read each other's choices. Call it only from a running test: outside
// one, current_test_info() is null.
QString uniqueIdentifier() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
}

// Reads the raw map past the managers, so a test sees the stored keys and types themselves. A
// missing value or one that is no map gives an empty map.
QVariantMap stored(const QString& identifier) { return UserDefaults::standard().value(identifier).toMap(); }

// The couples' values 0, 1 and 2 equal their positions, so a stored sortType of 1 means "Balance"
// by value and by index alike. couple() returns an optional; it is dereferenced unchecked because
// title and value are both given here.
std::unique_ptr<CWSortingMenuManager> cardManager(const QString& identifier, QList<app::CWCouple> directions = {}) {
    return CWSortingMenuManager::create(identifier,
                                        {*app::couple(QStringLiteral("Name"), 0), *app::couple(QStringLiteral("Balance"), 1),
                                         *app::couple(QStringLiteral("Date"), 2)},
                                        std::move(directions));
}

// A sort type for the template manager, which gets its titles from these methods. The equality
// operator lets the tests compare a whole returned sort type with an entry of kColumns.
struct Column {
    QString title;
    QString ascending;
    QString descending;
    QString description() const { return title; }
    QString ascendingTitle() const { return ascending; }
    QString descendingTitle() const { return descending; }
    bool operator==(const Column&) const = default;
};

// The two types have different direction titles, so a change of type can be seen in the text of
// the direction items.
const std::vector<Column> kColumns = {
    {QStringLiteral("Website"), QStringLiteral("A to Z"), QStringLiteral("Z to A")},
    {QStringLiteral("Last used"), QStringLiteral("Oldest first"), QStringLiteral("Newest first")},
};

// Keeps the reported values in the order of the calls, so a test can check how often the delegate
// was told as well as what it was told.
class Listener final : public QObject, public app::SortingMenuManagerDelegate<Column> {
public:
    void sortingMenuManagerDidChangeAscending(SortingMenuManager<Column>&, bool ascending) override {
        directions.push_back(ascending);
    }
    void sortingMenuManagerDidChangeSortType(SortingMenuManager<Column>&, const Column& sortType) override {
        types.push_back(sortType.title);
    }
    std::vector<bool> directions;
    std::vector<QString> types;
};

// The two managers differ in defaults and in stored shape: the older starts ascending and writes
// "sortType", the template starts descending and writes "sortTypeIndexKey". The identifiers are
// fixed names, so the checks of the defaults need them unused by any earlier test of the run.
TEST(SortingMenus, EachListReadsItsOwnDefaultsAndStoresItsChoiceInItsShape) {
    for (const char* id : {"AntiTrackingSort", "CardMaskingSort"}) {
        const QString identifier = QString::fromLatin1(id);
        auto manager = cardManager(identifier);
        EXPECT_TRUE(manager->sortAscending()) << id;
        EXPECT_EQ(manager->sortType(), QVariant(0)) << id;
        EXPECT_EQ(manager->menu(), nullptr) << "no menu before the first pop-up";
        manager->setSortType(2);
        manager->setSortAscending(false);
        // Compares the whole map, so an extra or renamed key fails too. Users' saved choices
        // depend on these keys.
        EXPECT_EQ(stored(identifier), (QVariantMap{{"sortType", 2}, {"sortAscending", false}})) << id;
        // The second manager shares nothing with the first but the identifier, so the 2 can only
        // come from the defaults.
        EXPECT_EQ(cardManager(identifier)->sortType(), QVariant(2)) << "a new manager reads it back";
    }
    for (const char* id : {"AccountManagerSort", "ExposedDataScannerSort"}) {
        const QString identifier = QString::fromLatin1(id);
        SortingMenuManager<Column> manager(identifier, kColumns);
        EXPECT_FALSE(manager.isAscending()) << id;
        EXPECT_EQ(manager.sortType(), kColumns[0]) << id;
        // The menu has to exist before its actions can be used, and the first pop-up builds it.
        manager.popUpMenu(nullptr);
        // The type items come first in the menu, so action 1 is the second type and the index
        // stored is 1.
        manager.sortAction(manager.menu()->actions()[1]);
        manager.setAscending(true);
        EXPECT_EQ(stored(identifier), (QVariantMap{{"sortTypeIndexKey", 1}, {"sortAscending", true}})) << id;
    }
}

// An item that is not checked shows its box, standing out of the menu at 3:1 or more in both
// looks: the box beside the item's title, with nothing else drawn there.
TEST(SortingMenus, AnUncheckedItemsBoxStandsOutOfTheMenuInBothLooks) {
    const QPalette original = QApplication::palette();
    // The palette belongs to the whole application. The guard puts it back on every way out,
    // including the early return of a failed ASSERT.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
    for (const app::Appearance look : {app::Appearance::light, app::Appearance::dark}) {
        SCOPED_TRACE(look == app::Appearance::dark ? "dark" : "light");
        QApplication::setPalette(app::standardPalette(look));
        // Created inside the loop, after the palette is set, so the view and the menu start out in
        // the look under test.
        QWidget view;
        SortingMenuManager<Column> manager(uniqueIdentifier(), kColumns);
        manager.popUpMenu(&view);
        QMenu* menu = manager.menu();
        ASSERT_NE(menu, nullptr);
        // With nothing stored the first type is the chosen one, so the second item is the one
        // without a check mark.
        QAction* unchecked = menu->actions().at(1);
        ASSERT_TRUE(unchecked->isCheckable() && !unchecked->isChecked());
        const QImage drawn = menu->grab().toImage();
        const QRect item = menu->actionGeometry(unchecked);
        // The box, left of where the title is drawn.
        const QRect box(item.left(), item.top(), 24, item.height());
        // Counts how often each colour occurs in the box area, since the menu's ground colour is
        // taken from the drawing and not from the palette.
        QHash<QRgb, int> counts;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) ++counts[drawn.pixel(x, y)];
        }
        // The most frequent colour counts as the ground. The comparison looks at the counts, while
        // the result is the key, the colour itself.
        const QColor ground = QColor::fromRgb(
            std::max_element(counts.constKeyValueBegin(), counts.constKeyValueEnd(), [](auto a, auto b) { return a.second < b.second; })->first);
        // Two equal colours have a ratio of 1, the lowest possible, so an area of one flat colour
        // ends at 1.0 and fails the check.
        double strongest = 1.0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                // Keeps the highest ratio found, so the faint pixels of a smoothed edge do not
                // pull the result down.
                strongest = std::max(strongest, testing_support::contrastRatio(drawn.pixelColor(x, y), ground));
            }
        }
        EXPECT_GE(strongest, 3.0);
        menu->close();
    }
}

// A QVariant could convert both stored values: "1" to the index 1 and the number 1 to true. The
// template manager must do neither, so it reports the first type and descending.
TEST(SortingMenus, StoredValuesOfTheWrongKindReadAsTheDefaults) {
    const QString identifier = uniqueIdentifier();
    (void)UserDefaults::standard().setValue(identifier, QVariantMap{{"sortTypeIndexKey", "1"}, {"sortAscending", 1}});
    SortingMenuManager<Column> generic(identifier, kColumns);
    EXPECT_EQ(generic.sortType(), kColumns[0]);
    EXPECT_FALSE(generic.isAscending());
    // Reads the same map, but its own default is ascending, the opposite of the template
    // manager's.
    auto older = cardManager(identifier);
    EXPECT_TRUE(older->sortAscending());

    (void)UserDefaults::standard().setValue(identifier, QStringLiteral("not a dictionary"));
    // This manager was made before the value was replaced, so it has to look into the defaults on
    // each call and may not keep an earlier copy.
    EXPECT_FALSE(older->sortInfo().has_value());
    EXPECT_EQ(older->sortType(), QVariant(0));

    (void)UserDefaults::standard().setValue(identifier, QVariantMap{{"sortTypeIndexKey", 7}});
    // Only a value of the wrong kind falls back to the first type. A proper number that is out of
    // range, here 7 with two types, gives an empty optional.
    EXPECT_FALSE(generic.sortType().has_value()) << "an index past the sort types reads as nothing";
    generic.popUpMenu(nullptr);  // performs nothing, and does not fail
    // The pop-up leaves the unusable index in place and does not overwrite it with a default.
    EXPECT_EQ(stored(identifier).value("sortTypeIndexKey"), QVariant(7));
}

// The identifier is fresh, so the manager starts from its defaults, the first type and descending.
// The first pop-up therefore reports "Website" before the user has picked anything.
TEST(SortingMenus, PickingTheSecondTypeMovesTheCheckMarkRetitlesTheDirectionsAndTellsTheDelegateOnce) {
    const QString identifier = uniqueIdentifier();
    SortingMenuManager<Column> manager(identifier, kColumns);
    Listener listener;
    manager.setDelegate(&listener);
    manager.popUpMenu(nullptr);
    ASSERT_NE(manager.menu(), nullptr);
    EXPECT_FALSE(manager.menu()->isVisible()) << "no view: nothing shown";
    EXPECT_EQ(listener.types, std::vector<QString>{QStringLiteral("Website")}) << "the first pop-up re-applies the type";

    // The list is fetched once and used to the end: a pick changes the check marks and texts of
    // these same actions and does not replace them.
    const QList<QAction*> items = manager.menu()->actions();
    ASSERT_EQ(items.size(), 5);  // two types, separator, two directions
    EXPECT_TRUE(items[3]->isChecked() == false && items[4]->isChecked()) << "descending by default";
    // Triggering the action takes the same path as a click and works although the menu is not
    // visible.
    items[1]->trigger();
    EXPECT_EQ(stored(identifier).value("sortTypeIndexKey"), QVariant(1));
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[1]->isChecked());
    EXPECT_EQ(manager.ascendingItem()->text(), QStringLiteral("Oldest first"));
    EXPECT_EQ(manager.descendingItem()->text(), QStringLiteral("Newest first"));
    // One pick adds exactly one entry after that of the first pop-up.
    EXPECT_EQ(listener.types, (std::vector<QString>{QStringLiteral("Website"), QStringLiteral("Last used")}));

    manager.ascendingItem()->trigger();
    EXPECT_TRUE(manager.isAscending());
    EXPECT_FALSE(manager.descendingItem()->isChecked());
    manager.descendingItem()->trigger();
    EXPECT_EQ(stored(identifier).value("sortAscending"), QVariant(false));
    EXPECT_FALSE(manager.ascendingItem()->isChecked());
    // Just two entries: neither the first pop-up nor the change of type reports a direction,
    // although the change of type gives both direction items new titles.
    EXPECT_EQ(listener.directions, (std::vector<bool>{true, false}));

    manager.popUpMenu(nullptr);
    EXPECT_EQ(listener.types.size(), 2u) << "later pop-ups only show the menu";
}

// The listener dies at the end of the inner block while the manager lives on, so the manager has
// to notice this by itself.
TEST(SortingMenus, AReleasedDelegateHearsNothing) {
    SortingMenuManager<Column> manager(uniqueIdentifier(), kColumns);
    {
        Listener listener;
        manager.setDelegate(&listener);
    }
    EXPECT_EQ(manager.delegate(), nullptr);
    // The first pop-up and a change of direction both notify a living delegate. Here they must run
    // through without calling the destroyed one.
    manager.popUpMenu(nullptr);
    manager.setAscending(true);
}

// The popped-up manager applies the stored type as if it had been picked, which is why a signal
// comes although the type stays the same.
TEST(SortingMenus, TheOlderManagersFirstPopUpWritesTheStoredTypeBackAndNotifies) {
    const QString identifier = uniqueIdentifier();
    (void)UserDefaults::standard().setValue(identifier, QVariantMap{{"sortType", 1}, {"sortAscending", false}});
    // Direction couples go with the sort types by position: the first with "Name", the second with
    // "Balance". "Date" is left without one on purpose.
    auto manager = cardManager(identifier, {*app::couple(QStringLiteral("A-Z"), QStringLiteral("Z-A")),
                                            *app::couple(QStringLiteral("Low first"), QStringLiteral("High first"))});
    // The spy has to be connected before the pop-up, which emits the signal.
    QSignalSpy types(manager.get(), &CWSortingMenuManager::sortTypeChanged);
    EXPECT_EQ(manager->sortTypeIndex(), 1);
    manager->popUpMenuInView(nullptr);
    // An ASSERT, because the next line reads the first recorded signal and may not do so from an
    // empty list.
    ASSERT_EQ(types.count(), 1);
    EXPECT_EQ(types.at(0).at(0), QVariant(1));
    const QList<QAction*> items = manager->menu()->actions();
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[1]->isChecked());
    EXPECT_FALSE(manager->ascendingItem()->isChecked());
    EXPECT_TRUE(manager->descendingItem()->isChecked());
    // The stored type 1 is at index 1, so the titles come from the second couple.
    EXPECT_EQ(manager->ascendingItem()->text(), QStringLiteral("Low first"));

    // The direction titles follow a new type on the next turn of the event loop, not at once.
    items[0]->trigger();
    EXPECT_EQ(manager->ascendingItem()->text(), QStringLiteral("Low first"));
    // Runs the queued update of the titles. Without it the old text would still be there.
    QCoreApplication::processEvents();
    EXPECT_EQ(manager->ascendingItem()->text(), QStringLiteral("A-Z"));
    // A type with no direction couple of its own gets the plain titles.
    items[2]->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(manager->ascendingItem()->text(), QStringLiteral("Ascending"));
    EXPECT_EQ(manager->descendingItem()->text(), QStringLiteral("Descending"));
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[2]->isChecked());
}

// No couple has the value 99, so the index is kNotFound, yet the titles still come from the first
// couple. The pop-up then selects the first item, unlike the template manager, which performs
// nothing for an index it cannot use.
TEST(SortingMenus, AnUnmatchedStoredTypeUsesTheFirstTypesTitlesAndPerformsTheFirstItem) {
    const QString identifier = uniqueIdentifier();
    (void)UserDefaults::standard().setValue(identifier, QVariantMap{{"sortType", 99}});
    auto manager = cardManager(identifier, {*app::couple(QStringLiteral("A-Z"), QStringLiteral("Z-A"))});
    EXPECT_EQ(manager->sortTypeIndex(), CWSortingMenuManager::kNotFound);
    EXPECT_EQ(manager->ascendingTitle(), QStringLiteral("A-Z"));
    manager->popUpMenuInView(nullptr);
    EXPECT_EQ(manager->sortType(), QVariant(0));
    EXPECT_TRUE(manager->menu()->actions()[0]->isChecked());
}

// Managers with one identifier meet only in the defaults, so a choice made through one is seen by
// the other at once, with no signal between them.
TEST(SortingMenus, IdentifiersKeepListsApartAndTheSameIdentifierShares) {
    const QString identifier = uniqueIdentifier();
    auto first = cardManager(identifier);
    auto same = cardManager(identifier);
    auto other = cardManager(identifier + QStringLiteral(".other"));
    first->setSortType(2);
    EXPECT_EQ(same->sortType(), QVariant(2));
    EXPECT_EQ(other->sortType(), QVariant(0));

    // An invalid QVariant removes the key from the map instead of storing an empty value.
    first->setSortInfoValue(QVariant(), QStringLiteral("sortType"));
    EXPECT_FALSE(stored(identifier).contains(QStringLiteral("sortType")));
    // A value without a key is dropped, and no entry with an empty key appears.
    first->setSortInfoValue(5, QString());
    EXPECT_FALSE(stored(identifier).contains(QString()));
}

// A missing identifier yields no manager at all, while an empty list of types yields a working
// manager whose sort type is empty. Callers must therefore check both the pointer and the value.
TEST(SortingMenus, MissingPartsMakeNothing) {
    EXPECT_EQ(CWSortingMenuManager::create(QString(), {}, {}), nullptr);
    EXPECT_FALSE(app::couple(QVariant(), 1).has_value());
    EXPECT_FALSE(app::couple(QStringLiteral("x"), QVariant()).has_value());
    auto empty = CWSortingMenuManager::create(uniqueIdentifier(), {}, {});
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->sortType().isValid());
    // There is no first item to perform here; the call only has to return.
    empty->popUpMenuInView(nullptr);
    SortingMenuManager<Column> none(uniqueIdentifier(), {});
    EXPECT_FALSE(none.sortType().has_value());
    // The direction items exist even with no types and before any pop-up, so the pointer can be
    // used, but there is no title to show.
    EXPECT_EQ(none.ascendingItem()->text(), QString());
}

}  // namespace
