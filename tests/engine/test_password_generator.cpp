// Passwords hold exactly the configured number of characters of each class, and are shuffled.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/passwords/password_generator.h"

using engine::PasswordGenerator;

namespace {

// The tally of one password. Each character raises a single counter, and other takes what none of
// the four alphabets holds, so a stray character shows up instead of going uncounted.
struct ClassCounts {
    int lower = 0, upper = 0, special = 0, numeric = 0, other = 0;
};

// The first alphabet that holds the character wins, so the counts are right only while the
// alphabets are disjoint. "aB3!" gives one each of lower, upper, numeric and special, and no
// other.
ClassCounts countClasses(const std::string& password) {
    ClassCounts counts;
    for (char c : password) {
        if (PasswordGenerator::lowercaseAlphabet().find(c) != std::string::npos) ++counts.lower;
        else if (PasswordGenerator::uppercaseAlphabet().find(c) != std::string::npos) ++counts.upper;
        else if (PasswordGenerator::specialAlphabet().find(c) != std::string::npos) ++counts.special;
        else if (PasswordGenerator::numericAlphabet().find(c) != std::string::npos) ++counts.numeric;
        else ++counts.other;
    }
    return counts;
}

}  // namespace

TEST(PasswordGenerator, AlphabetsAreDisjointAndComplete) {
    EXPECT_EQ(PasswordGenerator::lowercaseAlphabet().size(), 26u);
    EXPECT_EQ(PasswordGenerator::uppercaseAlphabet().size(), 26u);
    EXPECT_EQ(PasswordGenerator::specialAlphabet(), "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
    EXPECT_EQ(PasswordGenerator::numericAlphabet(), "1234567890");
}

TEST(PasswordGenerator, EveryPasswordHasTheConfiguredMix) {
    // The zero row must give an empty password. In the last row the negative counts stand for
    // none, so its passwords have 5 + 1 = 6 characters.
    const PasswordGenerator::Configuration cases[] = {
        {4, 4, 4, 4}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 40, 0}, {3, 7, 0, 2}, {-2, 5, -1, 1},
    };
    for (const auto& configuration : cases) {
        PasswordGenerator generator(configuration);
        // The output is random, so the mix is checked on fifty draws of each configuration.
        for (int round = 0; round < 50; ++round) {
            std::string password = generator.generate();
            ClassCounts counts = countClasses(password);
            EXPECT_EQ(counts.lower, std::max(0, configuration.lowercaseCharactersCount)) << password;
            EXPECT_EQ(counts.upper, std::max(0, configuration.uppercaseCharactersCount)) << password;
            EXPECT_EQ(counts.special, std::max(0, configuration.specialCharactersCount)) << password;
            EXPECT_EQ(counts.numeric, std::max(0, configuration.numericCharactersCount)) << password;
            // With the four exact counts above, this also fixes the length: {3, 7, 0, 2} must give
            // 12 characters.
            EXPECT_EQ(counts.other, 0) << password;
        }
    }
    EXPECT_EQ(PasswordGenerator().generate().size(), 16u);
}

TEST(PasswordGenerator, ClassesAreShuffledAndPicksVary) {
    // Without the shuffle every password would start with its four lower-case letters; with it,
    // among 200 passwords the first character is drawn from every class and the passwords differ.
    PasswordGenerator generator;
    std::set<std::string> passwords;
    std::set<int> firstClasses;
    for (int round = 0; round < 200; ++round) {
        std::string password = generator.generate();
        passwords.insert(password);
        ClassCounts first = countClasses(password.substr(0, 1));
        // A one-character string raises one counter, so this turns its class into a number from 0
        // to 3.
        firstClasses.insert(first.lower ? 0 : first.upper ? 1 : first.special ? 2 : 3);
    }
    // If each class supplies four of the sixteen characters, one given class misses all 200 first
    // places with a chance of 0.75^200, about 1e-25.
    EXPECT_EQ(firstClasses.size(), 4u);
    EXPECT_GT(passwords.size(), 190u);
}
