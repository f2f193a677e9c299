// The dark-web view model over the Engine's breach-monitoring manager and the stand-in scanner:
// which addresses it lists, its order and counters, scans with their events, and the manual and
// weekly rescans with a clock, timers and reachability of the test's own.
#include <QSignalSpy>

#include "app/services/app_notifications.h"
#include "tests/app/dark_web/dark_web_fixture.h"

using namespace app::dark_web;
using namespace dark_web_testing;

namespace {

// In seconds and as a double, so that it compares directly with scheduledRescanDelay() and with
// the delays handed to the timers.
constexpr double kDay = 86400.0;

// Each entry of a QSignalSpy is the argument list of one emission, so the result keeps the order
// in which the attributes were announced.
std::vector<DarkWebAttribute::Kind> kinds(const QSignalSpy& spy) {
    std::vector<DarkWebAttribute::Kind> list;
    for (const auto& arguments : spy) list.push_back(arguments.at(0).value<DarkWebAttribute>().kind);
    return list;
}

// Counter and order announcements arrive on the same signal. Dropping them here lets a test
// compare the whole sequence of state transitions exactly, whatever else was announced in between.
std::vector<std::pair<DarkWebState, DarkWebState>> stateChanges(const QSignalSpy& spy) {
    std::vector<std::pair<DarkWebState, DarkWebState>> list;
    for (const auto& arguments : spy) {
        const auto attribute = arguments.at(0).value<DarkWebAttribute>();
        if (attribute.kind == DarkWebAttribute::Kind::state) list.emplace_back(attribute.oldState, attribute.newState);
    }
    return list;
}

class DarkWebViewModelTest : public DarkWebFixture {};

}  // namespace

TEST_F(DarkWebViewModelTest, ScanListsTheAddressCountsItsBreachesAndReportsTheScan) {
    auto model = makeModel();
    QSignalSpy attributes(model.get(), &app::dark_web::DarkWebViewModel::attributeChanged);
    QSignalSpy added(model.get(), &app::dark_web::DarkWebViewModel::accountAdded);
    QSignalSpy counts(model.get(), &app::dark_web::DarkWebViewModel::uncompletedAccountsCountAssigned);
    std::vector<QVariantMap> posted;
    // Copies the user info of each notification, in order of posting, so the checks below can tell
    // the first scan's notification from the second's.
    notifications.addObserver(app::AppNotifications::emailAddedToEDS,
                              [&](const platform::Notification& note) { posted.push_back(note.userInfo); });

    auto outcome = scan(*model, QString::fromLatin1(kBreached));
    // The streamed message is evaluated only when the assertion fails, which is exactly when the
    // error holds a value to dereference.
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    ASSERT_TRUE(outcome.account);
    EXPECT_EQ(outcome.account->breachCount(), 2u);
    EXPECT_EQ(model->state(), DarkWebState::idle);
    // The comparison is exact: one step into scanning and one back, so an extra or repeated state
    // announcement fails the test as well.
    const std::vector<std::pair<DarkWebState, DarkWebState>> expectedStates{{DarkWebState::idle, DarkWebState::scanning},
                                                                             {DarkWebState::scanning, DarkWebState::idle}};
    EXPECT_EQ(stateChanges(attributes), expectedStates);
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(emails(model->accounts()), QStringList{kBreached});
    EXPECT_EQ(model->compromisedAccountsCount(), 1);
    EXPECT_EQ(model->uncompletedAccountsCount(), 1);
    EXPECT_EQ(model->completedAccountsCount(), 0);
    // Has to be an ASSERT, since the next line indexes the vector.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].value(app::AppNotifications::breachesFoundKey), QVariant(true));
    ASSERT_TRUE(events.names().contains("eds_scan_start"));
    EXPECT_TRUE(events.names().contains("eds_add_new_email"));
    // A missing event gives an empty map and so a count of 0, which fails the comparison instead
    // of dereferencing an empty optional.
    EXPECT_EQ(events.payloadOf("eds_scan_finish").value_or(QVariantMap{}).value("breachesCount").toInt(), 2);
    ASSERT_FALSE(counts.isEmpty());
    // Only the last value is checked, because the count may be assigned several times during one
    // scan.
    EXPECT_EQ(counts.last().at(0).toInt(), 1);

    // An address without breaches is listed too (it was not scanned to be shown only once leaked).
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    EXPECT_EQ(model->accounts().size(), 2u);
    EXPECT_EQ(emails(model->compromisedAccounts()), QStringList{kBreached});
    EXPECT_EQ(posted.back().value(app::AppNotifications::breachesFoundKey), QVariant(false));

    // Handling every breach moves the address from uncompleted to completed; it stays compromised.
    counts.clear();
    // The breaches are reached through a fresh look-up, yet completing them must update the
    // model's own counters: uncompleted goes from 1 to 0 and completed from 0 to 1.
    for (auto& breach : model->account(QString::fromLatin1(kBreached))->breaches()) breach.setComplete(true);
    EXPECT_EQ(model->compromisedAccountsCount(), 1);
    EXPECT_EQ(model->completedAccountsCount(), 1);
    EXPECT_EQ(model->uncompletedAccountsCount(), 0);
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.last().at(0).toInt(), 0);
}

