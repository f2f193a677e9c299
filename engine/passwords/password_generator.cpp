#include "engine/passwords/password_generator.h"

#include <cctype>
#include <vector>

#include "common/random.h"

namespace engine {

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

void appendRandom(std::vector<char>& characters, const std::string& alphabet, int count) {
    for (int i = 0; i < count; ++i) {
        characters.push_back(alphabet[shared::randomUniform(static_cast<std::uint32_t>(alphabet.size()))]);
    }
}

}  // namespace

std::string PasswordGenerator::generate() const {
    std::vector<char> characters;
    appendRandom(characters, lowercaseAlphabet(), configuration_.lowercaseCharactersCount);
    appendRandom(characters, uppercaseAlphabet(), configuration_.uppercaseCharactersCount);
    appendRandom(characters, specialAlphabet(), configuration_.specialCharactersCount);
    appendRandom(characters, numericAlphabet(), configuration_.numericCharactersCount);
    shared::shuffle(characters);
    return std::string(characters.begin(), characters.end());
}

}  // namespace engine
