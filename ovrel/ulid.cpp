/*
 * Builds, prints, parses and compares ULIDs held in one unsigned 128-bit integer. The time and
 * entropy encoders each replace their own field and keep the other, so they can run in either
 * order on a value that was initialised first. The random sources are wrapped as byte generators
 * and go through EncodeEntropy. The text and binary forms are written most significant part first,
 * so they sort as the integers do.
 */
#include "ovrel/ulid.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>

#include "common/random.h"

namespace ovrel {
namespace ulid {

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr Value kTimeMask = (Value(1) << 48) - 1;
constexpr Value kEntropyMask = (Value(1) << 80) - 1;

// Byte to 5-bit digit; 0xFF for every byte outside the alphabet (lower case included).
constexpr std::array<std::uint8_t, 256> makeDecodingTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = 0xFF;
    // '0' maps to 0, 'A' to 10 and 'Z' to 31. I, L, O and U are not in the alphabet and keep 0xFF,
    // so they are refused rather than read as look-alike digits.
    for (std::uint8_t i = 0; i < 32; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecoding = makeDecodingTable();

}  // namespace

void EncodeTime(std::int64_t time, Value& value) {
    // The cast through an unsigned type keeps the two's-complement bits, so a negative time wraps:
    // -1 fills the field with 2^48 - 1.
    const Value field = static_cast<Value>(static_cast<std::uint64_t>(time)) & kTimeMask;
    value = (value & kEntropyMask) | (field << 80);
}

void EncodeTimeNow(Value& value) { EncodeTime(static_cast<std::int64_t>(std::time(nullptr)), value); }

void EncodeTimeSystemClockNow(Value& value) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Milliseconds are about 1000 times larger than the seconds EncodeTimeNow writes, so
    // identifiers from the two do not sort together by time.
    EncodeTime(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), value);
}

void EncodeEntropy(const ByteGenerator& generator, Value& value) {
    value &= ~kEntropyMask;
    for (int i = 0; i < 10; ++i) {
        // Widened to 128 bits before the shift, because shifting an int by 72 would be undefined.
        const Value byte = generator();
        // The first byte moves up by 72 into bits 79..72, the tenth by 0 into bits 7..0.
        value |= byte << (8 * (9 - i));
    }
}

void EncodeEntropyRand(Value& value) {
    std::uint8_t bytes[10];
    shared::randomBytes(bytes, sizeof bytes);
    std::size_t next = 0;
    // EncodeEntropy calls the generator exactly 10 times, so next stays inside the array.
    EncodeEntropy([&] { return bytes[next++]; }, value);
}

const std::uniform_int_distribution<unsigned> Distribution_0_255(0, 255);

void EncodeEntropyMt19937(std::mt19937& engine, Value& value) {
    std::uniform_int_distribution<unsigned> distribution = Distribution_0_255;
    EncodeEntropy([&] { return static_cast<std::uint8_t>(distribution(engine)); }, value);
}

void Encode(std::int64_t time, const ByteGenerator& generator, Value& value) {
    EncodeTime(time, value);
    EncodeEntropy(generator, value);
}

void EncodeNowRand(Value& value) {
    EncodeTimeNow(value);
    EncodeEntropyRand(value);
}

Value Create(std::int64_t time, const ByteGenerator& generator) {
    // Must start initialised: EncodeTime reads the old value to keep its entropy bits.
    Value value = 0;
    Encode(time, generator, value);
    return value;
}

Value CreateNowRand() {
    Value value = 0;
    EncodeNowRand(value);
    return value;
}

void MarshalTo(const Value& value, char destination[kTextLength]) {
    for (std::size_t i = 0; i < kTextLength; ++i) {
        // Shifts run from 125 down to 0. 26 digits could hold 130 bits, so the first one carries
        // just bits 127..125 and is at most 7.
        const unsigned shift = static_cast<unsigned>(125 - 5 * i);
        destination[i] = kAlphabet[static_cast<unsigned>(value >> shift) & 0x1F];
    }
}

std::string Marshal(const Value& value) {
    std::string text(kTextLength, '0');
    MarshalTo(value, text.data());
    return text;
}

void MarshalBinaryTo(const Value& value, std::uint8_t destination[kBinaryLength]) {
    for (std::size_t i = 0; i < kBinaryLength; ++i) {
        destination[i] = static_cast<std::uint8_t>(value >> (8 * (kBinaryLength - 1 - i)));
    }
}

std::vector<std::uint8_t> MarshalBinary(const Value& value) {
    std::vector<std::uint8_t> bytes(kBinaryLength);
    MarshalBinaryTo(value, bytes.data());
    return bytes;
}

bool UnmarshalFrom(std::string_view text, Value& value) {
    if (text.size() != kTextLength) return false;
    Value result = 0;
    for (std::size_t i = 0; i < kTextLength; ++i) {
        const std::uint8_t digit = kDecoding[static_cast<unsigned char>(text[i])];
        if (digit == 0xFF) return false;
        // The first character holds the top 3 bits only; a larger digit would overflow.
        if (i == 0 && digit > 7) return false;
        result = (result << 5) | digit;
    }
    value = result;
    return true;
}

std::optional<Value> Unmarshal(std::string_view text) {
    Value value = 0;
    if (!UnmarshalFrom(text, value)) return std::nullopt;
    return value;
}

bool UnmarshalBinaryFrom(std::span<const std::uint8_t> bytes, Value& value) {
    if (bytes.size() != kBinaryLength) return false;
    Value result = 0;
    for (std::uint8_t byte : bytes) result = (result << 8) | byte;
    value = result;
    return true;
}

std::optional<Value> UnmarshalBinary(std::span<const std::uint8_t> bytes) {
    Value value = 0;
    if (!UnmarshalBinaryFrom(bytes, value)) return std::nullopt;
    return value;
}

int CompareULIDs(const Value& a, const Value& b) { return a < b ? -1 : (a > b ? 1 : 0); }

// At most 48 bits remain after the shift, so the result is never negative.
std::int64_t Time(const Value& value) { return static_cast<std::int64_t>(value >> 80); }

}  // namespace ulid

ULID::ULID() : value_(ulid::CreateNowRand()) {}

ULID::ULID(double timestamp, const ulid::ByteGenerator& generator) : value_(0) {
    // Converting an out-of-range double to an integer is undefined; clamp to the field first.
    constexpr double kMaxTime = 281474976710655.0;  // 2^48 - 1
    // NaN becomes 0 here; it would slip through the comparisons below and reach the integer
    // conversion. Other values lose their fraction, so 1700000000.9 gives 1700000000.
    double t = std::isnan(timestamp) ? 0.0 : std::trunc(timestamp);
    std::int64_t time = t <= 0.0 ? static_cast<std::int64_t>(std::max(t, -kMaxTime))
                                 : static_cast<std::int64_t>(std::min(t, kMaxTime));
    ulid::Encode(time, generator, value_);
}

}  // namespace ovrel
