#pragma once

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// What the statistics sender reports about the machine: the base parameters of every event and
// the payload of "tracking_start". This base class knows what Qt alone tells: the distribution's
// version, the locale's language and the primary screen; a subclass over the system information
// service adds the device identifier, the model and the browsers. nullopt: the system does not
// say. Called on the sender's thread (normally the main thread).
class StatisticSystemFacts {
public:
    virtual ~StatisticSystemFacts() = default;

    virtual std::optional<QString> systemVersion() const;
    virtual std::optional<QString> deviceID() const { return std::nullopt; }
    virtual std::optional<QString> modelIdentifier() const { return std::nullopt; }
    virtual std::optional<QString> defaultBrowser() const { return std::nullopt; }
    virtual std::optional<QStringList> installedBrowsers() const { return std::nullopt; }
    // The current locale's language code ("de"); nullopt for the C locale.
    virtual std::optional<QString> languageCode() const;
    // The primary screen's size in device-independent pixels; nullopt without a screen (or
    // without a QGuiApplication).
    virtual std::optional<QSizeF> mainScreenSize() const;
};

// The facts of this machine as the system information service reads them (model, device
// identifier, browsers) on top of what Qt tells; the sender's default.
class MachineStatisticFacts final : public StatisticSystemFacts {
public:
    std::optional<QString> systemVersion() const override;
    std::optional<QString> deviceID() const override;
    std::optional<QString> modelIdentifier() const override;
    std::optional<QString> defaultBrowser() const override;
    std::optional<QStringList> installedBrowsers() const override;
};

}  // namespace app
