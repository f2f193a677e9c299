#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "app/services/cw_operation.h"
#include "app/services/data_hash.h"
#include "app/services/date_extensions.h"
#include "app/services/dictionary_reads.h"
#include "app/services/file_extensions.h"
#include "app/services/qr_code.h"
#include "app/services/string_extensions.h"
#include "app/services/url_extensions.h"
#include "platform/dispatch/operation_queue.h"

using namespace app;

namespace {

TEST(StringExtensions, EmailPattern) {
    struct Case {
        const char* text;
        bool email;
    } cases[] = {
        {"first.last+tag@my-domain.example.com", true},
        {"a,b@example.com", true},  // the "+-/" range of the pattern admits a comma
        {"o'brien!#$%&*/=?^_`{|}~@example.org", true},
        {"user@example.c", false},     // one-letter final label
        {"user.example.com", false},   // no "@"
        {"us er@example.com", false},  // blank in the local part
        {"user@exa mple.com", false},
        {"user@example.com ", false},  // the whole text must match
        {"user@@example.com", false},
        {"user@example.abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcd", true},  // 64 letters
        {"user@example.abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcde", false},  // 65
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isEmail(QString::fromUtf8(c.text)), c.email) << c.text;
}

TEST(StringExtensions, MaskedEmailIsInTheMaskedDomainOrASubdomainOfItCaseSensitively) {
    const QString domain = QStringLiteral("mask.example.net");
    const std::pair<const char*, bool> cases[] = {
        {"x1y2@mask.example.net", true},
        {"x1y2@eu.mask.example.net", true},
        {"x1y2@MASK.EXAMPLE.NET", false},
        {"x1y2@example.net", false},
        {"x1y2@notmask.example.net", false},  // only ends with the same letters
        {"mask.example.net@example.net", false},
        {"not an address mask.example.net", false},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(isMaskedEmail(QString::fromLatin1(text), domain), masked) << text;
    EXPECT_FALSE(isMaskedEmail(QStringLiteral("x1y2@example.net"), QString()));
}

TEST(StringExtensions, CountsNonOverlappingOccurrences) {
    EXPECT_EQ(numberOfOccurrences(QStringLiteral("aaaa"), QStringLiteral("aa")), 2);
    EXPECT_EQ(numberOfOccurrences(QStringLiteral("aaaaa"), QStringLiteral("aa")), 2);
    EXPECT_EQ(numberOfOccurrences(QString(), QStringLiteral("a")), 0);
    EXPECT_EQ(numberOfOccurrences(QStringLiteral("abc"), QString()), 0);
    EXPECT_EQ(numberOfOccurrences(QStringLiteral("Abab"), QStringLiteral("ab")), 1);  // case-sensitive
    // Only matches that end within the range count: "ab" at 4 ends at 6, past the range [1, 5).
    EXPECT_EQ(numberOfOccurrences(QStringLiteral("ababab"), QStringLiteral("ab"), 1, 4), 1);
    EXPECT_EQ(numberOfOccurrences(QStringLiteral("ababab"), QStringLiteral("ab"), 2, 4), 2);
    EXPECT_EQ(numberOfOccurrences(QStringLiteral("ababab"), QStringLiteral("ab"), 4, 100), 1);  // cut at the end
}

TEST(StringExtensions, SentenceCase) {
    EXPECT_EQ(sentenceCase(QStringLiteral("hELLO wORLD")), QStringLiteral("Hello world"));
    EXPECT_EQ(sentenceCase(QStringLiteral("élan")), QStringLiteral("Élan"));
    EXPECT_EQ(sentenceCase(QStringLiteral("1ABC")), QStringLiteral("1abc"));
    EXPECT_FALSE(sentenceCase(QString()).has_value());
}

TEST(StringExtensions, HashesAndHex) {
    EXPECT_EQ(sha256Hex(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(sha256Hex(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(md5HashHex(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    // The digest stops at the first zero byte.
    EXPECT_EQ(md5HashHex(QStringLiteral("abc") + QChar(0) + QStringLiteral("def")), md5HashHex(QStringLiteral("abc")));
    EXPECT_EQ(hexString(sha512(QByteArray())).left(16), QStringLiteral("cf83e1357eefb8bd"));
    EXPECT_EQ(sha256(QByteArray("abc")).size(), 32);
    EXPECT_EQ(hexString(QByteArray::fromHex("00ff10")), QStringLiteral("00ff10"));
    auto random = randomData(48);
    ASSERT_TRUE(random.has_value());
    EXPECT_EQ(random->size(), 48);
    EXPECT_NE(*random, *randomData(48));
}

TEST(StringExtensions, Base64) {
    EXPECT_EQ(base64Encoded(QStringLiteral("héllo")), QStringLiteral("aMOpbGxv"));
    EXPECT_EQ(base64Decoded(QStringLiteral("aMOpbGxv")), QStringLiteral("héllo"));
    EXPECT_EQ(base64Decoded(QString()), QString());
    EXPECT_FALSE(base64Decoded(QStringLiteral("aMOp bGxv")).has_value());   // blanks are not skipped
    EXPECT_FALSE(base64Decoded(QStringLiteral("aMOpbGxv\n")).has_value());  // nor line breaks
    EXPECT_FALSE(base64Decoded(QStringLiteral("aMOp*Gxv")).has_value());
    EXPECT_FALSE(base64Decoded(QStringLiteral("/w==")).has_value());  // byte ff is not UTF-8
}

TEST(StringExtensions, JsonDictionaryOnlyForObjects) {
    auto object = jsonDictionary(QStringLiteral(R"({"a": 1})"));
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ((*object)["a"], 1);
    EXPECT_FALSE(jsonDictionary(QStringLiteral("[1, 2]")).has_value());
    EXPECT_FALSE(jsonDictionary(QStringLiteral("\"text\"")).has_value());
    EXPECT_FALSE(jsonDictionary(QStringLiteral("{broken")).has_value());
}

// Reads QR symbols back far enough to tell their layout and the start of their data.
class QRSymbol {
public:
    explicit QRSymbol(const QImage& image)
        : image_(image), width_(image.width() - 2 * kQRCodeQuietZoneModules) {}
    int width() const { return width_; }
    // Module x, y (column, row) of the symbol, without the quiet zone.
    bool dark(int x, int y) const {
        return image_.pixelColor(x + kQRCodeQuietZoneModules, y + kQRCodeQuietZoneModules) == Qt::black;
    }
    // A 7-by-7 finder pattern with its top-left module at x, y: a dark ring, a light ring, a
    // dark 3-by-3 core.
    bool finderAt(int x, int y) const {
        for (int dy = 0; dy < 7; ++dy)
            for (int dx = 0; dx < 7; ++dx) {
                const int ring = std::min({dx, dy, 6 - dx, 6 - dy});
                if (dark(x + dx, y + dy) != (ring != 1)) return false;
            }
        return true;
    }
    // The format information beside the top-left finder, unmasked: the error correction level
    // (M is 0) in its two high data bits and the data mask below them.
    int errorCorrectionLevel() const { return formatBits() >> 13; }
    int mask() const { return (formatBits() >> 10) & 7; }
    // The first count data bits, unmasked, read from the bottom-right corner upwards along the
    // two rightmost columns (true for the first 24 bits of versions 1 to 6).
    unsigned dataBits(int count) const {
        unsigned bits = 0;
        for (int i = 0; i < count; ++i) {
            const int x = width_ - 1 - i % 2;
            const int y = width_ - 1 - i / 2;
            bits = bits << 1 | unsigned(dark(x, y) != masked(x, y));
        }
        return bits;
    }

private:
    int formatBits() const {
        int bits = 0;
        auto put = [&](int bit, int x, int y) { bits |= int(dark(x, y)) << bit; };
        for (int i = 0; i <= 5; ++i) put(i, 8, i);
        put(6, 8, 7);
        put(7, 8, 8);
        put(8, 7, 8);
        for (int i = 9; i < 15; ++i) put(i, 14 - i, 8);
        return bits ^ 0x5412;
    }
    bool masked(int x, int y) const {
        switch (mask()) {
            case 0: return (x + y) % 2 == 0;
            case 1: return y % 2 == 0;
            case 2: return x % 3 == 0;
            case 3: return (x + y) % 3 == 0;
            case 4: return (x / 3 + y / 2) % 2 == 0;
            case 5: return x * y % 2 + x * y % 3 == 0;
            case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
            default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
        }
    }

    QImage image_;
    int width_;
};

TEST(QRCode, SymbolSizeFollowsTheUtf8Length) {
    struct Case {
        QString text;
        int modules;  // 0: no image
    } cases[] = {
        {QString(), 0},
        {QString(14, u'x'), 21},    // version 1 holds 14 bytes at level M
        {QString(15, u'x'), 25},    // one more needs version 2
        {QString(7, u'\u00e9'), 21},  // 14 bytes of UTF-8
        {QString(8, u'\u00e9'), 25},
        {QString(2331, u'x'), 177},  // version 40, the largest
        {QString(2332, u'x'), 0},
        {QString(1166, u'\u00e9'), 0},  // 2332 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const QImage image = qrCode(c.text);
        if (c.modules == 0) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), c.modules + 2 * kQRCodeQuietZoneModules);
        EXPECT_EQ(image.height(), image.width());
    }
}

TEST(QRCode, ModuleLayoutOfAKnownText) {
    const QImage image = qrCode(QStringLiteral("Quillon"));
    ASSERT_EQ(image.width(), 21 + 2 * kQRCodeQuietZoneModules);
    // The quiet zone is light all round.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (std::min({x, y, image.width() - 1 - x, image.height() - 1 - y}) < kQRCodeQuietZoneModules) {
                ASSERT_EQ(image.pixelColor(x, y), Qt::white) << x << "," << y;
            }
        }
    }
    const QRSymbol symbol(image);
    const int w = symbol.width();
    EXPECT_TRUE(symbol.finderAt(0, 0));
    EXPECT_TRUE(symbol.finderAt(w - 7, 0));
    EXPECT_TRUE(symbol.finderAt(0, w - 7));
    EXPECT_FALSE(symbol.finderAt(w - 7, w - 7));
    for (int i = 8; i < w - 8; ++i) {  // timing patterns between the finders
        EXPECT_EQ(symbol.dark(i, 6), i % 2 == 0) << i;
        EXPECT_EQ(symbol.dark(6, i), i % 2 == 0) << i;
    }
    EXPECT_TRUE(symbol.dark(8, w - 8));  // the module that is always dark
    // Level M, byte mode (0100), 7 bytes, then the first byte "Q".
    EXPECT_EQ(symbol.errorCorrectionLevel(), 0);
    EXPECT_EQ(symbol.dataBits(4), 0b0100u);
    EXPECT_EQ(symbol.dataBits(12) & 0xff, 7u);
    EXPECT_EQ(symbol.dataBits(20) & 0xff, unsigned('Q'));
}

TEST(DateExtensions, ParsesWithTheFormatInEnglish) {
    struct Case {
        const char* text;
        const char* format;
        std::optional<QDateTime> date;
    } cases[] = {
        {"2021-03-04 05:06:07", "yyyy-MM-dd HH:mm:ss", QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7))},
        {"2021-03-04T05:06:07", "yyyy-MM-dd'T'HH:mm:ss", QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7))},
        {"Mar 4, 2021", "MMM d, yyyy", QDateTime(QDate(2021, 3, 4), QTime(0, 0))},
        {"March 04 2021 3:04 PM", "MMMM dd yyyy h:mm a", QDateTime(QDate(2021, 3, 4), QTime(15, 4))},
        {"Thu, 04 Mar 2021", "ddd, dd MMM yyyy", QDateTime(QDate(2021, 3, 4), QTime(0, 0))},
        {"Mär 4, 2021", "MMM d, yyyy", std::nullopt},  // month names are English
        {"2021-02-30 00:00:00", "yyyy-MM-dd HH:mm:ss", std::nullopt},  // no such day
        {"2021-13-01", "yyyy-MM-dd", std::nullopt},
        {"2021-03-04 24:00:00", "yyyy-MM-dd HH:mm:ss", std::nullopt},
        {"04.03.2021", "yyyy-MM-dd", std::nullopt},  // does not match the format
        {"2021-03-04 and more", "yyyy-MM-dd", std::nullopt},
        {"", "yyyy-MM-dd", std::nullopt},
        {"2021-03-04", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.format);
        const auto date = dateWithString(QString::fromUtf8(c.text), QString::fromUtf8(c.format));
        ASSERT_EQ(date.has_value(), c.date.has_value());
        if (!date) continue;
        EXPECT_EQ(*date, *c.date);
        EXPECT_EQ(date->timeSpec(), Qt::LocalTime);  // the system's time zone
    }
}

