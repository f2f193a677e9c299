#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovrel {

// ULIDs: 128-bit identifiers made of a 48-bit time field (bits 127..80) and 80 random bits
// (79..0), written as 26 characters of Crockford's base-32 alphabet, most significant first.
// Event identifiers carry whole seconds since the Unix epoch in the time field and take their
// random part from libsodium, so identifiers made in the same second (in one process or in two)
// do not collide: the store deletes by identifier, and a collision would delete an unsent event.
namespace ulid {

using Value = unsigned __int128;
using ByteGenerator = std::function<std::uint8_t()>;

inline constexpr std::size_t kTextLength = 26;
inline constexpr std::size_t kBinaryLength = 16;

// Replaces the time field with the low 48 bits of time; the random part stays.
void EncodeTime(std::int64_t time, Value& value);
// Time field = seconds since the epoch.
void EncodeTimeNow(Value& value);
// Time field = milliseconds since the epoch.
void EncodeTimeSystemClockNow(Value& value);
// Clears the random part and fills its 10 bytes from 10 calls of the generator, first call most
// significant. An empty generator throws std::bad_function_call.
void EncodeEntropy(const ByteGenerator& generator, Value& value);
// Random part from libsodium.
void EncodeEntropyRand(Value& value);
// Uniform over the byte values 0 to 255; serves EncodeEntropyMt19937. Read-only: callers draw
// through a copy, so threads share no distribution state.
extern const std::uniform_int_distribution<unsigned> Distribution_0_255;
// Random part from 10 bytes drawn from the engine through Distribution_0_255, first draw most
// significant. The same seed gives the same bytes; not for event identifiers (a seeded
// generator repeats across processes).
void EncodeEntropyMt19937(std::mt19937& engine, Value& value);
void Encode(std::int64_t time, const ByteGenerator& generator, Value& value);
void EncodeNowRand(Value& value);
Value Create(std::int64_t time, const ByteGenerator& generator);
// Current second and a random part from libsodium: the form event identifiers take.
Value CreateNowRand();

// Writes the 26 characters (no terminator) to destination.
void MarshalTo(const Value& value, char destination[kTextLength]);
std::string Marshal(const Value& value);
void MarshalBinaryTo(const Value& value, std::uint8_t destination[kBinaryLength]);
std::vector<std::uint8_t> MarshalBinary(const Value& value);

// Decodes exactly 26 characters of the alphabet (upper case) whose value fits in 128 bits
// (first character "0" to "7"). Anything else is refused: false / nullopt, value untouched.
bool UnmarshalFrom(std::string_view text, Value& value);
std::optional<Value> Unmarshal(std::string_view text);
// Decodes exactly 16 bytes, most significant first; other lengths are refused.
bool UnmarshalBinaryFrom(std::span<const std::uint8_t> bytes, Value& value);
std::optional<Value> UnmarshalBinary(std::span<const std::uint8_t> bytes);

// -1, 0 or 1 comparing the values as unsigned 128-bit integers (time field first).
int CompareULIDs(const Value& a, const Value& b);
// The 48-bit time field.
std::int64_t Time(const Value& value);

}  // namespace ulid

// An immutable ULID value.
class ULID {
public:
    // The current second and 80 random bits from libsodium.
    ULID();
    explicit ULID(ulid::Value value) : value_(value) {}
    // Time field = timestamp truncated toward zero (no unit conversion; out-of-range values are
    // clamped to the 48-bit field); random part from 10 calls of the generator.
    ULID(double timestamp, const ulid::ByteGenerator& generator);

    std::string ulidString() const { return ulid::Marshal(value_); }
    ulid::Value value() const { return value_; }

    bool operator==(const ULID& other) const { return value_ == other.value_; }

private:
    ulid::Value value_;
};

}  // namespace ovrel