// Tells two signals apart: uncompletedAccountsCountAssigned fires on each recount, while
// attributeChanged carries the uncompletedAccountsCount kind only when the number differs. Here
// the recount gives 1 again, so the first must fire and the second must stay silent about it.
TEST_F(DarkWebViewModelTest, EveryCounterUpdateIsAnnouncedAlsoWhenTheCountStays) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    // The spies are created after the scan, so they hold nothing but the effects of the one
    // setComplete() call.
    QSignalSpy counts(model.get(), &app::dark_web::DarkWebViewModel::uncompletedAccountsCountAssigned);
    QSignalSpy attributes(model.get(), &app::dark_web::DarkWebViewModel::attributeChanged);
    // Marking one of two breaches handled changes no counter, but the count is assigned again.
    model->account(QString::fromLatin1(kBreached))->breaches().front().setComplete(true);
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.last().at(0).toInt(), 1);
    for (auto kind : kinds(attributes)) EXPECT_NE(kind, DarkWebAttribute::Kind::uncompletedAccountsCount);
}

TEST_F(DarkWebViewModelTest, AFailedScanListsNothingAndReportsTheFailure) {
    // The failure comes from the manager, which is made without an identity; the model is built as
    // usual on top of it and must return to idle rather than stay in scanning.
    auto refused = makeManager(/*withIdentity=*/false);
    auto model = makeModel(QString::fromLatin1(kUser), refused);
    auto outcome = scan(*model, QString::fromLatin1(kBreached));
    EXPECT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.account);
    EXPECT_TRUE(model->accounts().empty());
    EXPECT_EQ(model->state(), DarkWebState::idle);
    EXPECT_TRUE(events.names().contains("eds_scan_failed"));
    EXPECT_FALSE(events.names().contains("eds_scan_finish"));
}

