// The list-screen template: the diffing model, its updater and the pane that shows it.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QListView>
#include <QPersistentModelIndex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/ui/list_model.h"
#include "app/ui/list_pane.h"
#include "app/ui/list_updater.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/support/qt_wait.h"

using app::ui::ListModel;
using app::ui::ListPane;
namespace ListRole = app::ui::ListRole;
using app::ui::ListUpdater;
using testing_support::waitFor;

namespace {

struct Entry {
    QString id;
    QString title;
    bool operator==(const Entry&) const = default;
};

using Entries = std::vector<Entry>;

QVariant entryData(const Entry& entry, int role) {
    if (role == Qt::DisplayRole) return entry.title;
    if (role == ListRole::subtitle) return QStringLiteral("sub ") + entry.id;
    return {};
}

// "a b c" -> rows a, b, c titled "a", "b", "c"; "b=x" titles row b "x".
Entries entries(const QString& spec) {
    Entries result;
    for (const QString& word : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const auto parts = word.split(QLatin1Char('='));
        result.push_back({parts[0], parts.size() > 1 ? parts[1] : parts[0]});
    }
    return result;
}

QString idsOf(const ListModel<Entry>& model) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row) ids << model.index(row).data(ListRole::id).toString();
    return ids.join(QLatin1Char(' '));
}

struct DiffCase {
    const char* name;
    const char* before;
    const char* after;
    const char* changed;  // ids reported through dataChanged
};

}  // namespace

// Every update is a sequence of removals, insertions, moves and changes that a model tester
// accepts; rows that stay keep their persistent indexes (a view keeps its selection), and only
// rows whose content changed are reported as changed.
TEST(ListModelApply, TurnsEachDifferenceIntoRowSteps) {
    const DiffCase cases[] = {
        {"fill an empty list", "", "a b c", ""},
        {"empty a list", "a b c", "", ""},
        {"remove in the middle and at both ends", "a b c d e", "b d", ""},
        {"insert runs at the top, middle and bottom", "c f", "a b c d e f g", ""},
        {"reverse", "a b c d", "d c b a", ""},
        {"move one up and one down", "a b c d e", "d a b e c", ""},
        {"change titles in place", "a b c", "a b=x c=y", "b c"},
        {"everything at once", "a b c d e", "e x=1 c a=2 y", "a"},
        {"replace every row", "a b", "c d", ""},
    };
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        ListModel<Entry> model(entryData);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.apply(entries(QString::fromLatin1(c.before)));

        std::map<QString, QPersistentModelIndex> kept;
        for (int row = 0; row < model.rowCount(); ++row) kept[model.rowAt(row)->id] = QPersistentModelIndex(model.index(row));
        QStringList changed;
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
            for (int row = from.row(); row <= to.row(); ++row) changed << model.index(row).data(ListRole::id).toString();
        });
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        const Entries after = entries(QString::fromLatin1(c.after));
        model.apply(after);

        EXPECT_EQ(model.rows(), after);
        EXPECT_EQ(idsOf(model), QString::fromLatin1(c.after).split(QLatin1Char(' '), Qt::SkipEmptyParts).replaceInStrings(QRegularExpression("=.*"), QString()).join(QLatin1Char(' ')));
        for (const auto& [id, index] : kept) {
            const auto now = model.indexOf(id);
            if (now) {
                ASSERT_TRUE(index.isValid()) << id.toStdString();
                EXPECT_EQ(index.row(), *now) << id.toStdString();
                EXPECT_EQ(index.data(ListRole::id).toString(), id);
            } else {
                EXPECT_FALSE(index.isValid()) << id.toStdString();
            }
        }
        changed.sort();
        EXPECT_EQ(changed.join(QLatin1Char(' ')), QString::fromLatin1(c.changed));
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(model.index(0).data(ListRole::subtitle).isValid(), model.rowCount() > 0);
    }
}

