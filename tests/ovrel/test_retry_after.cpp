/*
 * Exercises retryAfterDelay, which turns a "Retry-After" value and a given current moment into an
 * optional delay in seconds. The moment is passed in, so no result depends on the machine's clock.
 * One test compares a table of values against exact results at a fixed moment; the other checks
 * only the range of the result at the clock's extremes.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include "ovrel/retry_after.h"

using namespace ovrel;

namespace {

using Clock = std::chrono::system_clock;

// A "Retry-After" HTTP date (IMF-fixdate) this many seconds after the moment.
QByteArray imfDate(Clock::time_point moment, qint64 secondsAfter) {
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
    // Must be UTC, because the format below prints a literal GMT; local time would shift the date
    // by the machine's offset.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(seconds + secondsAfter, Qt::UTC);
    // The C locale keeps day and month names English whatever the machine's language.
    return QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

}  // namespace

TEST(RetryAfter, SecondsOrAFutureDateUpToADay) {
    // This is 03:33:20 UTC, so the handwritten 19 May 03:33:20 dates below lie exactly 86400 s
    // ahead.
    const Clock::time_point now(std::chrono::seconds(2000000000));  // 2033-05-18
    struct Case {
        QByteArray value;
        // Empty when the value gives no delay; zero and past dates count as that, not as 0.0.
        std::optional<double> delay;
    };
    const Case cases[] = {
        {"120", 120.0},
        {" 120\t", 120.0},
        {"86400", 86400.0},
        {"86401", kOVMaxRetryAfterDelay},
        {"99999999999999999999999", kOVMaxRetryAfterDelay},
        {QByteArray(400, '9'), kOVMaxRetryAfterDelay},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {imfDate(now, 90), 90.0},
        {imfDate(now, 3 * 86400), kOVMaxRetryAfterDelay},
        {imfDate(now, -90), std::nullopt},
        {imfDate(now, 0), std::nullopt},
        {"Thursday, 19-May-33 03:33:20 GMT", 86400.0},  // RFC 850: a two-digit year is this century's
        {"Thu May 19 03:33:20 2033", 86400.0},          // asctime
        // Years the system clock's nanoseconds cannot hold.
        {"Fri, 31 Dec 9999 23:59:59 GMT", kOVMaxRetryAfterDelay},
        {"Sun, 06 Nov 1500 08:49:37 GMT", std::nullopt},
        {"Mon, 01 Jan 0001 00:00:00 GMT", std::nullopt},
        {"Sun, 31 Feb 2034 00:00:00 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto delay = retryAfterDelay(c.value, now);
        // Stops the test on a mismatch, so both optionals hold a value when dereferenced below.
        ASSERT_EQ(delay.has_value(), c.delay.has_value()) << c.value.toStdString();
        if (delay) {
            EXPECT_NEAR(*delay, *c.delay, 0.001) << c.value.toStdString();
        }
    }
}

// "Now" anywhere the system clock reaches, even at its ends, with dates anywhere in four-digit
// years: never a delay outside (0, one day].
TEST(RetryAfter, HoldsAtTheEndsOfTheClock) {
    for (const Clock::time_point now : {Clock::time_point::min(), Clock::time_point(), Clock::time_point::max()}) {
        for (const char* value : {"Fri, 31 Dec 9999 23:59:59 GMT", "Mon, 01 Jan 1000 00:00:00 GMT",
                                  "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "120"}) {
            const auto delay = retryAfterDelay(value, now);
            // No delay is acceptable here, since whether a date lies ahead depends on the moment.
            if (!delay) continue;
            EXPECT_GT(*delay, 0.0) << value;
            EXPECT_LE(*delay, kOVMaxRetryAfterDelay) << value;
        }
    }
}
