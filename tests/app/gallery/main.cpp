#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>

#include "tests/app/gallery/gallery.h"

// Usage: app_gallery OUTPUT_FOLDER. Draws every registered control and screen state to PNG files
// under the offscreen platform (QT_QPA_PLATFORM=offscreen) or any display.
int main(int argc, char** argv) {
    // Controls that keep settings (the sorting menus) write into a folder of their own, never into
    // the user's settings.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    gallery::addControls();
    gallery::addAuthorizationScreens();
    gallery::addScreens();
    gallery::addExtensionScreens();
    gallery::addSoftwareUpdateAlerts();
    gallery::addLists();
    gallery::addPreferencesScreens();
    gallery::addAntiTrackingScreens();
    gallery::addSecureConnectionScreens();
    gallery::addMainScreens();
    gallery::addOnboardingScreens();
    gallery::addDarkWebScreens();
    gallery::addSurveyAndSocialScreens();
    gallery::addFundingCardScreens();
    gallery::addCardScreens();
    return gallery::run(QString::fromLocal8Bit(argv[1]));
}
