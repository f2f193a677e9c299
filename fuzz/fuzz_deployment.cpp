// The deployment file reader: the input is the deployment file (named by
// QUILLON_DEPLOYMENT_FILE); loading it and reading every value must never crash, whatever the
// file holds. reload() keeps every earlier instance alive (shared() hands out references), so
// each input leaves one small object behind: fine for runs of minutes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/core/deployment.h"

namespace {

QString deploymentFile;
std::unique_ptr<QTemporaryDir> folder;

// Every key the reader knows (a missing key only logs).
const char* const kKeys[] = {
    "apiHost",          "apiBaseUrl",       "userPoolRegion",     "userPoolId",
    "userPoolClientId", "userPoolClientSecret", "userPoolEndpoint", "statisticsHost",   "statisticsEndpoint",
    "serverListUrl",    "paymentPublishableKey", "extensionOrigins", "updateFeedUrl",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // libFuzzer would take the object each input leaves behind for a leak and check the whole
    // heap after every input (for its first thousand), which takes most of a short run. Its
    // per-input leak check is turned off here, before it reads its flags; a -detect_leaks given
    // on the command line comes later and still wins.
    static char noLeakCheck[] = "-detect_leaks=0";
    static std::vector<char*> arguments;
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + 1, noLeakCheck);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();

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