TEST_F(DarkWebViewModelTest, OnlyTheOwnersVisibleAddressesAreListed) {
    // Another user's address in the same store: observed, never listed, counted or announced.
    std::optional<bool> otherDone;
    // Goes straight to the manager, past the view model, because the owner differs from the
    // model's user.
    manager->addAndScan(kLeaky, false, "someone-else@example.com", false, [&](auto result) { otherDone = bool(result); });
    ASSERT_TRUE(testing_support::waitFor([&] { return otherDone.has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(*otherDone);

    // Made only after the foreign address is stored, so the filter is tested on what the model
    // finds at construction and not just on later additions.
    auto model = makeModel();
    QSignalSpy added(model.get(), &app::dark_web::DarkWebViewModel::accountAdded);
    QSignalSpy removed(model.get(), &app::dark_web::DarkWebViewModel::accountRemoved);
    EXPECT_TRUE(model->accounts().empty());
    EXPECT_EQ(model->compromisedAccountsCount(), 0);

    // Shown only once leaked: a clean address is monitored but not listed...
    auto outcome = scan(*model, QString::fromLatin1(kClean), /*visibleIfLeaked=*/true);
    ASSERT_FALSE(outcome.error);
    EXPECT_TRUE(model->accounts().empty());
    EXPECT_EQ(added.count(), 0);
    // The manager's own object for the address. Changing its breaches below is what the model must
    // notice, without any scan being started.
    auto hidden = manager->getExposedEmail(kClean);
    ASSERT_TRUE(hidden);

    // ...until it has a breach: then it is listed once, with no separate breach-count change.
    QSignalSpy accountChanges(model.get(), &app::dark_web::DarkWebViewModel::accountChanged);
    engine::Breach leak;
    leak.documentId = "made-up-1";
    hidden->setEmailBreaches(std::vector<engine::Breach>{leak});
    // Checked without waiting: the model must have reacted by the time setEmailBreaches() returns.
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(emails(model->accounts()), QStringList{kClean});
    // Passes with no change at all too. What is ruled out is a breaches change next to the
    // addition, which would announce the same news twice.
    for (const auto& arguments : accountChanges) {
        EXPECT_NE(arguments.at(1).value<DarkWebAccountAttribute>().kind, DarkWebAccountAttribute::Kind::breaches);
    }
    EXPECT_EQ(model->uncompletedAccountsCount(), 1);

    // When its breaches go, it leaves the list again.
    events.clear();
    hidden->setEmailBreaches(std::nullopt);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_TRUE(model->accounts().empty());
    EXPECT_TRUE(events.names().contains("eds_remove_email"));
    EXPECT_EQ(model->uncompletedAccountsCount(), 0);
}

TEST_F(DarkWebViewModelTest, RemovalAndLookUpFollowTheStoredAddresses) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean), /*visibleIfLeaked=*/true).error);

    EXPECT_TRUE(model->account(QString::fromLatin1(kBreached)));
    EXPECT_FALSE(model->account(QStringLiteral("Breached@example.com"))) << "look-up is exact, case and all";

    struct Case {
        const char* email;
        // The visibility the address must have for the removal to happen; without a value the
        // address is removed whether listed or hidden.
        std::optional<bool> ifVisible;
        bool removed;
    };
    // The rows run in this order against one model and build on each other. The refused removals
    // of kBreached and kClean must come before the rows that succeed, since afterwards the address
    // is no longer stored and the refusal would prove nothing about visibility.
    const Case cases[] = {
        {kBreached, false, false},           // listed (visible), asked to remove only when hidden
        {"nobody@example.com", true, false},  // not stored
        {kClean, true, false},               // stored but hidden
        {kClean, std::nullopt, true},        // any stored address goes without the condition
        {kBreached, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model->removeAccount(QString::fromLatin1(c.email), c.ifVisible), c.removed) << c.email;
    }
    EXPECT_TRUE(model->accounts().empty());
    // Asks the manager and not the model: a hidden address never showed in the list, so only the
    // store can prove that it is gone.
    EXPECT_FALSE(manager->getExposedEmail(kClean));
}

