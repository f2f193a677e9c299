// corvane-standins: the local stand-in services on loopback (test infrastructure, not product).
//
//   corvane-standins --data DIR [--port N] [--key value ...]
//
// Listens on 127.0.0.1 (port 0 or none: a free port) and prints exactly one line on standard
// output, "listening on http://127.0.0.1:PORT"; anything written to standard output after it
// goes to standard error, so a parent may stop reading the pipe. State lives in
// DIR/standins.sqlite. SIGTERM or SIGINT stops it cleanly with exit code 0.
// Services register themselves (QUILLON_REGISTER_STANDIN in standins/service.h); options this
// program does not know are handed to them in StandinContext::options.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <optional>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sqlite/sqlite.h"
#include "standins/outbox.h"
#include "standins/service.h"

namespace {

// 2 is for a bad command line, 1 for a start that fails after the arguments were accepted.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

const char kUsage[] =
    "usage: corvane-standins --data DIR [--port N] [--key value ...]\n"
    "  --data DIR   folder for the stand-in's state (created with mode 0700 when missing)\n"
    "  --port N     port on 127.0.0.1 (0 or none: a free port)\n"
    "  --test-token TOKEN:USER[,TOKEN:USER...]\n"
    "               bearer tokens the API accepts, each for the given user\n"
    "  --statistics-fail STATUS:COUNT[:RETRY_AFTER]\n"
    "               answer the next COUNT statistics uploads with STATUS\n"
    "  --pool-id ID, --client-id ID, --client-secret SECRET\n"
    "               the user pool and its app client (default: the deployment values\n"
    "               userPoolId, userPoolClientId, userPoolClientSecret; where those are empty,\n"
    "               the test values us-east-1_StandIn, standin-client, standin-client-secret)\n"
    "  --print-mail print each mail the services send with its code (recipient, subject, code)\n"
    "  --secrets-change-log\n"
    "               answer secrets fetches with every change since the revision asked from,\n"
    "               one entry per write, rather than the newest version of each changed item\n"
    "  --token-lifetime SECONDS\n"
    "               lifetime of the pool's access and identity tokens (default 3600)\n"
    "  --payment-key KEY\n"
    "               the publishable key the payment provider's routes (/payment-provider/v1)\n"
    "               accept (default: the deployment value paymentPublishableKey)\n"
    "  --social-app-id ID\n"
    "               the app identifier the social network's sign-in dialog (/v3.0/dialog/oauth)\n"
    "               accepts (default: the deployment value socialNetworkAppId, else\n"
    "               standin-social-app)\n"
    "  --update-version VERSION, --update-page URL\n"
    "               the release the update feed (/installers/linux/update.xml) lists\n"
    "               (default: this build's version and the maker's download page)\n"
    "  --server-list FILE\n"
    "               the VPN server list POST /serverlist/v2/ answers (default: a built-in list\n"
    "               of made-up servers, three of them IKEv2 servers in the US)\n"
    "  other --key value pairs are passed to the services\n"
    "The data scanner answers from DIR/breaches.json, made-up breaches copied there from the\n"
    "built-in fixture when missing (for example breached@example.com, anyone@leaky.example).\n"
    "The e-mail masking service keeps registered and masked addresses in the database; masked\n"
    "addresses are made up at masked.example.net.\n"
    "The card-masking service keeps cards in the database; a new card gets the transactions that\n"
    "DIR/card_transactions.json (copied from the built-in fixture when missing) lists for its domain,\n"
    "for example shop.example; refused.example is refused when verified.\n";

// What parseCommandLine() makes of the arguments. Port 0 asks the system for a free port, and
// dataDir is never empty in a line that was parsed successfully.
struct CommandLine {
    QString dataDir;
    quint16 port = 0;
    QVariantMap options;  // unknown --key value pairs
    bool printMail = false;
};

// Parses the arguments after the program name; an error message on bad input.
std::optional<CommandLine> parseCommandLine(const QStringList& args, QString* error) {
    CommandLine line;
    bool haveData = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A bare "--" is refused too, as it would leave an empty key.
        if (!arg.startsWith(QLatin1String("--")) || arg.size() == 2) {
            *error = QStringLiteral("unexpected argument \"%1\"").arg(arg);
            return std::nullopt;
        }
        QString key = arg.mid(2);
        QVariant value;
        // Only the first "=" splits, so "--key=a=b" gives the key "key" and the value "a=b".
        if (qsizetype eq = key.indexOf(QLatin1Char('=')); eq >= 0) {
            value = key.mid(eq + 1);
            key = key.left(eq);
        } else if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--"))) {
            // The next argument is consumed as the value. One that itself starts with "--" is not
            // taken here, so such a value has to be written as "--key=--value"; "-1" is taken, as
            // it has a single dash.
            value = args[++i];
        } else {
            value = true;  // a bare flag
        }
        if (key == QLatin1String("data")) {
            // A bare flag holds a bool, so the type check catches "--data" without a value, and
            // the second check catches "--data=".
            if (value.typeId() != QMetaType::QString || value.toString().isEmpty()) {
                *error = QStringLiteral("--data needs a folder");
                return std::nullopt;
            }
            line.dataDir = value.toString();
            haveData = true;
        } else if (key == QLatin1String("print-mail") && value.typeId() == QMetaType::Bool) {
            // Reached only for the bare flag. With a value, "print-mail" falls through to the
            // options like any other key.
            line.printMail = true;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            // A bare "--port" leaves ok false, and toUInt() fails on text and on "-1". The number
            // is held in a uint, so 70000 reaches the range check intact instead of wrapping to
            // 4464 in a quint16.
            const uint port = value.typeId() == QMetaType::QString ? value.toString().toUInt(&ok) : 0;
            if (!ok || port > 65535) {
                *error = QStringLiteral("--port needs a number from 0 to 65535");
                return std::nullopt;
            }
            line.port = static_cast<quint16>(port);
        } else {
            // insert() replaces an earlier entry, so when a key is repeated the last value wins.
            line.options.insert(key, value);
        }
    }
    // Checked after the loop because --data may stand anywhere among the arguments.
    if (!haveData) {
        *error = QStringLiteral("--data DIR is required");
        return std::nullopt;
    }
    return line;
}

