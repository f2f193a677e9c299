/*
 * Builds a password by drawing the configured number of characters from four alphabets into one
 * buffer, shuffling that buffer, copying it into a string and wiping it. The alphabets are built
 * once on first use and then only read, and generate changes no member, so the object's own state
 * is the same after each call.
 */
#include "engine/passwords/password_generator.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/bytes.h"
#include "common/random.h"

namespace engine {

// Takes the member defaults, so a default password has 4 + 4 + 4 + 4 = 16 characters.
const PasswordGenerator::Configuration PasswordGenerator::defaultConfiguration{};

const std::string& PasswordGenerator::lowercaseAlphabet() {
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    return alphabet;
}

const std::string& PasswordGenerator::uppercaseAlphabet() {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return alphabet;
}

const std::string& PasswordGenerator::specialAlphabet() {
    static const std::string alphabet = [] {
        std::string characters;
        // The range holds 94 codes; dropping 62 letters and digits leaves 32. The loop ends with c
        // at 127, which still fits a signed char.
        for (char c = '!'; c <= '~'; ++c) {
            if (!std::isalnum(static_cast<unsigned char>(c))) characters.push_back(c);
        }
        return characters;
    }();
    return alphabet;
}

const std::string& PasswordGenerator::numericAlphabet() {
    static const std::string alphabet = "1234567890";
    return alphabet;
}

PasswordGenerator::PasswordGenerator(Configuration configuration) : configuration_(configuration) {}

namespace {

// The index must stay below the alphabet's size, so the bound is the size itself. A count of zero
// or less skips the loop.
void appendRandom(std::vector<char>& characters, const std::string& alphabet, int count) {
    for (int i = 0; i < count; ++i) {
        characters.push_back(alphabet[shared::randomUniform(static_cast<std::uint32_t>(alphabet.size()))]);
    }
}

}  // namespace

std::string PasswordGenerator::generate() const {
    // Reserved up front so that growing never releases a buffer holding picked characters.
    std::vector<char> characters;
    std::size_t total = 0;
    // Clamping comes before the cast because a negative count would wrap: 4, -1, 4, 4 would sum to
    // 11 rather than 12, and the buffer would have to grow.
    for (int count : {configuration_.lowercaseCharactersCount, configuration_.uppercaseCharactersCount,
                      configuration_.specialCharactersCount, configuration_.numericCharactersCount})
        total += static_cast<std::size_t>(std::max(count, 0));
    characters.reserve(total);
    appendRandom(characters, lowercaseAlphabet(), configuration_.lowercaseCharactersCount);
    appendRandom(characters, uppercaseAlphabet(), configuration_.uppercaseCharactersCount);
    appendRandom(characters, specialAlphabet(), configuration_.specialCharactersCount);
    appendRandom(characters, numericAlphabet(), configuration_.numericCharactersCount);
    // Without this step the position would give away the class: lowercase first, digits last.
    shared::shuffle(characters);
    std::string password(characters.begin(), characters.end());
    shared::secureZero(characters.data(), characters.size());
    return password;
}

}  // namespace engine