// Needs no fixture, as sort() is called on the class with plain addresses and touches no manager,
// store or clock.
TEST(DarkWebSorting, AccountsFollowTheComparatorOfEachSortType) {
    using engine::ExposedEmail;
    auto make = [](const char* email, double scannedAt, int breaches) {
        auto exposed = ExposedEmail::make(email, false, "owner", false);
        std::vector<engine::Breach> list;
        for (int i = 0; i < breaches; ++i) {
            engine::Breach breach;
            breach.documentId = std::string(email) + std::to_string(i);
            list.push_back(breach);
        }
        exposed->setEmailBreaches(list);
        exposed->setScanDate(engine::timestampSince1970(scannedAt));
        return exposed;
    };
    // Made in this order, so added dates ascend a, b, c.
    auto a = make("b@example.com", 300, 1);
    auto b = make("a@example.com", 100, 3);
    auto c = make("C@example.com", 200, 0);
    struct Case {
        DarkWebAccountSortType type;
        bool ascending;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {DarkWebAccountSortType::byEmail, true, {"C@example.com", "a@example.com", "b@example.com"}},
        {DarkWebAccountSortType::byEmail, false, {"b@example.com", "a@example.com", "C@example.com"}},
        {DarkWebAccountSortType::byLastScan, true, {"a@example.com", "C@example.com", "b@example.com"}},
        {DarkWebAccountSortType::byLastScan, false, {"b@example.com", "C@example.com", "a@example.com"}},
        {DarkWebAccountSortType::byAddedDate, true, {"b@example.com", "a@example.com", "C@example.com"}},
        {DarkWebAccountSortType::byAddedDate, false, {"C@example.com", "a@example.com", "b@example.com"}},
        {DarkWebAccountSortType::byBreachCount, true, {"C@example.com", "b@example.com", "a@example.com"}},
        {DarkWebAccountSortType::byBreachCount, false, {"a@example.com", "b@example.com", "C@example.com"}},
    };
    for (const Case& c2 : cases) {
        std::vector<std::string> got;
        for (const auto& email : app::dark_web::DarkWebViewModel::sort({a, b, c}, c2.type, c2.ascending)) got.push_back(email->email());
        EXPECT_EQ(got, c2.expected) << int(c2.type) << " ascending " << c2.ascending;
    }
    // A raw number that matches no sort type gives an empty result instead of an invalid enum
    // value.
    EXPECT_FALSE(sortTypeFromRaw(4));
    EXPECT_EQ(sortTypeFromRaw(3), DarkWebAccountSortType::byBreachCount);
}

TEST_F(DarkWebViewModelTest, SortTypeAndDirectionReorderTheList) {
    auto model = makeModel();
    // Scanned one after the other, so the added dates ascend in just this order.
    for (const char* email : {kClean, kBreached, kLeaky}) ASSERT_FALSE(scan(*model, QString::fromLatin1(email)).error);
    EXPECT_EQ(emails(model->accounts()), (QStringList{kClean, kBreached, kLeaky})) << "by added date, oldest first";

    QSignalSpy attributes(model.get(), &app::dark_web::DarkWebViewModel::attributeChanged);
    model->setSortType(DarkWebAccountSortType::byAddedDate);
    EXPECT_TRUE(attributes.isEmpty()) << "the same sort type again does nothing";

    model->setSortType(DarkWebAccountSortType::byBreachCount);
    // kClean has no breaches and kBreached has two, which leaves kLeaky in between.
    EXPECT_EQ(emails(model->accounts()), (QStringList{kClean, kLeaky, kBreached}));
    ASSERT_EQ(attributes.count(), 1);
    EXPECT_EQ(kinds(attributes).front(), DarkWebAttribute::Kind::accountsOrder);

    const QStringList before = emails(model->accounts());
    model->setAscending(false);
    EXPECT_EQ(emails(model->accounts()), (QStringList{kBreached, kLeaky, kClean}));
    // The direction is already descending, so this call must change and announce nothing; the
    // count at the end relies on it.
    model->setAscending(false);
    model->setAscending(true);
    EXPECT_EQ(emails(model->accounts()), before) << "reversing twice restores the order exactly";
    // One for the new sort type, one for the first setAscending(false) and one for
    // setAscending(true). The repeated call adds none.
    EXPECT_EQ(attributes.count(), 3);
}

TEST_F(DarkWebViewModelTest, ANewAddressIsAnnouncedInItsPlaceOfTheOrder) {
    auto model = makeModel();
    model->setAscending(false);
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    // What the list shows when it hears of the addition: newest on top already.
    QStringList seenOnAddition;
    // The list is read inside the handler because a check after the scan could not tell whether
    // the address was put in its place before or after the announcement.
    QObject::connect(model.get(), &app::dark_web::DarkWebViewModel::accountAdded, model.get(), [&] { seenOnAddition = emails(model->accounts()); });
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    EXPECT_EQ(seenOnAddition, (QStringList{kBreached, kClean}));
    EXPECT_EQ(emails(model->accounts()), (QStringList{kBreached, kClean}));
}

