// A second process for the per-user settings tests: answers for one extension origin through the
// application's per-user settings, says so, and then waits to be killed (it never runs an event
// loop, so only what the call itself wrote reaches the disk).
//   <suite> <user> allow|deny|remove <origin>
// prints "answered" once the call has returned.
#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <memory>

#include "app/extension/extension_origin_permissions.h"
#include "app/extension/per_user_settings_adapter.h"
#include "app/services/privacy_user_defaults.h"
#include "platform/defaults/user_defaults.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: %s <suite> <user> allow|deny|remove <origin>\n", argv[0]);
        return 2;
    }
    platform::UserDefaults store(args[1]);
    app::CWPrivacyUserDefaults defaults(store);
    defaults.setCurrentPrivacyUser(args[2]);
    app::ExtensionOriginPermissions permissions(std::make_shared<app::PrivacyUserDefaultsSettings>(defaults));
    if (args[3] == QLatin1String("remove")) {
        permissions.remove(args[4]);
    } else {
        permissions.record(args[4], args[3] == QLatin1String("allow"));
    }
    std::printf("answered\n");
    std::fflush(stdout);
    QThread::sleep(120);
    return 0;
}
