/*
 * Holds the wording of the onboarding's screens, as functions that make the string when called.
 * Texts that go through QCoreApplication::translate() are looked up in the context "Onboarding"
 * and come back in English when no translation is installed; those made with QStringLiteral are
 * the same in any language. Because the lookup happens at each call, a label already built keeps
 * its old text until the string is asked for again and set.
 */
#pragma once

#include <QCoreApplication>
#include <QString>

namespace app::onboarding_texts {

inline QString welcomeTitle() { return QStringLiteral("Welcome to Quillon Beta"); }
inline QString welcomeSubtitle() {
    // Adjacent literals are joined without anything between them, so the first one ends in a
    // space.
    return QStringLiteral(
        "As we continue to build a product you\u2019ll love, we might ask for your feedback while you use the app. "
        "Thanks in advance for your help!");
}
inline QString getStarted() { return QCoreApplication::translate("Onboarding", "Get Started"); }

inline QString videoTitle() { return QCoreApplication::translate("Onboarding", "Quillon in a few seconds"); }
// Pause and Play are two titles of the same button, swapped with the player's state.
inline QString pause() { return QCoreApplication::translate("Onboarding", "Pause"); }
inline QString play() { return QCoreApplication::translate("Onboarding", "Play"); }
inline QString replay() { return QCoreApplication::translate("Onboarding", "Replay"); }
inline QString skip() { return QCoreApplication::translate("Onboarding", "Skip"); }
inline QString videoQuestion() {
    return QCoreApplication::translate("Onboarding", "Ready to keep your logins, e-mail and connection private?");
}
inline QString yes() { return QCoreApplication::translate("Onboarding", "Yes, Let\u2019s Go"); }
// Shown beside the controls when the player reports a failure.
inline QString videoUnavailable() { return QCoreApplication::translate("Onboarding", "The video cannot be played here."); }

inline QString installTitle() { return QCoreApplication::translate("Onboarding", "Add Quillon to your browser"); }
inline QString installText() {
    // The joined English text is the key of the lookup: changing one character of it here, without
    // the translation files, makes the English text appear.
    return QCoreApplication::translate("Onboarding",
                                       "The Quillon extension fills in your saved logins and blocks trackers. Pick a browser: "
                                       "its store page opens, and Quillon goes on by itself once the extension is added.");
}
// The leading space lets it be appended straight to a name.
inline QString recommended() { return QCoreApplication::translate("Onboarding", " (Recommended)"); }
inline QString installExtension() { return QCoreApplication::translate("Onboarding", "Install Extension"); }
inline QString waitingForExtension() {
    return QCoreApplication::translate("Onboarding", "Waiting for the extension to make contact\u2026");
}
inline QString noBrowsers() {
    return QCoreApplication::translate("Onboarding",
                                       "No supported browser (Google Chrome, Chromium or Firefox) was found on this computer. "
                                       "You can add the extension later from the Quillon menu.");
}
inline QString dontInstall() { return QStringLiteral("Don't Install"); }
inline QString back() { return QCoreApplication::translate("Onboarding", "Back"); }
inline QString continueTitle() { return QCoreApplication::translate("Onboarding", "Continue"); }
inline QString skipInstallQuestion() {
    return QCoreApplication::translate("Onboarding", "Continue without the browser extension?");
}
inline QString skipInstallInformation() {
    return QCoreApplication::translate("Onboarding",
                                       "Without it, Quillon cannot fill in your logins or block trackers in your browser.");
}
inline QString continueWithout() { return QCoreApplication::translate("Onboarding", "Continue Without"); }
inline QString cancel() { return QStringLiteral("Cancel"); }

inline QString consentTitle() { return QCoreApplication::translate("Onboarding", "Help us make Quillon better"); }
// The heading comes in two pieces, so that the second can be emphasised: "What we " and "don't
// collect:" read "What we don't collect:". The space between them is at the end of the first.
inline QString dontCollectLead() { return QStringLiteral("What we "); }
inline QString dontCollectEmphasis() { return QStringLiteral("don't collect:"); }
inline QString dontCollectList() {
    // One string with line breaks inside, so a translation has to carry the bullets and breaks
    // itself.
    return QCoreApplication::translate("Onboarding",
                                       "\u2022 Your passwords, saved logins and security key\n"
                                       "\u2022 Your e-mail addresses and card numbers\n"
                                       "\u2022 The sites you visit");
}
inline QString collectLead() { return QStringLiteral("What we "); }
inline QString collectEmphasis() { return QStringLiteral("collect"); }
// Follows the emphasised word without a space: the three pieces read "What we collect, if you give
// the OK:".
inline QString collectTail() { return QStringLiteral(", if you give the OK:"); }
inline QString collectList() {
    return QCoreApplication::translate("Onboarding",
                                       "\u2022 Which screens and buttons you use, without what you type\n"
                                       "\u2022 Your system version, screen size, language and browsers\n"
                                       "\u2022 Crash reports");
}
inline QString consentAgree() { return QCoreApplication::translate("Onboarding", "Share Usage Data"); }
inline QString consentRefuse() { return QStringLiteral("I Don't Want to Share Anything"); }

}  // namespace app::onboarding_texts
