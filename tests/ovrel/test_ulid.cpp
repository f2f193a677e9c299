/*
 * Checks the ULID functions: text and binary conversion, refusal of malformed input, the time
 * field, ordering and the sources of random bytes. A value is a 128-bit integer with 48 bits of
 * time in seconds on top and 80 random bits below. In binary form that puts time in bytes 0 to 5
 * and the random part in bytes 6 to 15, which is where the tests look. Fixed generators and seeds
 * make the expected bytes predictable, while the last test takes real identifiers from two
 * processes and looks for repeats.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ovrel/ulid.h"

using namespace ovrel;
namespace u = ovrel::ulid;

namespace {

// The cast comes before the shift because shifting a 64-bit integer by 64 is undefined.
u::Value make(std::uint64_t high, std::uint64_t low) { return (u::Value(high) << 64) | low; }

}  // namespace

TEST(Ulid, TextAndBinaryFormsRoundTrip) {
    const u::Value allOnes = ~u::Value(0);
    struct Case {
        u::Value value;
        const char* text;  // nullptr: only the round trip is checked
    };
    // Each character carries 5 bits, so 26 characters could hold 130. The first one therefore has
    // only 3 bits to give: all ones starts with 7, and bit 127 alone gives a leading 4. The value
    // 31 is the highest digit, Z.
    const Case cases[] = {
        {0, "00000000000000000000000000"},
        {allOnes, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
        {1, "00000000000000000000000001"},
        {31, "0000000000000000000000000Z"},
        {u::Value(1) << 127, "40000000000000000000000000"},
        {make(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull), nullptr},
        {u::CreateNowRand(), nullptr},
    };
    for (const auto& c : cases) {
        const std::string text = u::Marshal(c.value);
        ASSERT_EQ(text.size(), 26u);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_EQ(u::Unmarshal(text), std::optional<u::Value>(c.value)) << text;
        const auto bytes = u::MarshalBinary(c.value);
        ASSERT_EQ(bytes.size(), 16u);
        EXPECT_EQ(u::UnmarshalBinary(bytes), std::optional<u::Value>(c.value)) << text;
    }
    // Binary form is most significant byte first.
    const auto bytes = u::MarshalBinary(make(0x0102030405060708ull, 0x090A0B0C0D0E0F10ull));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], i + 1);
}

TEST(Ulid, MalformedInputIsRefused) {
    // The last entry is joined from pieces, since a plain literal would be cut off at the NUL. It
    // has 13 + 1 + 12 = 26 characters, so its length is right and the character itself must be
    // refused.
    const std::vector<std::string> texts = {
        "",
        "0000000000000000000000000",    // 25 characters
        "000000000000000000000000000",  // 27 characters
        "0000000000000000000000000a",   // lower case
        "0000000000000000000000000I",   // letters outside the alphabet
        "0000000000000000000000000L",
        "0000000000000000000000000O",
        "0000000000000000000000000U",
        "0000000000000000000000000-",
        "80000000000000000000000000",  // more than 128 bits
        std::string(13, '0') + std::string(1, '\0') + std::string(12, '0'),  // an embedded NUL
    };
    for (const auto& text : texts) {
        // 42 is a marker that differs from zero, so a parser that cleared its output before
        // failing would be noticed.
        u::Value value = 42;
        EXPECT_FALSE(u::UnmarshalFrom(text, value)) << text;
        EXPECT_EQ(value, u::Value(42)) << "a refused text must leave the value alone";
        EXPECT_FALSE(u::Unmarshal(text).has_value()) << text;
    }
    // One byte too few and one too many around the required 16.
    const std::vector<std::uint8_t> shortBytes(15, 0), longBytes(17, 0);
    EXPECT_FALSE(u::UnmarshalBinary(shortBytes).has_value());
    EXPECT_FALSE(u::UnmarshalBinary(longBytes).has_value());
}

TEST(Ulid, TimeFieldAndOrdering) {
    // Time is the 48-bit field; anything above 48 bits is dropped, the random part stays.
    u::Value value = make(0, 0xABCDEF);
    // The top 16 bits, 0x1234, do not fit the field and vanish, which leaves 0x56789ABCDEF0. The
    // mask below picks out the low 80 bits to show that 0xABCDEF was not touched.
    u::EncodeTime(0x1234'5678'9ABC'DEF0ll, value);
    EXPECT_EQ(u::Time(value), 0x5678'9ABC'DEF0ll);
    EXPECT_EQ(value & ((u::Value(1) << 80) - 1), u::Value(0xABCDEF));

    // The earlier value gets the largest random part and the later one the smallest, so a
    // comparison that let the random part decide would come out reversed.
    const u::Value early = u::Create(100, [] { return std::uint8_t(0xFF); });
    const u::Value late = u::Create(101, [] { return std::uint8_t(0x00); });
    const u::Value lateHigher = u::Create(101, [] { return std::uint8_t(0x01); });
    EXPECT_EQ(u::CompareULIDs(early, late), -1);  // time decides before the random part
    EXPECT_EQ(u::CompareULIDs(late, early), 1);
    EXPECT_EQ(u::CompareULIDs(late, lateHigher), -1);
    EXPECT_EQ(u::CompareULIDs(late, late), 0);
    EXPECT_LT(u::Marshal(early), u::Marshal(late));  // the text sorts the same way

    const std::int64_t before = std::time(nullptr);
    const u::Value now = u::CreateNowRand();
    const std::int64_t after = std::time(nullptr);
    EXPECT_GE(u::Time(now), before);  // seconds, not milliseconds
    EXPECT_LE(u::Time(now), after);
}

TEST(Ulid, GeneratorFillsTheRandomPartInCallOrder) {
    std::uint8_t next = 1;
    // The fraction .9 is cut off and not rounded up. The generator counts 1, 2, 3 and so on, so
    // bytes 6 to 15 must read 1 to 10: the first call fills the most significant random byte.
    const ULID id(1700000000.9, [&] { return next++; });  // timestamp truncated, no unit change
    EXPECT_EQ(u::Time(id.value()), 1700000000);
    const auto bytes = u::MarshalBinary(id.value());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bytes[6 + i], i + 1) << "byte " << 6 + i;
    EXPECT_EQ(id, ULID(id.value()));
    EXPECT_EQ(id.ulidString(), u::Marshal(id.value()));

}

TEST(Ulid, Mt19937EntropyFollowsTheEngine) {
    EXPECT_EQ(u::Distribution_0_255.a(), 0u);
    EXPECT_EQ(u::Distribution_0_255.b(), 255u);

    std::mt19937 engine(42), sameSeed(42), otherSeed(43);
    u::Value value = u::Create(1700000000, [] { return std::uint8_t(0xEE); });
    u::EncodeEntropyMt19937(engine, value);
    EXPECT_EQ(u::Time(value), 1700000000) << "the time field stays";
    // These start from 0 while the value above starts filled with 0xEE. Their random parts can
    // only match if all 80 bits are overwritten.
    u::Value again = 0, other = 0;
    u::EncodeEntropyMt19937(sameSeed, again);
    u::EncodeEntropyMt19937(otherSeed, other);
    const u::Value randomPart = (u::Value(1) << 80) - 1;
    EXPECT_EQ(value & randomPart, again & randomPart) << "the same seed gives the same bytes";
    EXPECT_NE(value & randomPart, other & randomPart);

    // Ten draws, the first the most significant byte, each from 0 to 255 inclusive.
    std::mt19937 replay(42);
    // The replay uses a copy of the same distribution because the C++ standard does not fix how
    // one turns engine output into numbers; another method could give different bytes from the
    // same seed.
    auto distribution = u::Distribution_0_255;
    const auto bytes = u::MarshalBinary(value);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bytes[6 + i], distribution(replay)) << "byte " << 6 + i;
    std::set<std::uint8_t> seen;
    // 1000 rounds of ten bytes make 10000 draws, about 39 for each of the 256 values, so a value
    // that never appears points to a wrong range. The fixed seed keeps the outcome the same from
    // run to run.
    for (int round = 0; round < 1000; ++round) {
        u::EncodeEntropyMt19937(engine, value);
        const auto drawn = u::MarshalBinary(value);
        seen.insert(drawn.begin() + 6, drawn.end());
    }
    EXPECT_EQ(seen.size(), 256u);
}

// Identifiers made in the same second must differ, in one process and across processes: the
// store deletes by identifier, so a repeat would delete an event that was never sent.
TEST(Ulid, IdentifiersDoNotRepeatWithinOrAcrossProcesses) {
    constexpr int kCount = 10000;
    std::set<std::string> ids;
    for (int i = 0; i < kCount; ++i) ids.insert(ULID().ulidString());
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCount));

    // A forked child continues from the parent's state; a generator that is not seeded per
    // process would repeat the parent's identifiers here.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // The child leaves through _exit(), which skips the exit handlers and buffered output it
        // inherited from the parent. A short write ends it early, and the parent then sees too
        // little text.
        for (int i = 0; i < 1000; ++i) {
            const std::string id = ULID().ulidString();
            if (::write(fds[1], id.data(), id.size()) != static_cast<ssize_t>(id.size())) ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<std::string> parentIds;
    for (int i = 0; i < 1000; ++i) parentIds.push_back(ULID().ulidString());
    std::string childText;
    char buffer[4096];
    // read() returns 0 only once every copy of the write end is closed: the parent's just above,
    // the child's when it exits. With the parent's copy open the loop would never end.
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) childText.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The identifiers arrive without separators and are split every 26 characters, so the total
    // length is checked first.
    ASSERT_EQ(childText.size(), 26u * 1000);
    std::set<std::string> all(parentIds.begin(), parentIds.end());
    for (std::size_t i = 0; i < childText.size(); i += 26) all.insert(childText.substr(i, 26));
    // 1000 from the parent and 1000 from the child; a single shared identifier would give 1999.
    EXPECT_EQ(all.size(), 2000u);
}
