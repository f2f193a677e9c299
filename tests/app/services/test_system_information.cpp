/*
 * Tests what the services read from the machine and desktop they run on, with temporary folders in
 * place of the system's own. Machine lays out hardware, network and release files and passes their
 * paths to SystemInformation, so the identifiers come from known bytes. The browser lookups are
 * static and take no paths, so Desktop redirects them through the XDG variables and puts the old
 * values back when it goes. Those variables belong to the whole process, which is why the Desktop
 * objects live in separate blocks, one after the other. The last test covers the encoding of
 * mail-draft links.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/services/browser_workspace.h"
#include "app/services/product_info.h"
#include "app/services/system_information.h"
#include "tests/support/temp_dir.h"

using namespace app;

namespace {

// Creates missing parent folders and replaces earlier contents. A failed ASSERT returns from this
// function only: the test is marked as failed, but its caller runs on.
void writeFile(const QString& path, const QByteArray& contents) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// A fixture root holding the files SystemInformation reads.
class Machine {
public:
    // Creates folders only. A file is absent until a test writes it, which is how the missing-file
    // cases arise.
    Machine() {
        QDir().mkpath(path("dmi"));
        QDir().mkpath(path("net"));
    }
    // Pass relative paths: QDir::filePath returns an absolute one unchanged, outside the fixture.
    QString path(const QString& relative) const { return QDir(root_.path()).filePath(relative); }
    // The release files are listed in order of preference. The paths lead into root_, so this
    // Machine must outlive the reads of an object built from them.
    SystemInformation::Sources sources() const {
        SystemInformation::Sources sources;
        sources.dmiFolder = path("dmi");
        sources.machineIdPath = path("machine-id");
        sources.osReleasePaths = {path("os-release"), path("usr-os-release")};
        sources.networkInterfacesFolder = path("net");
        return sources;
    }
    // An interface; physical ones have a "device" entry.
    void addInterface(const QString& name, const QByteArray& address, bool physical) {
        // The newline matches how sysfs presents an address, so the reader has to strip it.
        // Calling again with the same name replaces the address and leaves an existing device
        // entry in place.
        writeFile(path("net/" + name + "/address"), address + "\n");
        if (physical) QDir().mkpath(path("net/" + name + "/device"));
    }

private:
    // Deletes the fixture's files when the Machine is destroyed.
    QTemporaryDir root_;
};

// Gives the parts directly, so the joining and hashing are pinned without files. The tests below
// expect the same digests, so a change in format shows here first.
TEST(SystemInformation, DeviceIdentifierVector) {
    // BLAKE2b-256 of "C02XK1ZZJG5J|a1:b2:c3:d4:e5:f6" (RFC 7693, computed independently).
    EXPECT_EQ(SystemInformation::deviceIdentifier(QStringLiteral("C02XK1ZZJG5J"), QStringLiteral("a1:b2:c3:d4:e5:f6")),
              QStringLiteral("B2508302E860A0EA3FB40D9ACCDA58A33137ADC059BDFEFA2CAACB7EDC3686E0"));
    // An absent address still yields an identifier. MissingPiecesAndRetries arrives at this same
    // digest by way of the files.
    EXPECT_EQ(SystemInformation::deviceIdentifier(QStringLiteral("C02XK1ZZJG5J"), std::nullopt),
              QStringLiteral("CD0D7F77566CEFAE8CAEA48CFD6C92D205574D24B3E7949500DF64B2634CF08F"));
}

// The files spell the same inputs as the vector above, but with newlines and a capitalised
// address, so equal digests show that both are normalised before hashing.
TEST(SystemInformation, IdentifierFromTheMachinesFiles) {
    Machine machine;
    writeFile(machine.path("dmi/product_serial"), "C02XK1ZZJG5J\n");
    writeFile(machine.path("machine-id"), "0123456789abcdef0123456789abcdef\n");
    machine.addInterface("lo", "00:00:00:00:00:00", false);
    // Sorts before enp3s0, so it would be chosen if interfaces without a device were not skipped.
    machine.addInterface("docker0", "02:42:ac:11:00:02", false);  // virtual: no device
    // Added before enp3s0 but sorts after it, so choosing by creation order would give this
    // address.
    machine.addInterface("wlp2s0", "10:20:30:40:50:60", true);
    machine.addInterface("enp3s0", "A1:B2:C3:D4:E5:F6", true);   // first physical by name
    SystemInformation info(machine.sources());
    EXPECT_EQ(info.serialNumber(), QStringLiteral("C02XK1ZZJG5J"));
    EXPECT_EQ(info.macAddressData(), QByteArray::fromHex("a1b2c3d4e5f6"));
    EXPECT_EQ(info.macAddress(), QStringLiteral("a1:b2:c3:d4:e5:f6"));
    // This first call fixes the identifier for the object, so it has to come before the files
    // change.
    const auto id = info.deviceID();
    EXPECT_EQ(id, QStringLiteral("B2508302E860A0EA3FB40D9ACCDA58A33137ADC059BDFEFA2CAACB7EDC3686E0"));

    // Kept for the life of the object, whatever the files say later; the serial is read anew.
    writeFile(machine.path("dmi/product_serial"), "OTHER\n");
    // The device entry is still there, so enp3s0 stays the first physical interface and only its
    // address differs.
    machine.addInterface("enp3s0", "ff:ff:ff:ff:ff:ff", true);
    EXPECT_EQ(info.deviceID(), id);
    EXPECT_EQ(info.macAddress(), QStringLiteral("a1:b2:c3:d4:e5:f6"));
    EXPECT_EQ(info.serialNumber(), QStringLiteral("OTHER"));
    // Another object on the same machine makes the same identifier.
    writeFile(machine.path("dmi/product_serial"), "C02XK1ZZJG5J\n");
    // Restores the address in lower case where the first write used capitals; the identifier must
    // not depend on that.
    machine.addInterface("enp3s0", "a1:b2:c3:d4:e5:f6", true);
    EXPECT_EQ(SystemInformation(machine.sources()).deviceID(), id);
}

// When the serial file gives no value, the machine id takes its place, with its dashes kept and
// only the newline dropped.
TEST(SystemInformation, SerialFallsBackToTheMachineId) {
    Machine machine;
    writeFile(machine.path("dmi/product_serial"), "");  // unreadable for users, or empty
    writeFile(machine.path("machine-id"), "4c4c4544-0042-3510-8052-b4c04f4e3532\n");
    machine.addInterface("eth0", "00:1a:2b:3c:4d:5e", true);
    SystemInformation info(machine.sources());
    EXPECT_EQ(info.serialNumber(), QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e3532"));
    EXPECT_EQ(info.deviceID(), QStringLiteral("01DD269DF15365D75870E52E5F64D0854016138F2F4DDAE914B03B8EB06F6AC9"));
}

// A failed lookup must not be remembered, so the same object succeeds once the missing file or
// interface appears.
TEST(SystemInformation, MissingPiecesAndRetries) {
    Machine machine;
    // Twenty bytes, the length InfiniBand uses. The raw bytes are still returned; only the text
    // form is refused.
    machine.addInterface("ib0", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0f:24:61", true);
    SystemInformation info(machine.sources());
    // No serial and no machine id: no identifier, and nothing kept.
    EXPECT_FALSE(info.serialNumber().has_value());
    EXPECT_FALSE(info.deviceID().has_value());
    // A hardware address of another length than 6 has no text form: "(null)" stands in.
    EXPECT_EQ(info.macAddressData()->size(), 20);
    EXPECT_FALSE(info.macAddress().has_value());
    // Supplies the missing half to the same object. With no text form for the address, the digest
    // is the one for this serial alone.
    writeFile(machine.path("machine-id"), "C02XK1ZZJG5J\n");
    EXPECT_EQ(info.deviceID(), QStringLiteral("CD0D7F77566CEFAE8CAEA48CFD6C92D205574D24B3E7949500DF64B2634CF08F"));

    // No physical interface yet: retried at the next call.
    Machine bare;
    SystemInformation later(bare.sources());
    // If this empty result were kept, the interface added next would go unseen.
    EXPECT_FALSE(later.macAddressData().has_value());
    bare.addInterface("enp0s1", "a1:b2:c3:d4:e5:f6", true);
    EXPECT_EQ(later.macAddress(), QStringLiteral("a1:b2:c3:d4:e5:f6"));
}

TEST(SystemInformation, ModelAndVersion) {
    // Versions are filled up to three parts, so 12 becomes 12.0.0. Parts are read as numbers, so
    // 22.04 becomes 22.4.0. Double quotes, single quotes and none are all accepted.
    struct Case {
        const char* osRelease;
        const char* version;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12.0.0"},
        {"VERSION_ID=10.13\n", "10.13.0"},
        {"VERSION_ID='10.14.6'\n", "10.14.6"},
        {"VERSION_ID=\"22.04\"\n", "22.4.0"},
        {"NAME=\"Debian GNU/Linux\"\nVERSION_CODENAME=trixie\n", "0.0.0"},  // testing has no VERSION_ID
    };
    for (const auto& c : cases) {
        Machine machine;
        writeFile(machine.path("os-release"), c.osRelease);
        // A decoy: 99 would appear if this file were consulted. In the last case the first file
        // exists but lacks VERSION_ID, and even then the result is 0.0.0 and not 99.0.0.
        writeFile(machine.path("usr-os-release"), "VERSION_ID=99\n");  // only read without /etc/os-release
        SystemInformation info(machine.sources());
        EXPECT_EQ(info.systemVersion(), QString::fromLatin1(c.version)) << c.osRelease;
    }
    Machine fallback;
    writeFile(fallback.path("usr-os-release"), "VERSION_ID=\"11\"\n");
    EXPECT_EQ(SystemInformation(fallback.sources()).systemVersion(), QStringLiteral("11.0.0"));

    Machine machine;
    // A new object for each check, so the result does not depend on whether the model is kept
    // between calls.
    EXPECT_FALSE(SystemInformation(machine.sources()).modelIdentifier().has_value());
    writeFile(machine.path("dmi/product_name"), "ThinkPad X1 Carbon Gen 9\n");
    EXPECT_EQ(SystemInformation(machine.sources()).modelIdentifier(), QStringLiteral("ThinkPad X1 Carbon Gen 9"));
}

// An XDG session with its own configuration and data folders.
class Desktop {
public:
    // Saves the old values before replacing them. XDG_CURRENT_DESKTOP is cleared because the name
    // of the desktop running the tests would otherwise add its own list to the lookup.
    Desktop() {
        previousConfigDirs_ = qgetenv("XDG_CONFIG_DIRS");
        previousDataDirs_ = qgetenv("XDG_DATA_DIRS");
        previousDesktop_ = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CONFIG_DIRS", (home_.path() + "/etc-xdg").toUtf8());
        qputenv("XDG_DATA_DIRS", (home_.path() + "/usr-share").toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    // Runs before home_ is destroyed, so the variables stop pointing into its folder while it
    // still exists.
    ~Desktop() {
        restore("XDG_CONFIG_DIRS", previousConfigDirs_);
        restore("XDG_DATA_DIRS", previousDataDirs_);
        restore("XDG_CURRENT_DESKTOP", previousDesktop_);
    }
    QString path(const QString& relative) const { return QDir(home_.path()).filePath(relative); }
    // The entry holds no name or command, so a browser can be recognised only by the file's name.
    void install(const QString& desktopId) {
        writeFile(path("usr-share/applications/" + desktopId), "[Desktop Entry]\nType=Application\n");
    }
    // Two decoys surround the wanted line: an http entry in the wrong section and an https entry
    // in the right one. A reader that ignored section or scheme would take its value from them.
    // The value may hold several ids separated by semicolons, the preferred one first.
    void setDefault(const QString& listPath, const QString& value) {
        writeFile(path(listPath), ("[Added Associations]\nx-scheme-handler/http=other.desktop;\n"
                                   "[Default Applications]\nx-scheme-handler/https=x.desktop\nx-scheme-handler/http=" +
                                   value + "\n")
                                      .toUtf8());
    }

private:
    // qgetenv gives a null array for a variable that was not set. Such a variable is unset again,
    // since putting back an empty value would leave it defined.
    static void restore(const char* name, const QByteArray& value) {
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    testing_support::ScopedXdgHome home_;
    QByteArray previousConfigDirs_, previousDataDirs_, previousDesktop_;
};

// The answers must follow files and variables that change within a block, so keeping the first
// result would break the later checks.
TEST(Browsers, DefaultAndInstalledFromTheDesktopsSettings) {
    {
        Desktop desktop;
        EXPECT_TRUE(CWSystemInformation::installedBrowsers().isEmpty());
        EXPECT_EQ(CWBrowserExtensionWorkspace::defaultBrowserType(), CWBrowserType::other);
        EXPECT_EQ(CWSystemInformation::defaultBrowser(), QStringLiteral("Other"));  // never "Safari" here

        desktop.install("google-chrome.desktop");
        desktop.install("firefox-esr.desktop");
        desktop.setDefault("config/mimeapps.list", "google-chrome.desktop;firefox-esr.desktop;");
        EXPECT_EQ(CWSystemInformation::installedBrowsers(), (QStringList{QStringLiteral("Google Chrome"), QStringLiteral("Firefox")}));
        EXPECT_EQ(CWSystemInformation::defaultBrowser(), QStringLiteral("Google Chrome"));

        // A desktop-specific list comes first; a listed application that is not installed is
        // passed over.
        qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        // The gnome- prefix comes from the second element of the variable, in lower case. The
        // default in mimeapps.list still names another browser, so this result shows that the
        // desktop's list outranks it.
        desktop.setDefault("config/gnome-mimeapps.list", "missing.desktop;firefox-esr.desktop");
        EXPECT_EQ(CWBrowserExtensionWorkspace::defaultBrowserType(), CWBrowserType::firefox);
        EXPECT_EQ(CWSystemInformation::defaultBrowser(), QStringLiteral("Firefox"));
        // Installed last but listed between the other two below, so the list does not follow the
        // order of installation.
        desktop.install("chromium.desktop");
        desktop.setDefault("config/gnome-mimeapps.list", "chromium.desktop");
        EXPECT_EQ(CWSystemInformation::defaultBrowser(), QStringLiteral("Chromium"));
        EXPECT_EQ(CWSystemInformation::installedBrowsers(),
                  (QStringList{QStringLiteral("Google Chrome"), QStringLiteral("Chromium"), QStringLiteral("Firefox")}));
    }
    {
        // Starts with nothing installed, as the first Desktop and its folders are gone.
        Desktop desktop;
        // A profile folder left behind is no installed browser; the default set system-wide.
        QDir().mkpath(desktop.path("config/google-chrome/Default"));
        EXPECT_FALSE(CWBrowserExtensionWorkspace::isGoogleChromeBrowserInstalled());
        desktop.install("google-chrome.desktop");
        EXPECT_TRUE(CWBrowserExtensionWorkspace::isGoogleChromeBrowserInstalled());
        desktop.setDefault("usr-share/applications/mimeapps.list", "google-chrome.desktop");
        EXPECT_EQ(CWBrowserExtensionWorkspace::defaultBrowserType(), CWBrowserType::googleChrome);
        // The list under usr-share still names the other browser, so the check below shows
        // precedence and not replacement. The browser must be installed before that check, or this
        // entry would be passed over.
        desktop.setDefault("etc-xdg/mimeapps.list", "firefox-esr.desktop");  // the config folders come first
        desktop.install("firefox-esr.desktop");
        EXPECT_EQ(CWBrowserExtensionWorkspace::defaultBrowserType(), CWBrowserType::firefox);
    }
    // Needs no Desktop, as a name depends on the enum value alone.
    EXPECT_EQ(CWBrowserExtensionWorkspace::browserTypeToName(CWBrowserType::firefox), QStringLiteral("Firefox"));
    EXPECT_EQ(CWBrowserExtensionWorkspace::browserTypeToName(CWBrowserType::safari), QStringLiteral("Safari"));
    EXPECT_EQ(CWBrowserExtensionWorkspace::browserTypeToName(CWBrowserType::chromium), QStringLiteral("Chromium"));
    EXPECT_EQ(CWBrowserExtensionWorkspace::browserTypeToName(CWBrowserType::other), QStringLiteral("Other"));
}

// Text must not be able to add fields of its own: the & and = in the second body become %26 and
// %3D and stay part of it. Other characters are encoded per UTF-8 byte, so ü becomes %C3%BC.
TEST(ProductSupport, MailDraftFieldsAreEncodedWhole) {
    struct Case {
        const char* subject;
        // std::nullopt leaves the BODY field out, while a body that is present is written even if
        // that gives a bare BODY=.
        std::optional<const char*> body;
        const char* url;
    } cases[] = {
        {"Help needed", std::nullopt, "mailto:support@example.com?SUBJECT=Help%20needed"},
        {"A&B=C?", "line 1\nline 2 & cc=x@y.z",
         "mailto:support@example.com?SUBJECT=A%26B%3DC%3F&BODY=line%201%0Aline%202%20%26%20cc%3Dx%40y.z"},
        {"Grüße 100%", "", "mailto:support@example.com?SUBJECT=Gr%C3%BC%C3%9Fe%20100%25&BODY="},
    };
    for (const auto& c : cases) {
        const QUrl url = CWProductSupport::supportEmailUrl(
            QStringLiteral("support@example.com"), QString::fromUtf8(c.subject),
            c.body ? std::optional<QString>(QString::fromUtf8(*c.body)) : std::nullopt);
        EXPECT_TRUE(url.isValid()) << c.subject;
        // Compares the encoded form, because QUrl's default text form decodes escapes such as %20
        // and could hide a missing one.
        EXPECT_EQ(url.toEncoded(), QByteArray(c.url)) << c.subject;
    }
    // The address keeps its + as it is, unlike the reserved characters in the fields.
    EXPECT_EQ(CWProductSupport::supportEmailUrl(QStringLiteral("help+app@example.com"), QStringLiteral("x"), std::nullopt)
                  .toEncoded(),
              QByteArray("mailto:help+app@example.com?SUBJECT=x"));
}

}  // namespace