TEST_F(DarkWebViewModelTest, TheWeeklyRescanIsDueOneIntervalAfterTheLaterOfOldestScanAndLastAttempt) {
    {
        // This model only serves to store a scanned address. It is gone before the cases start, so
        // that each case's timer comes from a model built under that case's own settings.
        auto model = makeModel();
        ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    }
    // The stored scan date cannot be chosen here, so it becomes the fixed point, and the clock is
    // moved around it to make the scan appear as old as a case needs.
    const auto scanned = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(engine::secondsSince1970(manager->getExposedEmail(kBreached)->scanDate()))));
    // All times are in seconds. expectedDelay counts from the clock's current time, so a negative
    // value means that the rescan is already overdue.
    struct Case {
        const char* what;
        double scannedAgo;
        std::optional<double> attemptAgo;
        double intervalSetting;
        double expectedDelay;
    };
    // In the first row the attempt is the later of the two: due at -1 + 7 = 6 days from now. In
    // the second the scan is later, with the same result. In the last, 7 - 10 leaves it 3 days
    // overdue.
    const Case cases[] = {
        {"scan 3 days ago, attempt 1 day ago", 3 * kDay, 1 * kDay, 0, 6 * kDay},
        {"scan 1 day ago, attempt 3 days ago", 1 * kDay, 3 * kDay, 0, 6 * kDay},
        {"interval set to a minute", 0, std::nullopt, 60, 60},
        {"a negative interval counts as unset", 0, std::nullopt, -5, 7 * kDay},
        {"overdue: fires at once", 10 * kDay, std::nullopt, 0, -3 * kDay},
    };
    for (const Case& c : cases) {
        const auto target = scanned + std::chrono::seconds(static_cast<long long>(c.scannedAgo));
        // The step can be negative: going from the first case to the second moves the clock back
        // by two days.
        clock.advance(std::chrono::duration_cast<std::chrono::seconds>(target - clock.now()));
        // Without an attempt an invalid QVariant is written, so that the date left by an earlier
        // case does not carry over into this one.
        perUser.setObject(c.attemptAgo ? QVariant(QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                                      clock.now().time_since_epoch())
                                                                                          .count() -
                                                                                      qint64(*c.attemptAgo * 1000)))
                                       : QVariant(),
                          QStringLiteral("LastAutomaticRescanAttemptDate"));
        settingsScope.settings().setExposedDataScanRescanTimeInterval(c.intervalSetting);
        // Built last, because the delay is worked out from the clock, the stored attempt and the
        // interval as they stand now.
        auto model = makeModel();
        ASSERT_TRUE(model->scheduledRescanDelay()) << c.what;
        // The tolerance covers the fraction of a second lost when the clock is moved in whole
        // seconds.
        EXPECT_NEAR(*model->scheduledRescanDelay(), c.expectedDelay, 2.0) << c.what;
        ASSERT_FALSE(timers->pending().empty()) << c.what;
        // The timer receives the very same delay, negative when overdue. The latest entry belongs
        // to the model made in this case.
        EXPECT_NEAR(timers->pending().back(), c.expectedDelay, 2.0) << c.what;
    }
}

