// The deployment file reader: the input is the deployment file (named by
// QUILLON_DEPLOYMENT_FILE); loading it and reading every value must never crash, whatever the
// file holds. reload() keeps every earlier instance alive (shared() hands out references), so
// each input leaves one small object behind: fine for runs of minutes, and libFuzzer stops its
// per-input leak check once it sees that memory only accumulates.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/core/deployment.h"

namespace {

QString deploymentFile;
std::unique_ptr<QTemporaryDir> folder;

// Every key the reader knows (a missing key only logs).
const char* const kKeys[] = {
    "apiHost",          "apiBaseUrl",       "userPoolRegion",     "userPoolId",
    "userPoolClientId", "userPoolClientSecret", "userPoolEndpoint", "statisticsEndpoint",
    "serverListUrl",    "paymentPublishableKey", "extensionOrigins", "updateFeedUrl",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid()) std::abort();
    deploymentFile = QDir(folder->path()).filePath(QStringLiteral("deployment.json"));
    qputenv("QUILLON_DEPLOYMENT_FILE", QFile::encodeName(deploymentFile));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        QFile file(deploymentFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        if (file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) std::abort();
    }
    platform::DeploymentSettings::reload();
    const auto& settings = platform::DeploymentSettings::shared();
    for (const char* key : kKeys) {
        (void)settings.value(QString::fromLatin1(key));
        (void)settings.list(QString::fromLatin1(key));
    }
    return 0;
}
