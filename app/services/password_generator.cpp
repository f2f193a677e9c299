/*
 * Builds the text from characters drawn one at a time through draw(), marking in seen which
 * classes came up. Only a text that misses a class is patched, at three positions kept apart from
 * one another, so a complete draw is returned as it fell.
 */
#include "app/services/password_generator.h"

#include <array>

#include "common/random.h"

namespace app {
namespace {

struct CharacterClass {
    char16_t lowest;
    char16_t highest;
};
constexpr std::array<CharacterClass, 3> kClasses = {{{u'0', u'9'}, {u'A', u'Z'}, {u'a', u'z'}}};

std::uint32_t draw(std::size_t bound) { return shared::randomUniform(static_cast<std::uint32_t>(bound)); }

}  // namespace

QChar randomCharacter(char16_t lowest, char16_t highest) {
    return QChar(static_cast<char16_t>(lowest + draw(static_cast<std::size_t>(highest - lowest) + 1)));
}

QString CWPasswordGenerator::generatedPasswordWithLength(std::size_t length) {
    QString text;
    text.reserve(static_cast<qsizetype>(length));
    std::array<bool, 3> seen{};
    while (static_cast<std::size_t>(text.size()) < length) {
        const std::uint32_t index = draw(kClasses.size());
        seen[index] = true;
        text.append(randomCharacter(kClasses[index].lowest, kClasses[index].highest));
    }
    // With fewer than 4 characters there are fewer than three positions before the last, and the
    // loops below could not find three distinct ones. For length 3, positions would be 2 and the
    // search for p3 would never end.
    if (length < 4 || (seen[0] && seen[1] && seen[2])) return text;

    const QChar digit = randomCharacter(u'0', u'9');
    const QChar upper = randomCharacter(u'A', u'Z');
    const QChar lower = randomCharacter(u'a', u'z');
    // Positions 0 to length - 2: the last character always stays as drawn.
    const std::size_t positions = length - 1;
    const std::uint32_t p1 = draw(positions);
    std::uint32_t p2 = draw(positions);
    while (p2 == p1) p2 = draw(positions);
    std::uint32_t p3 = draw(positions);
    while (p3 == p1 || p3 == p2) p3 = draw(positions);
    text[p1] = digit;
    text[p2] = upper;
    text[p3] = lower;
    return text;
}

}  // namespace app