TEST_F(DarkWebViewModelTest, TheScheduledRescanScansEveryListedAddressAndReschedules) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    QSignalSpy attributes(model.get(), &app::dark_web::DarkWebViewModel::attributeChanged);
    QSignalSpy weekly(model.get(), &app::dark_web::DarkWebViewModel::weeklyScanFinished);
    const auto scanDateBefore = manager->getExposedEmail(kClean)->scanDate();

    // Eight days exceed the seven-day interval. Moving the clock fires nothing by itself; the
    // timer is set off by the next line.
    clock.advance(std::chrono::hours(24 * 8));
    ASSERT_TRUE(timers->fireLatest());
    // The state must change within the timer's call, before any answer has come in.
    EXPECT_EQ(model->state(), DarkWebState::rescanningBySchedule);
    ASSERT_TRUE(testing_support::waitFor([&] { return weekly.count() == 1; }, std::chrono::seconds(120)));
    EXPECT_EQ(model->state(), DarkWebState::idle);
    const std::vector<std::pair<DarkWebState, DarkWebState>> expectedStates{
        {DarkWebState::idle, DarkWebState::rescanningBySchedule}, {DarkWebState::rescanningBySchedule, DarkWebState::idle}};
    EXPECT_EQ(stateChanges(attributes), expectedStates);
    // Checked on the address without breaches, since its new scan date is the visible proof that
    // it was scanned again too.
    EXPECT_GT(manager->getExposedEmail(kClean)->scanDate(), scanDateBefore);
    ASSERT_TRUE(lastAttempt());
    // The attempt is stamped with the test's clock, not the real time; both sides are compared in
    // whole seconds.
    EXPECT_EQ(lastAttempt()->toSecsSinceEpoch(), std::chrono::system_clock::to_time_t(clock.now()));
    // The next one comes a week after this attempt.
    ASSERT_TRUE(model->scheduledRescanDelay());
    EXPECT_NEAR(*model->scheduledRescanDelay(), 7 * kDay, 1.0);
}

TEST_F(DarkWebViewModelTest, ManualRescanEndsWithItsHandlerAlsoWithNothingListed) {
    auto model = makeModel();
    QSignalSpy attributes(model.get(), &app::dark_web::DarkWebViewModel::attributeChanged);
    bool handled = false;
    model->rescanAll([&](const std::optional<QString>&) { handled = true; });
    // Even with nothing to scan, the rescan goes through both state changes and records an
    // attempt, so a caller waiting on the handler is not left hanging.
    ASSERT_TRUE(testing_support::waitFor([&] { return handled; }));
    const std::vector<std::pair<DarkWebState, DarkWebState>> expectedStates{{DarkWebState::idle, DarkWebState::rescanningAll},
                                                                             {DarkWebState::rescanningAll, DarkWebState::idle}};
    EXPECT_EQ(stateChanges(attributes), expectedStates);
    EXPECT_TRUE(lastAttempt());

    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    // Reset, or the wait below would end at once on the first rescan's answer.
    handled = false;
    model->rescanAll([&](const std::optional<QString>&) { handled = true; });
    EXPECT_EQ(model->state(), DarkWebState::rescanningAll);
    ASSERT_TRUE(testing_support::waitFor([&] { return handled; }, std::chrono::seconds(120)));
    EXPECT_EQ(model->state(), DarkWebState::idle);
}

TEST_F(DarkWebViewModelTest, OfflineRescansWaitForTheNetworkAndThenRescheduleOnly) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    // Switched off only after the scan, which needs the network to list the address.
    online = false;
    QSignalSpy attributes(model.get(), &app::dark_web::DarkWebViewModel::attributeChanged);

    // A manual rescan starts nothing, records no attempt, and still hears back at once.
    bool handled = false;
    model->rescanAll([&](const std::optional<QString>&) { handled = true; });
    // No wait here: the handler must have run before rescanAll() returns.
    EXPECT_TRUE(handled);
    EXPECT_TRUE(stateChanges(attributes).empty());
    // Also shows that scanning a single address, as done above, does not count as a rescan
    // attempt.
    EXPECT_FALSE(lastAttempt());

    // The overdue scheduled one fires, finds the network gone, and waits as well.
    clock.advance(std::chrono::hours(24 * 8));
    ASSERT_TRUE(timers->fireLatest());
    EXPECT_TRUE(stateChanges(attributes).empty());
    // No retry timer is left behind, so only the reachability notification can bring the schedule
    // back.
    EXPECT_TRUE(timers->pending().empty());

    // Another sender's notification is not the reachability's.
    notifications.post(app::kCWNetworkReachabilityDidChangeNotification, &online);
    EXPECT_TRUE(timers->pending().empty());

    // Back online: the schedule is recomputed and the overdue rescan is due at once.
    online = true;
    notifications.post(app::kCWNetworkReachabilityDidChangeNotification, &reachabilitySender);
    ASSERT_TRUE(model->scheduledRescanDelay());
    // The scan is about eight days old against an interval of seven, so the delay is roughly minus
    // one day. The state stays unchanged because the new timer is not fired here.
    EXPECT_LE(*model->scheduledRescanDelay(), 0.0);
    EXPECT_TRUE(stateChanges(attributes).empty()) << "the refused manual rescan is not resumed";
}

