#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include "tests/app/gallery/gallery.h"

// Usage: app_gallery OUTPUT_FOLDER. Draws every registered control and screen state to PNG files
// under the offscreen platform (QT_QPA_PLATFORM=offscreen) or any display; with GALLERY_ONLY set to
// a regular expression, only the controls whose names it matches.
int main(int argc, char** argv) {
    // Controls that keep settings (the sorting menus) write into a folder of their own, never into
    // the user's settings.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    // The offscreen platform's own screen (800 x 600) is smaller than the main window: menus and
    // pop-overs would be pushed back inside it, away from where they open on a desktop. One screen
    // of a common desktop size instead.
    QTemporaryDir screenConfig;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        QFile file(screenConfig.filePath(QStringLiteral("screens.json")));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(R"({"screens": [{"name": "gallery", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            file.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.fileName().toLocal8Bit());
        }
    }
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
