#include "platform/core/deployment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <memory>
#include <mutex>
#include <vector>

#include "common/constants.h"
#include "common/json.h"
#include "platform/core/log.h"

namespace platform {
namespace {

struct DeploymentKey {
    const char* key;
    const char* defaultValue;
};

// Every deployment value with its built-in default. A production value given by the product is
// the default; no other secret is compiled in. Later work adds rows here.
constexpr DeploymentKey kDeploymentTable[] = {
    {"apiHost", "api.quillon.app"},
    // When set (e.g. "http://127.0.0.1:PORT"), the Engine uses it instead of "https://" + apiHost:
    // development runs and tests point at the local stand-in services this way.
    {"apiBaseUrl", ""},
    {"userPoolRegion", "us-east-1"},
    {"userPoolId", ""},
    // The production app client of the hosted user pool.
    {"userPoolClientId", "m2xv8kqt5hzr3wyp9bna7ecg4s"},
    {"userPoolClientSecret", "w7ka3pzy9xn2rb5vte8mhq4jgs6ldu1fyo0kcw3ep7nz2vr9xam"},
    {"userPoolEndpoint", ""},
    // The statistics collector receives uploads at "https://" + statisticsHost + "/event".
    {"statisticsHost", "stats.quillon.app"},
    // When set (e.g. "http://127.0.0.1:PORT/event"), the whole upload URL instead: development runs
    // and tests point at the local stand-in this way.
    {"statisticsEndpoint", ""},
    {"serverListUrl", ""},
    // The card-payment provider: its API host, its live publishable key, and (when set, e.g.
    // "http://127.0.0.1:PORT/payment-provider/v1") the whole API base URL instead of
    // "https://" + paymentHost + "/v1".
    {"paymentHost", "api.stripe.com"},
    {"paymentPublishableKey", "pk_live_Tz8mQw3PxLk5Vr2Nd7Hy4Jb9"},
    {"paymentBaseUrl", ""},
    {"extensionOrigins", ""},
    // The software updater's feed of releases; development runs point it at the stand-in.
    {"updateFeedUrl", "https://quillon.app/installers/linux/update.xml"},
    // The companion extension: its Chrome Web Store identifier (the folder name in a Chrome
    // profile), its Firefox add-on identifier (the add-on file's name) and the two store pages.
    {"extensionChromeStoreId", "kfhbpmgdjnlocaeiepgmhcnkdoljbfai"},
    {"extensionFirefoxAddonId", "extension@quillon.app"},
    {"extensionChromeStorePage", "https://chromewebstore.google.com/detail/kfhbpmgdjnlocaeiepgmhcnkdoljbfai"},
    {"extensionFirefoxStorePage", "https://addons.mozilla.org/firefox/addon/quillon/"},
    // The always-available HTTPS site the reachability probe asks; development runs point it at
    // the stand-in.
    {"reachabilityProbeUrl", "https://www.wikipedia.org/"},
    // The public favicon service that draws the icons of the anti-tracking whitelist (scheme and
    // host; asked at "/s2/favicons?domain=<host>").
    {"faviconServiceUrl", "https://www.google.com"},
    // The social network of the social-media analyzer: its web origin (the sign-in page navigates
    // only to its host) and the application's identifier there.
    {"socialNetworkOrigin", "https://www.facebook.com"},
    {"socialNetworkAppId", ""},
    // Seconds before the share-usage-data nudge (after onboarding), the add-e-mail nudge (after the
    // first sign-up) and the feedback survey (after the first sign-in) are due; empty: 3 days,
    // 1 day and 6 hours. Development runs shorten them.
    {"shareDataNudgeDelay", ""},
    {"addEmailNudgeDelay", ""},
    {"surveyDelay", ""},
};

const DeploymentKey* findKey(const QString& key) {
    for (const auto& row : kDeploymentTable) {
        if (key == QLatin1String(row.key)) return &row;
    }
    return nullptr;
}

// apiBaseUrl -> QUILLON_API_BASE_URL
QByteArray environmentName(const char* key) {
    QByteArray name = "QUILLON_";
    const QByteArray k(key);
    for (qsizetype i = 0; i < k.size(); ++i) {
        const char c = k[i];
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper && i > 0) {
            const char prev = k[i - 1];
            if ((prev >= 'a' && prev <= 'z') || (prev >= '0' && prev <= '9')) name += '_';
        }
        name += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    return name;
}

// The first deployment file that exists; an explicitly named file is authoritative.
QString locateFile(bool* explicitMissing) {
    *explicitMissing = false;
    if (qEnvironmentVariableIsSet("QUILLON_DEPLOYMENT_FILE")) {
        QString path = qEnvironmentVariable("QUILLON_DEPLOYMENT_FILE");
        if (QFileInfo(path).isFile()) return path;
        *explicitMissing = true;
        return path;
    }
    const QString bundle = QString::fromLatin1(shared::kCorvaneBaseBundleID);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QStringList candidates = {
        QDir(config).filePath(bundle + QStringLiteral("/deployment.json")),
        QStringLiteral("/etc/") + bundle + QStringLiteral("/deployment.json"),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    return {};
}

std::optional<QString> textOf(const nlohmann::json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean() || value.is_number()) return QString::fromStdString(value.dump());
    if (value.is_array()) {
        QStringList parts;
        for (const auto& element : value) {
            if (!element.is_string()) return std::nullopt;
            parts << QString::fromStdString(element.get<std::string>());
        }
        return parts.join(u',');
    }
    return std::nullopt;
}

std::mutex& deploymentMutex() {
    static std::mutex mutex;
    return mutex;
}

// Replaced instances stay alive: shared() hands out references, and reload() happens in tests only.
std::vector<std::unique_ptr<DeploymentSettings>>& instances() {
    static auto* list = new std::vector<std::unique_ptr<DeploymentSettings>>();
    return *list;
}

}  // namespace

class DeploymentSettingsLoader {
public:
    static std::unique_ptr<DeploymentSettings> load() {
        auto settings = std::make_unique<DeploymentSettings>();
        for (const auto& row : kDeploymentTable) settings->values_[QString::fromLatin1(row.key)] = QString::fromUtf8(row.defaultValue);

        bool explicitMissing = false;
        const QString path = locateFile(&explicitMissing);
        if (explicitMissing) {
            log("Deployment file " + path.toStdString() + " named by QUILLON_DEPLOYMENT_FILE does not exist; using built-in defaults");
        } else if (!path.isEmpty()) {
            readFile(path, *settings);
        }

        for (const auto& row : kDeploymentTable) {
            const QByteArray name = environmentName(row.key);
            if (qEnvironmentVariableIsSet(name.constData()))
                settings->values_[QString::fromLatin1(row.key)] = qEnvironmentVariable(name.constData());
        }
        return settings;
    }

private:
    static void readFile(const QString& path, DeploymentSettings& settings) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            log("Deployment file " + path.toStdString() + " cannot be read (" + file.errorString().toStdString() +
                "); using built-in defaults");
            return;
        }
        const QByteArray data = file.readAll();
        auto json = shared::parseJSON(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
        if (!json || !json->is_object()) {
            log("Deployment file " + path.toStdString() + " is not a JSON object; ignoring it and using built-in defaults");
            return;
        }
        for (auto it = json->begin(); it != json->end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (!findKey(key)) {
                log("Deployment file " + path.toStdString() + ": unknown key \"" + it.key() + "\" ignored");
                continue;
            }
            auto text = textOf(it.value());
            if (!text) {
                log("Deployment file " + path.toStdString() + ": the value of \"" + it.key() + "\" is not text; default kept");
                continue;
            }
            settings.values_[key] = *text;
        }
        settings.source_ = path;
    }
};

const DeploymentSettings& DeploymentSettings::shared() {
    std::lock_guard lock(deploymentMutex());
    auto& list = instances();
    if (list.empty()) list.push_back(DeploymentSettingsLoader::load());
    return *list.back();
}

void DeploymentSettings::reload() {
    auto fresh = DeploymentSettingsLoader::load();
    std::lock_guard lock(deploymentMutex());
    instances().push_back(std::move(fresh));
}

QString DeploymentSettings::value(const QString& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) {
        log("Unknown deployment key \"" + key.toStdString() + "\"");
        return {};
    }
    return it->second;
}

QStringList DeploymentSettings::list(const QString& key) const {
    QStringList result;
    for (const QString& part : value(key).split(u',', Qt::SkipEmptyParts)) {
        QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) result << trimmed;
    }
    return result;
}

}  // namespace platform
