#pragma once

#include <string>

namespace engine {

// Makes passwords with a fixed number of characters from each of four classes, in random order.
// Every pick and the shuffle come from libsodium; a class's picks may repeat a character.
class PasswordGenerator {
public:
    struct Configuration {
        // Counts below zero take nothing from their class.
        int lowercaseCharactersCount = 4;
        int uppercaseCharactersCount = 4;
        int specialCharactersCount = 4;
        int numericCharactersCount = 4;
    };

    static const Configuration defaultConfiguration;

    // The four alphabets, in the order their characters are listed.
    static const std::string& lowercaseAlphabet();
    static const std::string& uppercaseAlphabet();
    // Every printable ASCII character that is not a letter, a digit or a space, "!" to "~".
    static const std::string& specialAlphabet();
    static const std::string& numericAlphabet();

    explicit PasswordGenerator(Configuration configuration = defaultConfiguration);

    const Configuration& configuration() const { return configuration_; }

    // A new password; never fails. Thread-safe.
    std::string generate() const;

private:
    Configuration configuration_;
};

}  // namespace engine
