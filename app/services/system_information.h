#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace app {

// Facts about the computer the application runs on, read from these files (fixture folders in
// tests). Every lookup that fails answers nullopt; failed lookups are retried at the next call,
// successful ones are kept for the life of the object. Safe on any thread.
class SystemInformation {
public:
    struct Sources {
        QString dmiFolder = QStringLiteral("/sys/class/dmi/id");  // product_name, product_serial
        QString machineIdPath = QStringLiteral("/etc/machine-id");
        QStringList osReleasePaths = {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")};
        QString networkInterfacesFolder = QStringLiteral("/sys/class/net");
    };

    SystemInformation();
    explicit SystemInformation(Sources sources) : sources_(std::move(sources)) {}

    // The hardware model (DMI product name).
    std::optional<QString> modelIdentifier() const;
    // The distribution's version as "major.minor.patch" from VERSION_ID of os-release, each
    // missing component 0 ("12" gives "12.0.0"); read once.
    QString systemVersion();
    // The DMI product serial when readable, else the machine id. Not kept: read at each call.
    std::optional<QString> serialNumber() const;
    // The hardware address of the primary interface: the first, by name, of the interfaces that
    // sit on a device (physical, not loopback or virtual) and have an address.
    std::optional<QByteArray> macAddressData();
    // macAddressData as six lower-case hex pairs joined by ":"; nullopt for another length.
    std::optional<QString> macAddress();
    // 64 upper-case hex digits of the unkeyed 32-byte BLAKE2b hash of the UTF-8 text
    // serial "|" MAC (the MAC as macAddress() writes it, or "(null)" when there is none);
    // nullopt without a serial number.
    std::optional<QString> deviceID();

    // The identifier for the given serial and MAC text (nullopt: no MAC), as deviceID() makes it.
    static std::optional<QString> deviceIdentifier(const QString& serialNumber, const std::optional<QString>& macAddress);

private:
    const Sources sources_;
    std::mutex mutex_;  // guards the caches; held only while reading files
    std::optional<QString> systemVersion_;
    std::optional<QByteArray> macAddressData_;
    std::optional<QString> macAddress_;
    std::optional<QString> deviceID_;
};

// The process-wide facts (SystemInformation over the real files) and the installed and default
// browsers. Safe on any thread.
class CWSystemInformation {
public:
    static std::optional<QString> modelIdentifier();
    static QString systemVersion();
    static std::optional<QString> serialNumber();
    static std::optional<QByteArray> macAddressData();
    static std::optional<QString> macAddress();
    static std::optional<QString> deviceID();
    // The names of the browsers installed, in the order "Google Chrome", "Chromium", "Firefox".
    // Safari never runs on Linux, so it is never listed.
    static QStringList installedBrowsers();
    // The name of the default browser's type (CWBrowserExtensionWorkspace::browserTypeToName).
    static QString defaultBrowser();

    static SystemInformation& shared();
};

}  // namespace app