TEST_F(DarkWebViewModelTest, VerificationAnsweredNoSendsNoEvent) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    std::optional<bool> verified;
    // The two arguments separate the outcomes: no failure with false is a refused code, while a
    // failure means that the code was not judged at all.
    model->verifyConfirmationCode(QStringLiteral("000000"), QString::fromLatin1(kBreached), [&](auto failure, bool ok) {
        EXPECT_FALSE(failure) << "the service answered";
        verified = ok;
    });
    ASSERT_TRUE(testing_support::waitFor([&] { return verified.has_value(); }, std::chrono::seconds(120)));
    EXPECT_FALSE(*verified);
    EXPECT_FALSE(events.names().contains("eds_email_verified_successfully"));
}

// A code that could not be checked is not a wrong code: the answer is the failure.
TEST_F(DarkWebViewModelTest, AVerificationTheServiceDidNotAnswerIsAFailureNotARefusal) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    // Must follow the scan, which still needs the service to answer.
    standin.stop();  // the service is gone: the request is refused by the network
    using CodeCheckFailure = app::dark_web::DarkWebViewModel::CodeCheckFailure;
    // The outer optional says whether the handler has run, the inner one whether it reported a
    // failure.
    std::optional<std::pair<std::optional<CodeCheckFailure>, bool>> outcome;
    model->verifyConfirmationCode(QStringLiteral("123456"), QString::fromLatin1(kBreached),
                                  [&](std::optional<CodeCheckFailure> failure, bool ok) { outcome.emplace(failure, ok); });
    ASSERT_TRUE(testing_support::waitFor([&] { return outcome.has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(outcome->first) << "reported as a wrong code";
    // The flag tells a check that surely never reached the service from one whose answer was
    // merely lost.
    EXPECT_FALSE(outcome->first->mayHaveGoneThrough) << "refused by the network: the check was never sent";
    EXPECT_FALSE(outcome->second);
    EXPECT_FALSE(events.names().contains("eds_email_verified_successfully"));
}

TEST_F(DarkWebViewModelTest, OperationsUnderWayWhenTheModelIsReleasedCompleteOnceWithACancellation) {
    auto model = makeModel();
    // Lists an address first, so that the rescan below has something to scan and does not finish
    // early for lack of work.
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);

    // Started and released on this thread without a turn of its event loop: no answer is in yet.
    std::vector<std::optional<QString>> scanErrors;
    int rescans = 0;
    std::vector<bool> verifications;  // whether each ended with a failure
    model->scan(QString::fromLatin1(kLeaky), [&](std::optional<QString> error, std::optional<DarkWebAccount> account) {
        scanErrors.push_back(error);
        EXPECT_FALSE(account);
    });
    model->rescanAll([&](const std::optional<QString>&) { ++rescans; });
    model->verifyConfirmationCode(QStringLiteral("123456"), QString::fromLatin1(kBreached), [&](auto failure, bool ok) {
        EXPECT_FALSE(ok);
        verifications.push_back(failure.has_value());
    });
    // Destroying the model must run all three handlers before reset() returns, as the checks below
    // do not wait. The handlers write to locals of this test, so a later call would reach
    // variables that no longer exist.
    model.reset();

    ASSERT_EQ(scanErrors.size(), 1u);
    EXPECT_TRUE(scanErrors[0]);
    EXPECT_EQ(rescans, 1);
    ASSERT_EQ(verifications.size(), 1u);
    EXPECT_TRUE(verifications[0]) << "a cancellation";
}