// Creates the data folder with mode 0700 when missing.
bool ensureDataDir(const QString& path, QString* error) {
    QFileInfo info(path);
    if (info.exists()) {
        if (!info.isDir()) {
            *error = QStringLiteral("%1 exists and is not a folder").arg(path);
            return false;
        }
        // An existing folder is used as it is, with its mode left alone.
        return true;
    }
    const QString parent = info.absolutePath();
    // Missing parents get the default permissions; only the data folder itself is restricted to
    // 0700.
    if (!QDir().mkpath(parent)) {
        *error = QStringLiteral("cannot create %1").arg(parent);
        return false;
    }
    // EEXIST is accepted because another process may have made the folder since the check above.
    // The umask can take bits away from mkdir's mode, so the chmod that follows sets exactly 0700.
    if (::mkdir(QFile::encodeName(info.absoluteFilePath()).constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::chmod(QFile::encodeName(info.absoluteFilePath()).constData(), 0700);
    return true;
}

// Blocks SIGTERM and SIGINT in this thread (and so in every thread made later) and answers a
// descriptor that becomes readable when one arrives.
int blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // The signals have to be blocked for signalfd to receive them; otherwise their default action
    // would end the process before the descriptor was read.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    // Non-blocking, so that the loop in main() that drains the descriptor ends when nothing is
    // left instead of hanging the event loop.
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

// Start-up goes from signals to arguments, data folder, database, outbox, routes and finally the
// listening socket, and each step needs the ones before it. Locals are destroyed in reverse order,
// so the server goes first and the database outlives the outbox, context and services that use it.
// Keep that order when adding objects here.
int main(int argc, char** argv) {
    // Before anything can start a thread, so no thread takes the default action.
    const int signalFd = blockStopSignals();
    // Writing to a connection or pipe whose reader has gone then fails with EPIPE instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-standins"));

    QString error;
    auto line = parseCommandLine(app.arguments().mid(1), &error);
    if (!line) {
        std::fprintf(stderr, "corvane-standins: %s\n%s", qPrintable(error), kUsage);
        return kExitUsage;
    }
    // Tested only after the arguments, so bad usage exits with 2 even when the descriptor could
    // not be made.
    if (signalFd < 0) {
        std::fprintf(stderr, "corvane-standins: cannot watch SIGTERM and SIGINT: %s\n", std::strerror(errno));
        return kExitFailure;
    }
    if (!ensureDataDir(line->dataDir, &error)) {
        std::fprintf(stderr, "corvane-standins: %s\n", qPrintable(error));
        return kExitFailure;
    }
    // Made absolute, so the paths built from it no longer depend on the working directory.
    const QString dataDir = QFileInfo(line->dataDir).absoluteFilePath();
    const QString databasePath = QDir(dataDir).filePath(QStringLiteral("standins.sqlite"));
    auto database = platform::sqlite::Database::open(QFile::encodeName(databasePath).toStdString());
    if (!database) {
        std::fprintf(stderr, "corvane-standins: cannot open %s: %s\n", qPrintable(databasePath),
                     database.error().message.c_str());
        return kExitFailure;
    }
    // The outbox keeps a reference to the database rather than owning it, so the database has to
    // stay open for as long as the outbox is used.
    auto outbox = standins::Outbox::open(**database);
    if (!outbox) {
        std::fprintf(stderr, "corvane-standins: cannot prepare the outbox: %s\n", outbox.error().message.c_str());
        return kExitFailure;
    }

    (*outbox)->setPrintsCodes(line->printMail);
    standins::StandinContext context(dataDir, **database, **outbox, line->options);
    std::vector<std::unique_ptr<standins::StandinService>> services;
    QHttpServer server;  // declared after the services and context its routes refer to
    for (const auto& registration : standins::registeredStandins()) {
        services.push_back(registration.factory());
        // The base URL is not set yet at this point, since the port is unknown until listen()
        // returns. A service that needs it has to read context.baseUrl while handling a request,
        // not copy it here.
        services.back()->registerRoutes(server, context);
    }
    // Answers requests that match no route with a 404 in JSON that names the path, so a caller can
    // see which address was wrong.
    server.setMissingHandler([](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        const QJsonObject body{
            {QStringLiteral("error"), QStringLiteral("not found")},
            {QStringLiteral("path"), request.url().path()},
        };
        responder.write(QJsonDocument(body).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}},
                        QHttpServerResponder::StatusCode::NotFound);
    });

    // listen() comes after all routes are in place, so no request can meet a half-filled table. It
    // returns the port really bound, or 0 on failure: with --port 0 the result might be 40123, and
    // that number goes into the base URL and the printed line.
    const quint16 port = server.listen(QHostAddress::LocalHost, line->port);
    if (port == 0) {
        std::fprintf(stderr, "corvane-standins: cannot listen on 127.0.0.1:%u\n", unsigned(line->port));
        return kExitFailure;
    }
    context.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));

    // Printed only once the socket listens, so a parent that has read the line can connect at
    // once; connections wait in the queue until the event loop runs.
    std::printf("listening on http://127.0.0.1:%u\n", unsigned(port));
    // Output to a pipe is buffered, so without this flush the line would stay in memory and, after
    // the dup2 below, come out on standard error.
    std::fflush(stdout);
    // Later output would otherwise go to a pipe the parent may no longer read.
    ::dup2(STDERR_FILENO, STDOUT_FILENO);

    // Turns the signal into an ordinary event-loop event, so the handler may use Qt and stdio
    // freely, which a real signal handler may not.
    QSocketNotifier stopNotifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [signalFd] {
        signalfd_siginfo info;
        // Reads until the descriptor is empty, so a SIGTERM and a SIGINT that arrive together are
        // both logged and consumed in one call.
        while (::read(signalFd, &info, sizeof info) == sizeof info) {
            std::fprintf(stderr, "corvane-standins: stopping on signal %u\n", info.ssi_signo);
        }
        // quit() makes exec() return 0, which becomes the exit code of a clean stop.
        QCoreApplication::quit();
    });

    const int code = app.exec();
    ::close(signalFd);
    return code;
}
