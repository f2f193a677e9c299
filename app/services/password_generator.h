#pragma once

#include <QChar>
#include <QString>

#include <cstddef>

namespace app {

// lowest plus a uniform draw below (highest - lowest + 1), from libsodium.
QChar randomCharacter(char16_t lowest, char16_t highest);

// Passwords of digits, upper-case and lower-case letters. Stateless, safe on any thread.
class CWPasswordGenerator {
public:
    // Exactly length characters from 0-9, A-Z and a-z, each position drawing one of the three
    // classes with equal odds and then a character of it. From length 4 on the result holds at
    // least one character of each class: when the draw missed one, a digit, an upper-case and a
    // lower-case letter are written over three distinct positions other than the last.
    static QString generatedPasswordWithLength(std::size_t length);
};

}  // namespace app