namespace {

// A source whose rows the test sets, with a load that the test can hold at its start.
class HeldSource {
public:
    void set(Entries rows) {
        std::lock_guard lock(mutex_);
        rows_ = std::move(rows);
    }
    void fail(QString error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    int loads() const { return loads_.load(); }
    bool loadedOffMainThread() const { return !loadedOnMain_.load(); }
    bool waitingInLoad() const { return waiting_.load(); }

    platform::Expected<Entries, QString> load() {
        ++loads_;
        if (platform::isMainThread()) loadedOnMain_ = true;
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.wait(lock, [this] { return !held_; });
        waiting_ = false;
        if (!error_.isEmpty()) return platform::Expected<Entries, QString>::failure(std::exchange(error_, QString()));
        return rows_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Entries rows_;
    QString error_;
    bool held_ = false;
    std::atomic<int> loads_{0};
    std::atomic<bool> loadedOnMain_{false};
    std::atomic<bool> waiting_{false};
};

}  // namespace

// A burst of change reports during a load costs one more load, not one each, and the model ends
// on the newest rows; loads run off the interface thread.
TEST(ListUpdater, CoalescesABurstAndEndsOnTheNewestRows) {
    auto source = std::make_shared<HeldSource>();
    ListModel<Entry> model(entryData);
    int loaded = 0;
    auto* updater = new ListUpdater<Entry>(&model, ListUpdater<Entry>::blocking([source] { return source->load(); }), {}, [&] { ++loaded; });  // owned by model

    source->set(entries("a b"));
    source->hold();
    updater->reload();
    ASSERT_TRUE(waitFor([&] { return source->waitingInLoad(); }));
    for (int i = 0; i < 50; ++i) updater->reload();
    source->set(entries("c a"));
    source->release();

    ASSERT_TRUE(waitFor([&] { return !updater->isLoading() && loaded == 1; }));
    EXPECT_EQ(source->loads(), 2);
    EXPECT_EQ(idsOf(model), QStringLiteral("c a"));
    EXPECT_TRUE(source->loadedOffMainThread());
}

// A failed read keeps the rows shown and reports the error; the next read that works replaces them.
TEST(ListUpdater, AFailedReadKeepsTheRowsAndReportsIt) {
    auto source = std::make_shared<HeldSource>();
    ListModel<Entry> model(entryData);
    QStringList failures;
    int loaded = 0;
    auto* updater = new ListUpdater<Entry>(&model, ListUpdater<Entry>::blocking([source] { return source->load(); }),  // owned by model
                                           [&](const QString& error) { failures << error; }, [&] { ++loaded; });
    source->set(entries("a b"));
    updater->reload();
    ASSERT_TRUE(waitFor([&] { return loaded == 1; }));

    source->fail(QStringLiteral("Could not read the store"));
    updater->reload();
    ASSERT_TRUE(waitFor([&] { return failures.size() == 1; }));
    EXPECT_EQ(failures.front(), QStringLiteral("Could not read the store"));
    EXPECT_EQ(idsOf(model), QStringLiteral("a b"));

    source->set(entries("b"));
    updater->reload();
    ASSERT_TRUE(waitFor([&] { return loaded == 2; }));
    EXPECT_EQ(idsOf(model), QStringLiteral("b"));
}

// Changes reported while a load runs survive its answer, whichever state that answer was read
// in: an older answer does not take a put row back or bring a removed one back, and a newer one
// that already holds them is not disturbed. With an order, rows stay sorted by it.
TEST(ListUpdater, ChangesDuringALoadSurviveItsAnswer) {
    struct Case {
        const char* name;
        const char* answer;  // what the held load read
        const char* expected;
    };
    const Case cases[] = {
        {"answer read before the changes", "a b", "a c d"},
        {"answer read after the changes", "a c d", "a c d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<HeldSource>();
        ListModel<Entry> model(entryData);
        int loaded = 0;
        auto* updater = new ListUpdater<Entry>(&model, ListUpdater<Entry>::blocking([source] { return source->load(); }),  // owned by model
                                               {}, [&] { ++loaded; });
        updater->setOrder([](const Entry& a, const Entry& b) { return a.id < b.id; });
        source->set(entries("a b"));
        updater->reload();
        ASSERT_TRUE(waitFor([&] { return loaded == 1; }));

        source->set(entries(QString::fromLatin1(c.answer)));
        source->hold();
        updater->reload();
        ASSERT_TRUE(waitFor([&] { return source->waitingInLoad(); }));
        updater->change({QStringLiteral("b")}, entries("d c"));
        EXPECT_EQ(idsOf(model), QStringLiteral("a c d"));
        source->release();
        ASSERT_TRUE(waitFor([&] { return loaded == 2; }));
        EXPECT_EQ(idsOf(model), QString::fromLatin1(c.expected));
    }
}

// The model going away with a load under way: the answer is dropped, nothing touches the model.
TEST(ListUpdater, AnswerAfterTheModelIsGoneIsDropped) {
    auto source = std::make_shared<HeldSource>();
    source->set(entries("a"));
    source->hold();
    {
        ListModel<Entry> model(entryData);
        auto* updater = new ListUpdater<Entry>(&model, ListUpdater<Entry>::blocking([source] { return source->load(); }));  // owned by model
        updater->reload();
        ASSERT_TRUE(waitFor([&] { return source->waitingInLoad(); }));
    }
    source->release();
    ASSERT_TRUE(waitFor([&] { return !source->waitingInLoad(); }));
    testing_support::spinFor(std::chrono::milliseconds(20));  // lets a wrongly delivered answer crash here
}

// The pane: a placeholder while empty, the list with the first row current once rows arrive,
// Enter on a row activates it, a read error shows above the list.
TEST(ListPane, EmptyRowsErrorAndTheKeyboard) {
    ListModel<Entry> model(entryData);
    ListPane pane;
    pane.setEmptyText(QStringLiteral("Nothing saved yet"));
    pane.setModel(&model);
    pane.resize(400, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_TRUE(pane.isShowingPlaceholder());

    model.apply(entries("a b c"));
    EXPECT_FALSE(pane.isShowingPlaceholder());
    pane.setFocus();
    EXPECT_TRUE(pane.listView()->hasFocus() || QApplication::focusWidget() == pane.listView());
    EXPECT_EQ(pane.listView()->currentIndex().row(), 0);

    QSignalSpy activated(&pane, &ListPane::rowActivated);
    QTest::keyClick(pane.listView(), Qt::Key_Down);
    QTest::keyClick(pane.listView(), Qt::Key_Return);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.front().front().toString(), QStringLiteral("b"));

    // The current row survives an update that inserts above it.
    model.apply(entries("z a b c"));
    EXPECT_EQ(pane.listView()->currentIndex().data(ListRole::id).toString(), QStringLiteral("b"));

    pane.showError(QStringLiteral("Could not read your saved logins."));
    EXPECT_EQ(pane.errorText(), QStringLiteral("Could not read your saved logins."));
    pane.clearError();
    EXPECT_TRUE(pane.errorText().isEmpty());

    model.apply({});
    EXPECT_TRUE(pane.isShowingPlaceholder());
}
