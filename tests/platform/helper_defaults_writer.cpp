// A second process for the user-defaults tests.
//   write <suite> <key> <string value> [--hold]
//       sets <key> = value, "<key>/count" = 2^53 + 1 and "<key>/bytes" = 00 01 fe ff, synchronizes,
//       prints "synced"; with --hold it then sleeps (the test kills it).
//   remove <suite> <key>
//       removes <key>, synchronizes, prints "synced".
//   set-and-quit <suite> <key> <string value>
//       sets <key> = value in the process's shared suite and returns from main at once, leaving
//       the write to the suite's flush when the application object goes.
//   read <suite> <key>
//       prints "<kind>:<value>" for the value under key (after a synchronize): "absent",
//       "bool:true", "int:<n>", "double:<repr>", "string:<text>", "data:<hex>", "date:<ISO ms>",
//       "list:<n>", "map:<n>".
#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <cstdio>
#include <cstring>

#include "platform/defaults/user_defaults.h"

namespace {

QByteArray describe(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::UnknownType: return "absent";
    case QMetaType::Bool: return v.toBool() ? "bool:true" : "bool:false";
    case QMetaType::LongLong: return "int:" + QByteArray::number(v.toLongLong());
    case QMetaType::ULongLong: return "uint:" + QByteArray::number(v.toULongLong());
    case QMetaType::Double: return "double:" + QByteArray::number(v.toDouble(), 'g', 17);
    case QMetaType::QString: return "string:" + v.toString().toUtf8();
    case QMetaType::QByteArray: return "data:" + v.toByteArray().toHex();
    case QMetaType::QDateTime: return "date:" + v.toDateTime().toUTC().toString(Qt::ISODateWithMs).toUtf8();
    case QMetaType::QVariantList: return "list:" + QByteArray::number(v.toList().size());
    case QMetaType::QVariantMap: return "map:" + QByteArray::number(v.toMap().size());
    default: return QByteArray("other:") + v.typeName();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args[1] == QLatin1String("write")) {
        platform::UserDefaults defaults(args[2]);
        const QString key = args[3];
        defaults.setValue(key, args[4]);
        defaults.setValue(key + QStringLiteral("/count"), QVariant::fromValue<qint64>((qint64(1) << 53) + 1));
        defaults.setValue(key + QStringLiteral("/bytes"), QByteArray("\x00\x01\xfe\xff", 4));
        if (!defaults.synchronize()) {
            std::printf("error %s\n", defaults.lastError().toUtf8().constData());
            return 1;
        }
        std::printf("synced\n");
        std::fflush(stdout);
        if (args.size() > 5 && args[5] == QLatin1String("--hold")) QThread::sleep(120);
        return 0;
    }
    if (args.size() >= 4 && args[1] == QLatin1String("remove")) {
        platform::UserDefaults defaults(args[2]);
        defaults.remove(args[3]);
        if (!defaults.synchronize()) {
            std::printf("error %s\n", defaults.lastError().toUtf8().constData());
            return 1;
        }
        std::printf("synced\n");
        return 0;
    }
    if (args.size() >= 5 && args[1] == QLatin1String("set-and-quit")) {
        platform::UserDefaults::suite(args[2])->setValue(args[3], args[4]);
        return 0;
    }
    if (args.size() >= 4 && args[1] == QLatin1String("read")) {
        platform::UserDefaults defaults(args[2]);
        defaults.synchronize();
        std::printf("%s\n", describe(defaults.value(args[3])).constData());
        std::fflush(stdout);
        return 0;
    }
    std::fprintf(stderr, "usage: %s write <suite> <key> <value> [--hold] | remove <suite> <key> | set-and-quit <suite> <key> <value> | read <suite> <key>\n", argv[0]);
    return 2;
}
