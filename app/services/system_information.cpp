/*
 * Gathers facts about the computer from system files, and derives from them one identifier for the
 * device. SystemInformation holds the lookups and their caches; CWSystemInformation forwards to
 * one process-wide instance and adds the browser names. The lookups build on each other:
 * deviceID() hashes serialNumber() together with macAddress(), which formats the bytes found by
 * macAddressData(). Each cached value is filled at its first successful lookup and is read and
 * written under the one mutex.
 */
#include "app/services/system_information.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <algorithm>

#include "app/services/browser_workspace.h"
#include "common/sodium_init.h"
#include "platform/core/log.h"

namespace app {
namespace {

// The file's first line, trimmed; nullopt when it cannot be read or holds nothing.
std::optional<QString> readValue(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // The read stops after 4096 bytes even when no line end has come. A line of blanks trims to
    // nothing and counts as no value, which lets serialNumber() go on to its second source.
    const QString value = QString::fromUtf8(file.readLine(4096)).trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

// The value of a KEY=value line of an os-release file, without its quotes.
std::optional<QString> osReleaseValue(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Matching the "=" along with the key keeps longer names out: VERSION_ID does not match a
        // line starting "VERSION_ID_X=".
        if (!line.startsWith(key + u'=')) continue;
        QString value = line.mid(key.size() + 1);
        // Quotes go only as a matching pair: "12" in quotes has size 4, and mid(1, 2) leaves 12.
        // The size check keeps a lone quote from being taken as its own partner.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

// The leading decimal digits of a version component as a number; 0 when there are none.
int leadingNumber(const QString& text) {
    int value = 0;
    for (QChar c : text) {
        // The limit is tested before multiplying, so value is at most 100000000 there and grows to
        // at most 1000000009, which fits an int. "10-rc" gives 10.
        if (c < u'0' || c > u'9' || value > 100000000) break;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// "aa:bb:cc" -> bytes; nullopt for anything else.
std::optional<QByteArray> parseHardwareAddress(const QString& text) {
    const QStringList pairs = text.split(u':');
    QByteArray bytes;
    for (const QString& pair : pairs) {
        bool ok = false;
        const uint value = pair.toUInt(&ok, 16);
        // The conversion alone would also take "a" or "00a", so the length is checked too. Two
        // digits give at most 255, one byte. Empty text splits into one empty piece and is refused
        // here.
        if (pair.size() != 2 || !ok) return std::nullopt;
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

}  // namespace

std::optional<QString> SystemInformation::modelIdentifier() const {
    return readValue(QDir(sources_.dmiFolder).filePath(QStringLiteral("product_name")));
}

QString SystemInformation::systemVersion() {
    // Held through the file reads, so threads arriving together at the first call read the files
    // once.
    std::lock_guard lock(mutex_);
    if (systemVersion_) return *systemVersion_;
    std::optional<QString> version;
    for (const QString& path : sources_.osReleasePaths) {
        if (!QFileInfo::exists(path)) continue;
        version = osReleaseValue(path, QStringLiteral("VERSION_ID"));
        break;  // the first os-release that exists is the system's, with or without a version
    }
    // Without a version the split gives one empty part, and the result is "0.0.0". "22.04" gives
    // "22.4.0": the components are numbers, so leading zeros go.
    const QStringList parts = version.value_or(QString()).split(u'.');
    int numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3 && i < parts.size(); ++i) numbers[i] = leadingNumber(parts[i]);
    systemVersion_ = QStringLiteral("%1.%2.%3").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]);
    return *systemVersion_;
}

std::optional<QString> SystemInformation::serialNumber() const {
    // The kernel usually lets only root read this file, so an ordinary process mostly gets the
    // machine id. deviceID() hashes the answer, so changing the order of the sources changes
    // identifiers.
    if (auto serial = readValue(QDir(sources_.dmiFolder).filePath(QStringLiteral("product_serial")))) return serial;
    return readValue(sources_.machineIdPath);
}

std::optional<QByteArray> SystemInformation::macAddressData() {
    std::lock_guard lock(mutex_);
    if (macAddressData_) return macAddressData_;
    QDir folder(sources_.networkInterfacesFolder);
    QStringList names = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // Sorting by plain character codes makes the choice independent of the folder's listing order
    // and the locale; "eth10" comes before "eth2".
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const QDir interface(folder.filePath(name));
        if (!QFileInfo::exists(interface.filePath(QStringLiteral("device")))) continue;  // virtual or loopback
        const auto text = readValue(interface.filePath(QStringLiteral("address")));
        if (!text) continue;
        // An address that does not parse is passed over, and the next interface gets its turn.
        if (auto bytes = parseHardwareAddress(*text)) {
            macAddressData_ = std::move(bytes);
            return macAddressData_;
        }
    }
    platform::log("macAddressData: no network interface with a hardware address in " +
                  sources_.networkInterfacesFolder.toStdString());
    return std::nullopt;
}

std::optional<QString> SystemInformation::macAddress() {
    {
        // The lock must end with this block: macAddressData() takes the same non-recursive mutex,
        // and calling it with the lock held would deadlock.
        std::lock_guard lock(mutex_);
        if (macAddress_) return macAddress_;
    }
    const auto data = macAddressData();
    // Some interfaces have longer addresses, such as the 20 bytes of InfiniBand. macAddressData()
    // still returns those, but here they count as no MAC.
    if (!data || data->size() != 6) return std::nullopt;
    const QString text = QString::fromLatin1(data->toHex(':'));
    std::lock_guard lock(mutex_);
    macAddress_ = text;
    return macAddress_;
}

std::optional<QString> SystemInformation::deviceID() {
    {
        std::lock_guard lock(mutex_);
        if (deviceID_) return deviceID_;
    }
    const auto serial = serialNumber();
    if (!serial) return std::nullopt;
    auto identifier = deviceIdentifier(*serial, macAddress());
    if (!identifier) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Two threads can both get here, as the hashing runs unlocked. The first result stays, and
    // both callers return it.
    if (!deviceID_) deviceID_ = std::move(identifier);
    return deviceID_;
}

std::optional<QString> SystemInformation::deviceIdentifier(const QString& serialNumber,
                                                           const std::optional<QString>& macAddress) {
    shared::ensureSodium();
    // The hashed text looks like "S1|aa:bb:cc:dd:ee:ff", or "S1|(null)" without a MAC. The
    // separator, the letter case and the placeholder are all part of the identifier; changing one
    // changes it for the devices concerned.
    const QByteArray input = (serialNumber + u'|' + macAddress.value_or(QStringLiteral("(null)"))).toUtf8();
    unsigned char hash[32];
    if (crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(input.constData()),
                           static_cast<unsigned long long>(input.size()), nullptr, 0) != 0)
        return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(hash), sizeof hash).toHex().toUpper());
}

SystemInformation::SystemInformation() : sources_() {}

SystemInformation& CWSystemInformation::shared() {
    // Built at the first call; the language makes that initialization thread-safe.
    static SystemInformation instance;
    return instance;
}

std::optional<QString> CWSystemInformation::modelIdentifier() { return shared().modelIdentifier(); }
QString CWSystemInformation::systemVersion() { return shared().systemVersion(); }
std::optional<QString> CWSystemInformation::serialNumber() { return shared().serialNumber(); }
std::optional<QByteArray> CWSystemInformation::macAddressData() { return shared().macAddressData(); }
std::optional<QString> CWSystemInformation::macAddress() { return shared().macAddress(); }
std::optional<QString> CWSystemInformation::deviceID() { return shared().deviceID(); }

QStringList CWSystemInformation::installedBrowsers() {
    QStringList names;
    for (CWBrowserType type : CWBrowserExtensionWorkspace::installedBrowserTypes())
        names << CWBrowserExtensionWorkspace::browserTypeToName(type);
    return names;
}

QString CWSystemInformation::defaultBrowser() {
    return CWBrowserExtensionWorkspace::browserTypeToName(CWBrowserExtensionWorkspace::defaultBrowserType());
}

}  // namespace app
