#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "app/services/data_generation_controller.h"
#include "app/services/password_generator.h"
#include "common/random.h"

using namespace app;

namespace {

enum Class { digit, upper, lower, other };

Class classOf(QChar c) {
    if (c >= u'0' && c <= u'9') return digit;
    if (c >= u'A' && c <= u'Z') return upper;
    if (c >= u'a' && c <= u'z') return lower;
    return other;
}

bool hasAllClasses(const QString& text) {
    bool seen[3] = {};
    for (QChar c : text) {
        if (classOf(c) != other) seen[classOf(c)] = true;
    }
    return seen[digit] && seen[upper] && seen[lower];
}

TEST(PasswordGenerator, AlphabetLengthAndClasses) {
    for (std::size_t length : {4u, 5u, 8u, 12u, 40u}) {
        for (int i = 0; i < 3000; ++i) {
            const QString password = CWPasswordGenerator::generatedPasswordWithLength(length);
            ASSERT_EQ(static_cast<std::size_t>(password.size()), length);
            for (QChar c : password) ASSERT_NE(classOf(c), other) << password.toStdString();
            ASSERT_TRUE(hasAllClasses(password)) << password.toStdString();
        }
    }
}

TEST(PasswordGenerator, ShortLengthsAreNotForced) {
    EXPECT_EQ(CWPasswordGenerator::generatedPasswordWithLength(0), QString());
    for (std::size_t length : {1u, 2u, 3u}) {
        bool missingClassSeen = false;
        for (int i = 0; i < 500; ++i) {
            const QString password = CWPasswordGenerator::generatedPasswordWithLength(length);
            ASSERT_EQ(static_cast<std::size_t>(password.size()), length);
            for (QChar c : password) ASSERT_NE(classOf(c), other);
            missingClassSeen = missingClassSeen || !hasAllClasses(password);
        }
        EXPECT_TRUE(missingClassSeen) << length;
    }
}

// Forcing writes over three distinct positions from 0 to n - 2, never the last. For length 4
// that is exactly the first three, so they hold one character of each class whenever forcing
// happened (a draw missing a class: 45/81) or the draw put one of each there anyway (18/81):
// 63/81 = 0.778 of all passwords. Were the last position among the candidates, it would be 0.5.
TEST(PasswordGenerator, ForcingNeverReplacesTheLastCharacter) {
    constexpr int kDraws = 20000;
    int oneOfEachFirst = 0;
    for (int i = 0; i < kDraws; ++i) {
        const QString password = CWPasswordGenerator::generatedPasswordWithLength(4);
        const QString firstThree = password.left(3);
        if (hasAllClasses(firstThree)) ++oneOfEachFirst;
    }
    // The standard deviation of the share is about 0.003.
    EXPECT_NEAR(double(oneOfEachFirst) / kDraws, 63.0 / 81.0, 0.03);
}

TEST(PasswordGenerator, RandomCharacterStaysInItsRange) {
    std::map<QChar, int> seen;
    for (int i = 0; i < 2000; ++i) ++seen[randomCharacter(u'a', u'e')];
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen.begin()->first, QChar(u'a'));
    EXPECT_EQ(seen.rbegin()->first, QChar(u'e'));
}

// A masking manager that keeps one address until it is invalidated, as the real one does.
class FakeMaskingManager final : public MaskedEmailProvider {
public:
    std::optional<QString> newMaskedEmail() override {
        std::lock_guard lock(mutex_);
        if (!cached_) cached_ = QStringLiteral("m%1@mask.example.net").arg(++created_);
        return cached_;
    }
    void invalidateCachedMaskedEmail(const QString& maskedEmail) override {
        std::lock_guard lock(mutex_);
        if (cached_ == maskedEmail) cached_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<QString> cached_;
    int created_ = 0;
};

TEST(DataGenerationController, PasswordsAndCachedMaskedAddresses) {
    EXPECT_EQ(CWDataGenerationController::create(nullptr), nullptr);

    auto controller = CWDataGenerationController::create(std::make_shared<FakeMaskingManager>());
    ASSERT_NE(controller, nullptr);
    const QString password = controller->generatePassword();
    EXPECT_EQ(password.size(), 12);
    EXPECT_TRUE(hasAllClasses(password));

    // Off the main thread, as the extension's commands call it.
    auto emails = std::async(std::launch::async, [&] {
        std::vector<std::optional<QString>> out;
        out.push_back(controller->generateEmail());
        out.push_back(controller->generateEmail());
        controller->invalidateCachedMaskedEmail(*out[0]);
        out.push_back(controller->generateEmail());
        return out;
    }).get();
    EXPECT_EQ(emails[0], QStringLiteral("m1@mask.example.net"));
    EXPECT_EQ(emails[1], emails[0]);
    EXPECT_EQ(emails[2], QStringLiteral("m2@mask.example.net"));
}

}  // namespace
