// The list-screen template's data side: the diffing model and the updater that feeds it, through
// every interleaving of loads, changes and answers (no widgets: these run under the sanitizers).
#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/ui/list_model.h"
#include "app/ui/list_updater.h"
#include "tests/app/ui/list_entries.h"
#include "tests/support/qt_wait.h"

using app::ui::ListModel;
namespace ListRole = app::ui::ListRole;
using app::ui::ListUpdater;
using list_testing::Entries;
using list_testing::entries;
using list_testing::Entry;
using list_testing::entryData;
using list_testing::idsOf;
using testing_support::waitFor;

namespace {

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

namespace {

// Loads whose answers the test gives, in any order and at any time: each load leaves its
// completion here.
struct ScriptedLoads {
    std::vector<ListUpdater<Entry>::Completion> pending;
    ListUpdater<Entry>::Load load() {
        return [this](ListUpdater<Entry>::Completion done) { pending.push_back(std::move(done)); };
    }
};

ListUpdater<Entry>::Result failure() { return ListUpdater<Entry>::Result::failure(QStringLiteral("unreadable")); }

}  // namespace

// A row put while a load runs and then deleted at the source (reported by reload()) stays gone:
// the answer under way does not bring it back, and a failing load after it cannot keep it.
TEST(ListUpdater, AChangeFollowedByAReloadIsNotPutBackByTheAnswer) {
    ScriptedLoads loads;
    ListModel<Entry> model(entryData);
    int failures = 0;
    auto* updater = new ListUpdater<Entry>(&model, loads.load(), [&](const QString&) { ++failures; });  // owned by model

    updater->reload();
    ASSERT_EQ(loads.pending.size(), 1u);
    updater->change({}, entries("x"));
    EXPECT_EQ(idsOf(model), QStringLiteral("x"));
    updater->reload();  // x was deleted at the source
    loads.pending[0](entries("a b"));
    ASSERT_TRUE(waitFor([&] { return loads.pending.size() == 2; }));
    EXPECT_EQ(idsOf(model), QStringLiteral("a b"));

    loads.pending[1](failure());
    ASSERT_TRUE(waitFor([&] { return failures == 1; }));
    EXPECT_EQ(idsOf(model), QStringLiteral("a b"));
}

// A read asked for without a change at the source (refresh) keeps the changes made during the load
// under way on its answer, read before them; the read it asked for follows and is taken as it is.
TEST(ListUpdater, ARefreshDuringALoadKeepsItsChangesOnTheAnswer) {
    ScriptedLoads loads;
    ListModel<Entry> model(entryData);
    auto* updater = new ListUpdater<Entry>(&model, loads.load());  // owned by model

    updater->reload();
    ASSERT_EQ(loads.pending.size(), 1u);
    updater->change({}, entries("x"));
    updater->refresh();
    loads.pending[0](entries("a b"));
    ASSERT_TRUE(waitFor([&] { return loads.pending.size() == 2; }));
    EXPECT_EQ(idsOf(model), QStringLiteral("a b x"));

    loads.pending[1](entries("a"));
    ASSERT_TRUE(waitFor([&] { return idsOf(model) == QStringLiteral("a"); }));
}

// An answer is prepared when it arrives, with what holds then rather than when it was read; the
// changes made during its load go on top as they were given.
TEST(ListUpdater, AnAnswerIsPreparedAsItArrives) {
    ScriptedLoads loads;
    ListModel<Entry> model(entryData);
    QString mark = QStringLiteral("1");
    auto* updater = new ListUpdater<Entry>(&model, loads.load());  // owned by model
    updater->setArrival([&](Entries& rows) {
        for (Entry& row : rows) row.title = mark;
    });
    updater->reload();
    updater->change({}, entries("c"));
    mark = QStringLiteral("2");
    loads.pending[0](entries("a b"));
    ASSERT_TRUE(waitFor([&] { return !updater->isLoading(); }));
    EXPECT_EQ(model.rows(), entries("a=2 b=2 c"));
}

// An id named twice, in a list given to the model, in the rows of one change or in an answer, is
// one row: its last copy, in that copy's place (or where the order puts it). A copy already shown
// goes.
TEST(ListUpdater, AnIdNamedTwiceIsOneRowItsLastCopy) {
    enum class Road { apply, change, answer };
    struct Case {
        const char* name;
        Road road;
        const char* before;
        const char* rows;
        const char* expected;
    };
    const Case cases[] = {
        {"moved into place past the end", Road::apply, "a b", "b a b=x", "a b=x"},
        {"into an empty model", Road::apply, "", "a a=y", "a=y"},
        {"a copy already shown goes", Road::apply, "a a=y", "b a", "b a"},
        {"twice in one change, by title", Road::change, "a=m", "c=z c=b", "c=b a=m"},
        {"twice in one answer, by title", Road::answer, "", "d=k e=a d=c", "e=a d=c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLoads loads;
        ListModel<Entry> model(entryData);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        auto* updater = new ListUpdater<Entry>(&model, loads.load());  // owned by model
        updater->setOrder([](const Entry& a, const Entry& b) { return a.title < b.title; });
        const Entries rows = entries(QString::fromLatin1(c.rows));
        switch (c.road) {
        case Road::apply:
            model.apply(entries(QString::fromLatin1(c.before)));
            model.apply(rows);
            break;
        case Road::change:
            updater->change({}, entries(QString::fromLatin1(c.before)));
            updater->change({}, rows);
            break;
        case Road::answer:
            updater->reload();
            loads.pending[0](rows);
            ASSERT_TRUE(waitFor([&] { return !updater->isLoading(); }));
            break;
        }
        EXPECT_EQ(model.rows(), entries(QString::fromLatin1(c.expected)));
    }
}

// The model going away with a load under way: its answer is dropped, while one to a model still
// there is delivered.
TEST(ListUpdater, AnswerAfterTheModelIsGoneIsDropped) {
    for (const bool modelGone : {false, true}) {
        SCOPED_TRACE(modelGone ? "model gone" : "model kept");
        ScriptedLoads loads;
        int delivered = 0;
        auto model = std::make_unique<ListModel<Entry>>(entryData);
        auto* updater = new ListUpdater<Entry>(model.get(), loads.load(), [&](const QString&) { ++delivered; },  // owned by model
                                               [&] { ++delivered; });
        updater->reload();
        if (modelGone) model.reset();
        // As an Engine answers: from another thread.
        std::thread([&] { loads.pending[0](entries("a")); }).join();
        ASSERT_TRUE(testing_support::flushMainQueue());
        EXPECT_EQ(delivered, modelGone ? 0 : 1);
    }
}
