#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include "tests/app/support/scoped_settings.h"

namespace app_testing {

// A home folder of the test's own: $HOME, the XDG folders and the settings store live in it, so
// browsers, profiles and desktop files are whatever the test puts there. The system's data
// folders are three below it, as on a desktop with Snap and Flatpak: "usr-share" (distribution
// packages), "snapd-desktop" (Snap's desktop files) and "flatpak-exports" (Flatpak's).
class BrowserHome {
public:
    BrowserHome() {
        for (int i = 0; i < 4; ++i) saved_[i] = qgetenv(kNames[i]);
        qputenv("HOME", settings_.home().toUtf8());
        const QStringList dataDirs{path("usr-share"), path("snapd-desktop"), path("flatpak-exports")};
        qputenv("XDG_DATA_DIRS", dataDirs.join(u':').toUtf8());
        qputenv("XDG_CONFIG_DIRS", path("etc-xdg").toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    ~BrowserHome() {
        for (int i = 0; i < 4; ++i) {
            if (saved_[i].isNull()) qunsetenv(kNames[i]);
            else qputenv(kNames[i], saved_[i]);
        }
    }
    BrowserHome(const BrowserHome&) = delete;
    BrowserHome& operator=(const BrowserHome&) = delete;

    QString path(const QString& relative) const { return QDir(settings_.home()).filePath(relative); }
    void write(const QString& relative, const QByteArray& contents) const {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
        out.write(contents);
    }
    // A desktop file in one of the data folders that starts exec with the address.
    void install(const QString& desktopId, const QString& dataDir = QStringLiteral("usr-share"),
                 const QString& exec = QStringLiteral("browser")) const {
        write(dataDir + "/applications/" + desktopId, ("[Desktop Entry]\nType=Application\nExec=" + exec + " %u\n").toUtf8());
    }
    void setDefault(const QString& desktopId) const {
        write("config/mimeapps.list", ("[Default Applications]\nx-scheme-handler/http=" + desktopId + "\n").toUtf8());
    }
    platform::UserDefaults& store() { return settings_.store(); }

private:
    static constexpr const char* kNames[4] = {"HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"};
    ScopedSettings settings_;
    QByteArray saved_[4];
};

}  // namespace app_testing