// The fields a pattern names, in the locale's order, month names and clock (ICU's data: English
// puts a narrow no-break space before AM/PM).
TEST(LocalizedDate, WritesThePatternsFieldsAsTheLocaleWritesThem) {
    const QDateTime evening(QDate(2026, 12, 16), QTime(19, 34), QTimeZone::utc());
    // Read as it is in its own zone, not moved to another.
    const QDateTime morning(QDate(2020, 1, 1), QTime(7, 5), QTimeZone(5 * 3600 + 30 * 60));
    const char* day = "MMM dd, yyyy";
    const char* time = "MMM d, yyyy, hh:mm a";
    struct Case {
        const char* locale;
        const QDateTime& date;
        const char* pattern;
        const char* shown;
    } cases[] = {
        {"en_US", evening, day, "Dec 16, 2026"},
        {"en_US", evening, time, "Dec 16, 2026, 07:34\u202fPM"},
        {"en_US", morning, day, "Jan 01, 2020"},
        {"en_US", morning, time, "Jan 1, 2020, 07:05\u202fAM"},
        {"de_DE", evening, day, "16. Dez. 2026"},
        {"de_DE", evening, time, "16. Dez. 2026, 19:34"},
        {"de_DE", morning, day, "01. Jan. 2020"},
        {"en_GB", evening, day, "16 Dec 2026"},
        {"en_GB", evening, time, "16 Dec 2026, 19:34"},
        {"fr_FR", evening, day, "16 d\u00e9c. 2026"},
        {"fr_FR", morning, time, "1 janv. 2020, 07:05"},
        // A 12-hour clock with the day period before the hour.
        {"ko_KR", evening, time, "2026\ub144 12\uc6d4 16\uc77c \uc624\ud6c4 07:34"},
        // Qt's "C" locale writes as the pattern was written: in US English.
        {"C", evening, time, "Dec 16, 2026, 07:34\u202fPM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " / " + c.pattern);
        EXPECT_EQ(localizedDate(c.date, QString::fromUtf8(c.pattern), QLocale(QString::fromLatin1(c.locale))), QString::fromUtf8(c.shown));
    }
    EXPECT_EQ(localizedDate(QDateTime(), QString::fromUtf8(day), QLocale(QStringLiteral("en_US"))), QString());
}

TEST(DictionaryReads, AValueOfAnotherTypeReadsAsAbsent) {
    const auto object = nlohmann::json::parse(
        R"({"text": "t", "list": [1], "map": {"k": 1}, "int": 42, "real": 3.9, "negative": -2.7, "yes": true})");
    EXPECT_EQ(stringValue(object, "text"), QStringLiteral("t"));
    EXPECT_FALSE(stringValue(object, "int").has_value());
    EXPECT_FALSE(stringValue(object, "missing").has_value());
    EXPECT_NE(arrayValue(object, "list"), nullptr);
    EXPECT_EQ(arrayValue(object, "map"), nullptr);
    EXPECT_NE(dictionaryValue(object, "map"), nullptr);
    EXPECT_EQ(dictionaryValue(object, "list"), nullptr);
    EXPECT_NE(numberValue(object, "real"), nullptr);
    EXPECT_NE(numberValue(object, "yes"), nullptr);  // a JSON boolean is a number
    EXPECT_EQ(numberValue(object, "text"), nullptr);
    EXPECT_EQ(integerValue(object, "int", 7), 42);
    EXPECT_EQ(integerValue(object, "real", 7), 3);
    EXPECT_EQ(integerValue(object, "negative", 7), -2);
    EXPECT_EQ(integerValue(object, "yes", 7), 1);
    EXPECT_EQ(integerValue(object, "text", 7), 7);
    EXPECT_EQ(integerValue(nlohmann::json::array(), "int", 7), 7);  // not an object
    EXPECT_EQ(jsonString(nlohmann::json::parse(R"({"a":[1,"x"]})")), QStringLiteral(R"({"a":[1,"x"]})"));
    EXPECT_FALSE(jsonString(nlohmann::json::array()).has_value());
}

// A number outside the range of std::int64_t (undefined to convert) reads as missing.
TEST(DictionaryReads, IntegersOutOfRangeReadAsTheDefault) {
    const struct {
        const char* json;
        std::int64_t value;
    } cases[] = {
        {"1e300", 7},
        {"-1e300", 7},
        {"9223372036854775808", 7},  // 2^63, as an unsigned integer
        {"9.3e18", 7},
        {"18446744073709551615", 7},
        {"-9.3e18", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9.2e18", -9200000000000000000},
        {"1e18", 1000000000000000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const nlohmann::json object = {{"n", nlohmann::json::parse(c.json)}};
        EXPECT_EQ(integerValue(object, "n", 7), c.value);
    }
}

TEST(DictionaryReads, BooleanReadings) {
    struct Case {
        const char* json;  // the value stored under "v"; nullptr: no such key
        bool defaultValue;
        bool expected;
    } cases[] = {
        {nullptr, true, true},         {nullptr, false, false},     {"true", false, true},
        {"false", true, false},        {"0", true, false},          {"2", false, true},
        {"0.0", true, false},          {"0.5", false, true},        {"\"TRUE\"", false, true},
        {"\"True\"", false, true},     {"\"yes\"", false, true},    {"\"no\"", true, false},
        {"\"false\"", true, false},    {"\"  -007\"", false, true}, {"\"+000\"", true, false},
        {"\"t\"", false, true},        {"\"\"", true, false},       {"[1]", true, true},
        {"[1]", false, false},         {"{}", true, true},          {"null", true, true},
    };
    for (const auto& c : cases) {
        nlohmann::json object = nlohmann::json::object();
        if (c.json) object["v"] = nlohmann::json::parse(c.json);
        EXPECT_EQ(boolValue(object, "v", c.defaultValue), c.expected)
            << (c.json ? c.json : "(absent)") << " default " << c.defaultValue;
    }
}

TEST(UrlExtensions, ParameterLookup) {
    struct Case {
        const char* query;
        const char* name;
        std::optional<const char*> expected;
    } cases[] = {
        {"a=1&b=2&a=3", "a", "3"},            // the last match wins
        {"a=1=2&b=2", "a", std::nullopt},     // a part that splits in three is skipped
        {"a=1=2&a=4", "a", "4"},
        {"msg=hello%20world", "msg", "hello world"},
        {"msg=a+b", "msg", "a+b"},            // a plus sign stays
        {"na%6De=v", "name", "v"},            // names are decoded too
        {"A=1", "a", std::nullopt},           // exact match only
        {"a", "a", std::nullopt},
        {"", "a", std::nullopt},
        {"a=", "a", ""},
    };
    for (const auto& c : cases) {
        const auto value = parameterForKey(QString::fromUtf8(c.name), QString::fromUtf8(c.query));
        if (c.expected) {
            EXPECT_EQ(value, QString::fromUtf8(*c.expected)) << c.query;
        } else {
            EXPECT_FALSE(value.has_value()) << c.query;
        }
    }
    EXPECT_FALSE(parameterForKey(QStringLiteral("a"), std::nullopt).has_value());
    const QUrl url(QStringLiteral("https://example.com/p?code=x%26y&state=1#token=t%2B1&x=2"));
    EXPECT_EQ(queryValue(url, QStringLiteral("code")), QStringLiteral("x&y"));
    EXPECT_EQ(fragmentValue(url, QStringLiteral("token")), QStringLiteral("t+1"));
    EXPECT_FALSE(queryValue(QUrl(QStringLiteral("https://example.com/")), QStringLiteral("code")).has_value());
}

TEST(FileExtensions, CreateFileAtPath) {
    QTemporaryDir dir;
    // An existing file keeps its contents.
    const QString existing = dir.filePath(QStringLiteral("log"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    EXPECT_TRUE(createFileAtPath(existing));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("kept"));

    // Missing parents are made; the new file is empty and private.
    const QString nested = dir.filePath(QStringLiteral("a/b/c/file"));
    EXPECT_TRUE(createFileAtPath(nested));
    QFileInfo made(nested);
    EXPECT_TRUE(made.isFile());
    EXPECT_EQ(made.size(), 0);
    EXPECT_EQ(made.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);

    // A folder in the way is replaced by a file.
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    EXPECT_TRUE(createFileAtPath(folder));
    EXPECT_TRUE(QFileInfo(folder).isFile());

    // A parent that is a file cannot hold one.
    EXPECT_FALSE(createFileAtPath(existing + QStringLiteral("/child")));
}

// An operation that finishes when the test says so.
class ManualOperation final : public CWOperation {
public:
    std::promise<void> started;

protected:
    void start() override {
        setExecuting(true);
        started.set_value();
    }
};

TEST(CWOperation, FlagsAnnounceOnlyChanges) {
    auto operation = std::make_shared<ManualOperation>();
    std::vector<std::pair<CWOperation::Flag, bool>> seen;
    auto token = operation->observeFlags([&](CWOperation::Flag flag, bool value) { seen.emplace_back(flag, value); });
    EXPECT_TRUE(operation->isAsynchronous());
    operation->setExecuting(true);
    operation->setExecuting(true);
    operation->setFinished(true);
    operation->setExecuting(false);
    operation->setFinished(true);
    using F = CWOperation::Flag;
    const std::vector<std::pair<F, bool>> expected = {{F::executing, true}, {F::finished, true}, {F::executing, false}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
}

TEST(CWOperation, TheQueueWaitsForFinishedNotForStart) {
    auto queue = platform::OperationQueue::create(1);
    auto first = std::make_shared<ManualOperation>();
    auto second = std::make_shared<ManualOperation>();
    auto firstStarted = first->started.get_future();
    auto secondStarted = second->started.get_future();
    queue->addOperation(first);
    queue->addOperation(second);
    ASSERT_EQ(firstStarted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // start() returned long ago, but the first has not said it finished: the second waits.
    EXPECT_EQ(secondStarted.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(queue->operationCount(), 2u);
    // Finished from another thread, as a network callback would.
    std::thread([&] { first->setFinished(true); }).join();
    ASSERT_EQ(secondStarted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    second->setFinished(true);
    EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(std::chrono::seconds(60)));
}

}  // namespace
