#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The layers inside the platform library, lowest first: core (logging, paths, results, observable
// values) <- dispatch (queues) <- the folders built on queues (defaults, notifications, http,
// objectdb, ...) <- qt (the bridge to Qt's object model). Nothing in platform reaches up into the
// libraries built on it.
namespace {

// The source tree this test program was built from, as recorded in the build folder's cache.
QString sourceDirectory() {
    QDir dir(QCoreApplication::applicationDirPath());
    do {
        QFile cache(dir.filePath(QStringLiteral("CMakeCache.txt")));
        if (cache.open(QIODevice::ReadOnly)) {
            const auto match = QRegularExpression(QStringLiteral("^Quillon_SOURCE_DIR:STATIC=(.*)$"),
                                                  QRegularExpression::MultilineOption)
                                   .match(QString::fromUtf8(cache.readAll()));
            if (match.hasMatch()) return match.captured(1).trimmed();
        }
    } while (dir.cdUp());
    return QString();
}

struct Include {
    QString file;  // relative to the source tree
    QString target;
};

std::vector<Include> quotedIncludesUnder(const QString& root, const QString& folder) {
    static const QRegularExpression kInclude(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""), QRegularExpression::MultilineOption);
    std::vector<Include> out;
    QDirIterator it(QDir(root).filePath(folder), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        auto matches = kInclude.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext()) out.push_back({QDir(root).relativeFilePath(path), matches.next().captured(1)});
    }
    return out;
}

// C++ source without its comments, so that a comment naming a call is not taken for the call.
// A small scanner that knows the literals a comment marker may stand in: "..." and '...' with
// their escapes, raw strings R"d(...)d" (with any encoding prefix), and the digit separators of
// numbers (1'000), which open no character literal. Each comment becomes one space; the line
// breaks inside a block comment are kept. With emptyLiterals, what a string or character literal
// holds goes too (a log message naming a call is no call), except the path of an #include.
QString withoutComments(const QString& text, bool emptyLiterals = false) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    // The identifier or number that ends just before i (letters, digits, '_', '.' and ').
    auto wordBefore = [&](qsizetype i) {
        qsizetype start = i;
        while (start > 0 && (text[start - 1].isLetterOrNumber() || QStringLiteral("_.'").contains(text[start - 1]))) --start;
        return text.mid(start, i - start);
    };
    static const QStringList kRawPrefixes = {"R", "u8R", "uR", "UR", "LR"};
    static const QRegularExpression kIncludeLine(QStringLiteral("^\\s*#\\s*include\\b"));
    // Whether the literal about to be written is kept whole: when literals are kept, or it is the
    // path on an #include line.
    const auto keepsLiteral = [&] {
        return !emptyLiterals || kIncludeLine.match(out.mid(out.lastIndexOf(u'\n') + 1)).hasMatch();
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        const QChar next = i + 1 < n ? text[i + 1] : QChar();
        if (c == u'/' && next == u'/') {
            while (i < n && text[i] != u'\n') ++i;
            out += u' ';
        } else if (c == u'/' && next == u'*') {
            i += 2;
            while (i < n && !(text[i] == u'*' && i + 1 < n && text[i + 1] == u'/')) {
                if (text[i] == u'\n') out += u'\n';
                ++i;
            }
            i = std::min(n, i + 2);
            out += u' ';
        } else if (c == u'"' && kRawPrefixes.contains(wordBefore(i))) {
            // R"delimiter( ... )delimiter"
            const qsizetype open = text.indexOf(u'(', i);
            const qsizetype end = open < 0 ? -1 : text.indexOf(u')' + text.mid(i + 1, open - i - 1) + u'"', open);
            const qsizetype stop = end < 0 ? n : end + (open - i) + 1;
            out += keepsLiteral() ? text.mid(i, stop - i) : QStringLiteral("\"\"");
            i = stop;
        } else if (c == u'"' || (c == u'\'' && !(wordBefore(i).size() > 0 && wordBefore(i).front().isDigit()))) {
            // A string or character literal, up to its unescaped closing quote (or the line's end).
            const qsizetype start = i++;
            while (i < n && text[i] != c && text[i] != u'\n') i += text[i] == u'\\' ? 2 : 1;
            i = std::min(n, i + 1);
            out += keepsLiteral() ? text.mid(start, i - start) : QString(2, c);
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// What the rules below read as code: the source without its comments and without what its
// literals hold.
QString codeText(const QString& source) { return withoutComments(source, true); }

// The code of a source file.
QString codeOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return codeText(QString::fromUtf8(file.readAll()));
}

}  // namespace

// The rules below read code without comments; a literal that holds a comment marker neither
// starts a comment nor hides the code after it.
TEST(Layering, CommentStripperKeepsLiteralsAndTheCodeAfterThem) {
    const struct {
        const char* source;
        const char* code;
    } cases[] = {
        {"a(); // b();", "a();  "},
        {"a(); /* b(); */ c();", "a();   c();"},
        {"/* a\n b */ c();", "\n  c();"},
        {"u = \"https://host/\"; post();", "u = \"https://host/\"; post();"},
        {"s = \"a \\\" // b\"; c(); // d", "s = \"a \\\" // b\"; c();  "},
        {"s = \"/* a\"; b(); /* c */", "s = \"/* a\"; b();  "},
        {"c = '\"'; d(); // e", "c = '\"'; d();  "},
        {"c = '\\''; d(); // e", "c = '\\''; d();  "},
        {"c = L'/' + u8'/'; d(); // e", "c = L'/' + u8'/'; d();  "},
        {"n = 1'000'000; d(); // e", "n = 1'000'000; d();  "},
        {"r = R\"(a \" // b)\"; c(); // d", "r = R\"(a \" // b)\"; c();  "},
        {"r = u8R\"x(a )\" // b)x\"; c(); // d", "r = u8R\"x(a )\" // b)x\"; c();  "},
        {"s = \"a\"\n// \"b\nc();", "s = \"a\"\n \nc();"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(withoutComments(QString::fromUtf8(item.source)).toStdString(), item.code) << item.source;
    }
}

// Nor is what a literal holds read as code (a log message may name any call), except the path of
// an #include, which the rules read.
TEST(Layering, WhatALiteralHoldsIsNoCode) {
    const struct {
        const char* source;
        const char* code;
    } cases[] = {
        {"log(\"the manager's addObserver() ran twice\"); f();", "log(\"\"); f();"},
        {"log(QStringLiteral(\"DispatchQueue::main()->async\")); // g", "log(QStringLiteral(\"\"));  "},
        {"s = \"a \\\" b(\"; c = '('; d();", "s = \"\"; c = ''; d();"},
        {"r = u8R\"x(addObserver( \" )x\"; c();", "r = u8R\"\"; c();"},
        {"#include \"platform/notifications/center.h\"\nx = \"y\";", "#include \"platform/notifications/center.h\"\nx = \"\";"},
        {"n = 1'000; m = \"2\";", "n = 1'000; m = \"\";"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(codeText(QString::fromUtf8(item.source)).toStdString(), item.code) << item.source;
    }
}

TEST(Layering, PlatformFoldersIncludeOnlyTheLayersBelowThem) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty()) << "no CMakeCache.txt above " << QCoreApplication::applicationDirPath().toStdString();
    struct Rule {
        const char* folder;
        std::function<bool(const QString&)> allowed;
    };
    auto onlyUnder = [](QStringList prefixes) {
        return [prefixes](const QString& target) {
            if (!target.startsWith(QLatin1String("platform/"))) return !target.contains(u'/') || target.startsWith("common/");
            for (const QString& prefix : prefixes) {
                if (target.startsWith(prefix)) return true;
            }
            return false;
        };
    };
    const Rule rules[] = {
        {"platform/core", onlyUnder({"platform/core/"})},
        {"platform/dispatch", onlyUnder({"platform/core/", "platform/dispatch/"})},
        {"platform", [](const QString& target) {
             // Only the bridge includes the bridge; nothing includes what is built on platform.
             for (const char* above : {"engine/", "ovrel/", "app/", "agent/", "standins/"}) {
                 if (target.startsWith(QLatin1String(above))) return false;
             }
             return true;
         }},
    };
    int files = 0;
    for (const Rule& rule : rules) {
        for (const Include& include : quotedIncludesUnder(root, rule.folder)) {
            ++files;
            bool ok = rule.allowed(include.target);
            if (include.target.startsWith("platform/qt/") && !include.file.startsWith("platform/qt/")) ok = false;
            EXPECT_TRUE(ok) << include.file.toStdString() << " includes " << include.target.toStdString();
        }
    }
    EXPECT_GT(files, 0);
}

namespace {

// The Qt Widgets headers installed with Qt (<QWidget>, <QLabel>, ...), by name.
QStringList widgetHeaders() {
    QStringList names;
    QDirIterator it(QLibraryInfo::path(QLibraryInfo::HeadersPath) + QStringLiteral("/QtWidgets"), QDir::Files);
    while (it.hasNext()) names << QFileInfo(it.next()).fileName();
    return names;
}

QStringList angledIncludesOf(const QString& path) {
    static const QRegularExpression kInclude(QStringLiteral("^\\s*#\\s*include\\s*<([^>]+)>"), QRegularExpression::MultilineOption);
    QFile file(path);
    QStringList out;
    if (!file.open(QIODevice::ReadOnly)) return out;
    auto matches = kInclude.globalMatch(QString::fromUtf8(file.readAll()));
    while (matches.hasNext()) out << matches.next().captured(1);
    return out;
}

}  // namespace

// The libraries above platform: the Engine and Ovrel know nothing of each other, of the
// application or of widgets; inside the application the arrows point down, from the shell (the
// composition root) to the features, from the features to the interface layer and the services,
// and from the interface layer to the services, which include nothing else of the application.
TEST(Layering, LibrariesAndApplicationFoldersIncludeOnlyWhatIsBelowThem) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty()) << "no CMakeCache.txt above " << QCoreApplication::applicationDirPath().toStdString();

    const auto folderOf = [](const QString& file) {
        // "app/<folder>/..." -> "<folder>"; a file directly in app/ belongs to the program itself.
        const QStringList parts = file.split(u'/');
        return parts.size() > 2 ? parts[1] : QString();
    };
    const auto allowed = [&](const Include& include) -> bool {
        const QString& target = include.target;
        const QString& file = include.file;
        for (const char* never : {"tests/", "standins/", "agent/"}) {
            if (target.startsWith(QLatin1String(never))) return false;
        }
        if (file.startsWith("engine/")) return !target.startsWith("app/") && !target.startsWith("ovrel/");
        if (file.startsWith("ovrel/")) return !target.startsWith("app/") && !target.startsWith("engine/");
        if (!target.startsWith("app/")) return true;
        const QString from = folderOf(file);
        const QString to = folderOf(target);
        if (from.isEmpty() || from == "shell") return true;
        if (from == "services") return to == "services";
        if (from == "ui") return to == "ui" || to == "services";
        // The per-user databases sit beside the services, below the features that share them.
        if (from == "database") return to == "database" || to == "services";
        // A feature: itself, the interface layer, the services and the per-user databases.
        return to == from || to == "ui" || to == "services" || to == "database";
    };

    int files = 0;
    for (const char* folder : {"engine", "ovrel", "app"}) {
        for (const Include& include : quotedIncludesUnder(root, QString::fromLatin1(folder))) {
            ++files;
            EXPECT_TRUE(allowed(include)) << include.file.toStdString() << " includes " << include.target.toStdString();
        }
    }
    EXPECT_GT(files, 0);

    const QStringList widgets = widgetHeaders();
    ASSERT_FALSE(widgets.isEmpty()) << "no Qt Widgets headers found";
    for (const char* folder : {"engine", "ovrel"}) {
        QDirIterator it(QDir(root).filePath(QString::fromLatin1(folder)), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            for (const QString& header : angledIncludesOf(path)) {
                const QString name = header.section(u'/', -1);
                EXPECT_FALSE(header.startsWith("QtWidgets") || widgets.contains(name))
                    << QDir(root).relativeFilePath(path).toStdString() << " includes <" << header.toStdString() << ">";
            }
        }
    }
}

namespace {

// The application's ways onto the main thread that go around the Qt bridge: a post to the main
// queue by hand (also a group's notification or work sent there), the main queue kept for later
// posts (assigned, or made with braces or parentheses), and a timer or a queued call with the
// application object as its context (which lives until the end, so nothing is dropped with the
// object that asked).
struct MainThreadRule {
    const char* name;
    QRegularExpression pattern;
};

// A qualifier before DispatchQueue: any namespaces (platform::, an alias of it, ::).
#define QUILLON_QUALIFIER "(::)?(\\w+\\s*::\\s*)*"

const MainThreadRule& handPostRule() {
    static const MainThreadRule rule{"posts to the main queue by hand",
                                     QRegularExpression(QStringLiteral("DispatchQueue::main\\(\\)\\s*->\\s*(async|asyncAfter|sync)\\b|"
                                                                       "\\b(notify|async)\\s*\\(\\s*" QUILLON_QUALIFIER
                                                                       "DispatchQueue::main\\(\\)"))};
    return rule;
}

const MainThreadRule& heldMainQueueRule() {
    static const MainThreadRule rule{"holds the main queue",
                                     QRegularExpression(QStringLiteral("\\w\\s*(=\\s*" QUILLON_QUALIFIER "DispatchQueue::main\\(\\)|"
                                                                       "\\{\\s*" QUILLON_QUALIFIER "DispatchQueue::main\\(\\)\\s*\\}|"
                                                                       "\\(\\s*" QUILLON_QUALIFIER "DispatchQueue::main\\(\\)\\s*\\))"))};
    return rule;
}

// The main queue's getter itself kept or passed on (a function pointer, a std::function, a
// reference to the member) instead of called, so that the call happens under another name.
const MainThreadRule& mainQueueGetterRule() {
    static const MainThreadRule rule{"takes the main queue's getter",
                                     QRegularExpression(QStringLiteral("DispatchQueue\\s*::\\s*main\\b(?!\\s*\\()"))};
    return rule;
}

// A function that hands out the main queue (returns it) gives every caller a way onto the main
// thread around the bridge.
const MainThreadRule& handsOutMainQueueRule() {
    static const MainThreadRule rule{"hands out the main queue",
                                     QRegularExpression(QStringLiteral("\\breturn\\s+" QUILLON_QUALIFIER "DispatchQueue::main\\(\\)\\s*;"))};
    return rule;
}

const MainThreadRule& timerOnApplicationRule() {
    static const MainThreadRule rule{
        "runs work with the application object as its context",
        QRegularExpression(QStringLiteral("\\b(singleShot\\s*\\([^,;]*,|invokeMethod\\s*\\()\\s*(Qt::\\w+\\s*,\\s*)?"
                                          "(qApp|(QCoreApplication|QGuiApplication|QApplication)::instance\\(\\))\\s*[,)]"))};
    return rule;
}

// The names a file gives the dispatch queue class: "using Q = platform::DispatchQueue;" and
// "typedef platform::DispatchQueue Q;".
QStringList queueAliasesIn(const QString& code) {
    static const QRegularExpression kAlias(QStringLiteral("\\busing\\s+(\\w+)\\s*=\\s*(typename\\s+)?" QUILLON_QUALIFIER
                                                          "DispatchQueue\\s*;|"
                                                          "\\btypedef\\s+" QUILLON_QUALIFIER "DispatchQueue\\s+(\\w+)\\s*;"));
    QStringList aliases;
    for (auto matches = kAlias.globalMatch(code); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        aliases << (match.hasCaptured(1) ? match.captured(1) : match.captured(7));
    }
    aliases.removeAll(QStringLiteral("DispatchQueue"));
    aliases.removeDuplicates();
    return aliases;
}

// The code with each alias of the dispatch queue class spelled as the class, so that
// "Q::main()->async(...)" reads as what it is, and the main queue's getter called with no spaces,
// so that "DispatchQueue :: main ( )" does too. The aliases of the whole tree count (one made in a
// header serves every file that includes it), and those of the code itself.
QString withQueueAliasesResolved(const QString& code, QStringList aliases) {
    static const QRegularExpression kSpacedMain(QStringLiteral("\\bDispatchQueue\\s*::\\s*main\\s*\\(\\s*\\)"));
    aliases << queueAliasesIn(code);
    QString resolved = code;
    for (const QString& alias : aliases) {
        resolved.replace(QRegularExpression(QStringLiteral("(?<![\\w:])%1\\s*::\\s*").arg(QRegularExpression::escape(alias))),
                         QStringLiteral("DispatchQueue::"));
    }
    return resolved.replace(kSpacedMain, QStringLiteral("DispatchQueue::main()"));
}

// Which of the rules the code breaks, by name.
QStringList mainThreadBreaches(const QString& code, const std::vector<const MainThreadRule*>& rules, const QStringList& aliases) {
    const QString resolved = withQueueAliasesResolved(code, aliases);
    QStringList broken;
    for (const MainThreadRule* rule : rules) {
        if (rule->pattern.match(resolved).hasMatch()) broken << QString::fromLatin1(rule->name);
    }
    return broken;
}

QStringList sourcesUnder(const QString& root, const QString& folder, QDirIterator::IteratorFlags flags) {
    QStringList files;
    QDirIterator it(QDir(root).filePath(folder), {"*.h", "*.cpp"}, QDir::Files, flags);
    while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
    return files;
}

// The aliases of the dispatch queue class made anywhere in the platform library or the application.
const QStringList& treeQueueAliases(const QString& root) {
    static const QStringList aliases = [&] {
        QStringList found;
        for (const char* folder : {"platform", "app"}) {
            for (const QString& file : sourcesUnder(root, QString::fromLatin1(folder), QDirIterator::Subdirectories)) {
                found << queueAliasesIn(codeOf(QDir(root).filePath(file)));
            }
        }
        found.removeDuplicates();
        return found;
    }();
    return aliases;
}

// "file: rule" for each rule a file's code breaks, unless allowed (same form).
QStringList mainThreadOffences(const QString& root, const QString& file, const std::vector<const MainThreadRule*>& rules,
                               const QStringList& allowed) {
    QStringList offences;
    for (const QString& rule : mainThreadBreaches(codeOf(QDir(root).filePath(file)), rules, treeQueueAliases(root))) {
        const QString offence = file + QStringLiteral(": ") + rule;
        if (!allowed.contains(offence)) offences << offence;
    }
    return offences;
}

const std::vector<const MainThreadRule*>& allMainThreadRules() {
    static const std::vector<const MainThreadRule*> rules = {&handPostRule(), &heldMainQueueRule(), &mainQueueGetterRule(),
                                                             &handsOutMainQueueRule(), &timerOnApplicationRule()};
    return rules;
}

}  // namespace

// Each spelling of a way around the bridge is seen, and the main queue handed to an observation
// as the executor of its reports is not taken for one.
TEST(Layering, MainThreadRulesSeeEachSpelling) {
    const struct {
        const char* code;
        const char* broken;  // the rule the code breaks, or nullptr
    } cases[] = {
        {"platform::DispatchQueue::main()->async([] {});", handPostRule().name},
        {"DispatchQueue::main() -> asyncAfter(delay, f);", handPostRule().name},
        {"group->notify(platform::DispatchQueue::main(), [] {});", handPostRule().name},
        {"group->async( ::platform::DispatchQueue::main(), work);", handPostRule().name},
        {"group->notify(platform::DispatchQueue::global(), callbackOn(this, f));", nullptr},
        {"auto queue = platform::DispatchQueue::main();", heldMainQueueRule().name},
        {"DispatchQueuePtr queue{DispatchQueue::main()};", heldMainQueueRule().name},
        {"auto q(DispatchQueue::main());", heldMainQueueRule().name},
        {": queue_(platform::DispatchQueue::main()) {}", heldMainQueueRule().name},
        {"center.addObserver(name, observer, platform::DispatchQueue::main());", nullptr},
        {"platform::DispatchQueuePtr mainQueue() { return platform::DispatchQueue::main(); }", handsOutMainQueueRule().name},
        {"auto queue = [] { return DispatchQueue::main(); };", handsOutMainQueueRule().name},
        {"return DispatchQueue::global();", nullptr},
        {"platform::log(\"DispatchQueue::main()->async(f) is not called here\");", nullptr},
        {"QTimer::singleShot(0, qApp, f);", timerOnApplicationRule().name},
        {"QTimer::singleShot(0, Qt::PreciseTimer, QCoreApplication::instance(), f);", timerOnApplicationRule().name},
        {"QMetaObject::invokeMethod(qApp, f, Qt::QueuedConnection);", timerOnApplicationRule().name},
        {"QMetaObject::invokeMethod(QGuiApplication::instance(), f);", timerOnApplicationRule().name},
        {"QMetaObject::invokeMethod(this, f, Qt::QueuedConnection);", nullptr},
        {"QTimer::singleShot(0, this, [] { qApp->quit(); });", nullptr},
    };
    for (const auto& item : cases) {
        const QStringList broken = mainThreadBreaches(codeText(QString::fromUtf8(item.code)), allMainThreadRules(), {});
        EXPECT_EQ(broken.join(QStringLiteral(", ")).toStdString(), item.broken ? item.broken : "") << item.code;
    }
}

// Ways around the rules that name the main queue under another name: an alias of the queue class
// (made in the same file, or in another file of the tree such as a feature model's header), its
// getter kept as a function pointer or a std::function, and qualifiers other than platform::.
TEST(Layering, MainThreadRulesSeeThroughOtherNames) {
    const struct {
        const char* code;
        QStringList treeAliases;  // aliases made in other files
        const char* broken;
    } cases[] = {
        {"using Q = platform::DispatchQueue; Q::main()->async([] {});", {}, handPostRule().name},
        {"typedef ::platform::DispatchQueue Queue; Queue::main()->asyncAfter(delay, f);", {}, handPostRule().name},
        {"using Q = platform::DispatchQueue; group->notify(Q::main(), f);", {}, handPostRule().name},
        {"using Q = platform::DispatchQueue; auto queue = Q::main();", {}, heldMainQueueRule().name},
        {"Q::main()->async(f);", {"Q"}, handPostRule().name},
        {"auto queue(Q :: main());", {"Q"}, heldMainQueueRule().name},
        {"Q::global()->async(f);", {"Q"}, nullptr},
        {"namespace p = platform; group->async(p::DispatchQueue::main(), f);", {}, handPostRule().name},
        {"namespace p = platform; DispatchQueuePtr q{p::DispatchQueue::main()};", {}, heldMainQueueRule().name},
        {"auto mainQueue = &platform::DispatchQueue::main; mainQueue()->async(f);", {}, mainQueueGetterRule().name},
        {"platform::DispatchQueuePtr (*mainQueue)() = platform::DispatchQueue::main;", {}, mainQueueGetterRule().name},
        {"std::function<platform::DispatchQueuePtr()> queue = DispatchQueue :: main;", {}, mainQueueGetterRule().name},
        {"using Q = platform::DispatchQueue; run(&Q::main);", {}, mainQueueGetterRule().name},
        {"std::string mainName = DispatchQueue::mainName;", {}, nullptr},
        {"DispatchQueue :: main ( )->async(f);", {}, handPostRule().name},
        {"group->notify(platform :: DispatchQueue :: main (), f);", {}, handPostRule().name},
        {"auto queue = platform :: DispatchQueue :: main ( );", {}, heldMainQueueRule().name},
        {"DispatchQueuePtr q() { return ::platform:: DispatchQueue :: main( ); }", {}, handsOutMainQueueRule().name},
    };
    for (const auto& item : cases) {
        const QStringList broken = mainThreadBreaches(QString::fromUtf8(item.code), allMainThreadRules(), item.treeAliases);
        EXPECT_EQ(broken.join(QStringLiteral(", ")).toStdString(), item.broken ? item.broken : "") << item.code;
    }
}

// Screens reach the interface thread through the Qt bridge (callbackOn, runOn, observe), which
// drops the work once the screen is gone; no feature folder posts to the main queue by hand or
// keeps it to post to later. The one file allowed to is not on its way to a QObject: the
// saved-logins index of the extension orders a store's answer after the Engine's report of that
// store, which arrives on the main queue itself.
TEST(Layering, FeatureFoldersReachTheInterfaceThreadThroughTheBridge) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    const QStringList notFeatures = {"shell", "services", "ui"};
    const QStringList allowed = {"app/extension/account_manager_extension_bridge.cpp: posts to the main queue by hand"};
    int folders = 0;
    QStringList offences;
    for (const QFileInfo& folder : QDir(QDir(root).filePath("app")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (notFeatures.contains(folder.fileName())) continue;
        ++folders;
        for (const QString& file : sourcesUnder(root, QDir(root).relativeFilePath(folder.filePath()), QDirIterator::Subdirectories)) {
            offences << mainThreadOffences(root, file, {&handPostRule(), &heldMainQueueRule(), &mainQueueGetterRule(), &handsOutMainQueueRule()},
                                           allowed);
        }
    }
    EXPECT_GT(folders, 0);
    for (const QString& offence : offences) ADD_FAILURE() << offence.toStdString();
}

// Below the screens too (the shell, the services, the interface layer and the program's own
// files), a class that is no QObject reaches the main thread through a context object of its own
// (a member, or one shared with its answers under way when they must run also after it is gone),
// not by hand, and no timer hangs on the application object.
TEST(Layering, BelowTheScreensNothingPostsToTheMainQueueByHand) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    const QStringList allowed = {
        // The REST client's one crossing to the main thread: a completion runs there exactly once,
        // also from the destructor of its holder, which runs wherever the last reference goes
        // (a worker, the network thread); no object's lifetime bounds it.
        "app/services/rest/endpoint_communication.cpp: posts to the main queue by hand",
        // The application ends itself on its own loop: the application object is the right context.
        "app/ui/application.cpp: runs work with the application object as its context",
    };
    QStringList files = sourcesUnder(root, QStringLiteral("app"), QDirIterator::NoIteratorFlags);
    for (const char* folder : {"app/shell", "app/services", "app/ui"}) files << sourcesUnder(root, QString::fromLatin1(folder), QDirIterator::Subdirectories);
    ASSERT_GT(files.size(), 3);
    QStringList offences;
    for (const QString& file : files) {
        offences << mainThreadOffences(root, file, allMainThreadRules(), allowed);
    }
    for (const QString& offence : offences) ADD_FAILURE() << offence.toStdString();
}

namespace {

// Whether a file itself includes the interface layer or a Qt Widgets header.
bool includesWidgets(const QString& path, const QStringList& widgets) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // The list model and its updater are the interface layer's item models, which feature models
    // own and fill: they hold no widget.
    static const QRegularExpression kUi(QStringLiteral("^\\s*#\\s*include\\s*\"app/ui/(?!list_model\\.h\"|list_updater\\.h\")"),
                                        QRegularExpression::MultilineOption);
    if (kUi.match(QString::fromUtf8(file.readAll())).hasMatch()) return true;
    for (const QString& header : angledIncludesOf(path)) {
        if (header.startsWith(QLatin1String("QtWidgets")) || widgets.contains(header.section(u'/', -1))) return true;
    }
    return false;
}

// The screen files under app/: outside the services, the interface layer and the per-user
// databases, a file that includes the interface layer or a Qt Widgets header, or whose same-named
// header or source does. Relative to the source tree.
QStringList screenFiles(const QString& root, const QStringList& widgets) {
    const QStringList notScreens = {"app/services/", "app/ui/", "app/database/"};
    QStringList screens;
    QDirIterator it(QDir(root).filePath(QStringLiteral("app")), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (std::any_of(notScreens.begin(), notScreens.end(), [&](const QString& folder) { return relative.startsWith(folder); })) continue;
        const QFileInfo info(path);
        const QString partner = info.dir().filePath(info.completeBaseName() + (info.suffix() == "h" ? ".cpp" : ".h"));
        if (includesWidgets(path, widgets) || (QFileInfo::exists(partner) && includesWidgets(partner, widgets))) screens << relative;
    }
    return screens;
}


// The downcasts in code: each qobject_cast<...>, and each static_cast to a pointer or reference of
// a class (a type whose name, after any namespaces, starts with a capital), other than
//  - to one of Qt's event classes (QKeyEvent, QMouseEvent, ...): an event handler or filter gets
//    a QEvent and casts it by its type();
//  - to QObject or QWidget: that gives a list or a conditional of different widgets their common
//    class (an upcast), and a screen learns nothing from it;
//  - of nullptr: a type tag for a template argument.
QStringList classDowncasts(const QString& code) {
    static const QRegularExpression kQObjectCast(QStringLiteral("\\bqobject_cast\\s*<[^>]*>"));
    static const QRegularExpression kStaticCast(
        QStringLiteral("\\bstatic_cast\\s*<\\s*(const\\s+)?(?:\\w+::)*([A-Z]\\w*)\\s*(const\\s*)?[*&]+\\s*>\\s*\\(\\s*(nullptr\\s*\\))?"));
    static const QRegularExpression kEventClass(QStringLiteral("^Q\\w*Event$"));
    QStringList casts;
    for (auto matches = kQObjectCast.globalMatch(code); matches.hasNext();) casts << matches.next().captured(0);
    for (auto matches = kStaticCast.globalMatch(code); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        const QString target = match.captured(2);
        if (kEventClass.match(target).hasMatch() || target == "QObject" || target == "QWidget" || match.hasCaptured(4)) continue;
        casts << match.captured(0).section(u'(', 0, 0).trimmed();
    }
    return casts;
}

// Debt a rule still allows, file by file: how many times a file may break it. A file that breaks
// it more often fails, and so does an allowance above what its file still has, so that the count
// only goes down and the allowance goes with the file's last breach.
struct Allowance {
    const char* file;
    int count;
};

// "file: rule ..." for each file that breaks the rule more often than allowed, and for each
// allowance its file no longer uses up. breaches: what each file read breaks the rule with.
QStringList allowanceOffences(const QString& rule, const std::map<QString, QStringList>& breaches,
                              const std::vector<Allowance>& allowances) {
    const auto allowed = [&](const QString& file) {
        const auto entry =
            std::find_if(allowances.begin(), allowances.end(), [&](const Allowance& a) { return file == QLatin1String(a.file); });
        return entry == allowances.end() ? 0 : entry->count;
    };
    QStringList offences;
    for (const auto& [file, found] : breaches) {
        if (found.size() > allowed(file)) {
            offences << QStringLiteral("%1: %2: %3 found, %4 allowed (%5)")
                            .arg(file, rule)
                            .arg(found.size())
                            .arg(allowed(file))
                            .arg(found.join(QStringLiteral(", ")));
        }
    }
    for (const Allowance& allowance : allowances) {
        const auto found = breaches.find(QString::fromLatin1(allowance.file));
        const qsizetype count = found == breaches.end() ? 0 : found->second.size();
        if (count == 0 || allowance.count <= 0) {
            offences << QStringLiteral("%1: %2: none left to allow, remove its allowance").arg(QString::fromLatin1(allowance.file), rule);
        } else if (count < allowance.count) {
            offences << QStringLiteral("%1: %2: %3 found, %4 allowed, lower its allowance")
                            .arg(QString::fromLatin1(allowance.file), rule)
                            .arg(count)
                            .arg(allowance.count);
        }
    }
    return offences;
}

// Screen files that still find their children or hand-overs by a downcast (segue destinations,
// the selected tab, plugin instances, graphics effects, the sender of a signal), to be given typed
// access, with the number of downcasts each has left; no other screen file may start, and none
// may add one.
const std::vector<Allowance> kScreensThatStillDowncast = {
    {"app/anti_tracking/browser_extension_popover.cpp", 3},
    {"app/authorization/authorization_tab_view_controller.cpp", 1},
    {"app/authorization/authorization_tab_view_controller.h", 1},
    {"app/cards/browser_extension_funding_source_window.cpp", 1},
    {"app/cards/card_masking_details.cpp", 1},
    {"app/cards/card_masking_list.cpp", 3},
    {"app/dark_web/breach_details_view_controller.cpp", 4},
    {"app/dark_web/dark_web_accounts_view_controller.cpp", 9},
    // Item delegates measure rows by the view their style option names.
    {"app/dark_web/breach_row.cpp", 1},
    {"app/dark_web/dark_web_account_row.cpp", 1},
    // GStreamer's C callbacks hand their user data back as a gpointer, cast to what was given.
    {"app/onboarding/media_plugin/media_player_plugin.cpp", 9},
    {"app/onboarding/onboarding_animation.cpp", 1},
    {"app/onboarding/video_step.cpp", 1},
    {"app/preferences/account_preferences_view_controller.cpp", 4},
    {"app/preferences/preferences_tab_view_controller.cpp", 1},
    {"app/shell/cw_app_delegate.cpp", 1},
    {"app/shell/screen_loading.cpp", 3},
    {"app/shell/screen_main_window.cpp", 1},
    {"app/shell/screen_switching.cpp", 4},
    {"app/shell/screen_switching.h", 1},
    {"app/survey/survey_sheet.cpp", 6},
};

// What a screen may not do, by name: see ScreenFilesUseOnlyTheirFeatureModelsAndTheBridge.
const std::vector<MainThreadRule>& screenRules() {
    static const std::vector<MainThreadRule> rules = {
        {"includes the notification centre", QRegularExpression(QStringLiteral("#\\s*include\\s*\"platform/notifications/"))},
        {"adds an observer", QRegularExpression(QStringLiteral("\\b(addObserver|setObserver)\\s*\\("))},
        {"observes a key path", QRegularExpression(QStringLiteral("\\bobserveKeyPath\\s*\\("))},
        {"uses a dispatch queue", QRegularExpression(QStringLiteral("\\bDispatchQueue\\b"))},
        // A call queued on the screen itself is dropped with it, as a timer on it is; one on another
        // object, or one that blocks, crosses to whatever thread that object lives on.
        {"calls invokeMethod on another object",
         QRegularExpression(QStringLiteral("\\binvokeMethod\\s*\\(\\s*(?!this\\s*,)|\\bBlockingQueuedConnection\\b"))},
        {"downcasts", QRegularExpression(QStringLiteral("\\bdynamic_(pointer_)?cast\\b"))},
        heldMainQueueRule(),
        handPostRule(),
        timerOnApplicationRule(),
    };
    return rules;
}

// Which of the screen rules code breaks, by name; aliases: those of the queue class made elsewhere.
QStringList screenBreaches(const QString& code, const QStringList& aliases) {
    const QString resolved = withQueueAliasesResolved(code, aliases);
    QStringList broken;
    for (const MainThreadRule& rule : screenRules()) {
        if (rule.pattern.match(resolved).hasMatch()) broken << QString::fromLatin1(rule.name);
    }
    return broken;
}

}  // namespace

// Each way a screen could go around its feature model is seen, and code that only looks alike is
// not taken for one.
TEST(Layering, ScreenRulesSeeEachWayAroundTheModelAndSpareTheirLookalikes) {
    const struct {
        const char* code;
        const char* broken;  // the rules the code breaks, or nullptr
    } cases[] = {
        {"#include \"platform/notifications/notification_center.h\"", "includes the notification centre"},
        {"engine::AccountManager::shared().addObserver(relay_, queue);", "adds an observer"},
        {"token_ = provider->observeKeyPath(QStringLiteral(\"status\"), handler);", "observes a key path"},
        {"platform::DispatchQueue::main()->async([this] { update(); });", "uses a dispatch queue, posts to the main queue by hand"},
        {"queue_ = platform::DispatchQueue::main();", "uses a dispatch queue, holds the main queue"},
        {"QMetaObject::invokeMethod(model_, \"reload\", Qt::QueuedConnection);", "calls invokeMethod on another object"},
        {"QMetaObject::invokeMethod(this, \"reload\", Qt::BlockingQueuedConnection);", "calls invokeMethod on another object"},
        {"auto* list = dynamic_cast<QListView*>(view);", "downcasts"},
        {"QTimer::singleShot(0, qApp, [this] { refresh(); });", "runs work with the application object as its context"},
        {"platform::observe(this, model_->status(), [this](const int&, const int& now) { show(now); });", nullptr},
        {"QTimer::singleShot(0, this, [this] { layoutRows(); });", nullptr},
        {"QMetaObject::invokeMethod(this, [this] { layoutRows(); }, Qt::QueuedConnection);", nullptr},
        {"hints_->notify(domain());", nullptr},
        {"CWMainViewController* shown = main();", nullptr},
        {"center_.removeObserver(token_);", nullptr},
        {"const auto* key = static_cast<QKeyEvent*>(event);", nullptr},
        {"title_->setText(tr(\"DispatchQueue::main()->async\"));", nullptr},
    };
    for (const auto& item : cases) {
        const QStringList broken = screenBreaches(codeText(QString::fromUtf8(item.code)), {});
        EXPECT_EQ(broken.join(QStringLiteral(", ")).toStdString(), item.broken ? item.broken : "") << item.code;
    }
}

// Screens see their feature model and the interface layer only: no notification centre, no
// key-path or notification observers, no dispatch queues (held or posted to), no cross-thread
// invokeMethod, no timers on the application object and no downcasts (dynamic_cast, qobject_cast,
// or a static_cast to a pointer or reference of a class; Qt's events, which an event handler or
// filter casts to their own class, are the framework's idiom). They reach the interface thread
// through the Qt bridge (callbackOn, runOn, observe), which their feature models use on their
// behalf.
TEST(Layering, ScreenFilesUseOnlyTheirFeatureModelsAndTheBridge) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    const QStringList widgets = widgetHeaders();
    ASSERT_FALSE(widgets.isEmpty()) << "no Qt Widgets headers found";
    const QStringList allowed = {
        // A helper program's own main ends its application on the application's loop.
        "app/social/web_sign_in/main.cpp: runs work with the application object as its context",
    };
    const QStringList screens = screenFiles(root, widgets);
    ASSERT_FALSE(screens.isEmpty());
    QStringList offences;
    std::map<QString, QStringList> downcasts;
    for (const QString& screen : screens) {
        const QString code = codeOf(QDir(root).filePath(screen));
        for (const QString& rule : screenBreaches(code, treeQueueAliases(root))) {
            const QString offence = screen + QStringLiteral(": ") + rule;
            if (!allowed.contains(offence)) offences << offence;
        }
        if (const QStringList casts = classDowncasts(withQueueAliasesResolved(code, treeQueueAliases(root))); !casts.isEmpty()) {
            downcasts[screen] = casts;
        }
    }
    offences << allowanceOffences(QStringLiteral("downcasts"), downcasts, kScreensThatStillDowncast);
    for (const Allowance& allowance : kScreensThatStillDowncast) {
        EXPECT_TRUE(screens.contains(QString::fromLatin1(allowance.file)))
            << allowance.file << " is listed as a screen that downcasts but is no screen file";
    }
    for (const QString& offence : offences) ADD_FAILURE() << offence.toStdString();
}

namespace {

// A statement of code (what runs up to a ';', or to the brace that opens or closes a block),
// comments gone: its code as codeText() reads it (literals emptied) and the texts its string
// literals hold, adjacent literals joined as the compiler joins them ("a" "b" is "ab"). The braces
// of a value (Error{domain, code, "text"}) end no statement: a block's brace follows a ')', a ']'
// or one of a few keywords.
struct Statement {
    QString code;
    QStringList texts;
};

std::vector<Statement> statementsOf(const QString& source) {
    const QString text = withoutComments(source);
    const qsizetype n = text.size();
    std::vector<Statement> statements(1);
    bool joins = false;  // nothing but blanks since the last string literal
    std::vector<bool> blocks;  // for each open brace, whether it opened a block
    static const QRegularExpression kBlockBefore(QStringLiteral("([)\\]]|\\b(else|do|try|const|override|final|noexcept|mutable))\\s*$"));
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        Statement& current = statements.back();
        if (c == u'"') {
            QString held;
            if (i > 0 && text[i - 1] == u'R') {
                // R"delimiter( ... )delimiter"
                const qsizetype open = text.indexOf(u'(', i);
                const QString closing = u')' + text.mid(i + 1, open - i - 1) + u'"';
                const qsizetype end = open < 0 ? -1 : text.indexOf(closing, open);
                held = end < 0 ? text.mid(open + 1) : text.mid(open + 1, end - open - 1);
                i = end < 0 ? n : end + closing.size();
            } else {
                qsizetype j = i + 1;
                while (j < n && text[j] != u'"' && text[j] != u'\n') j += text[j] == u'\\' ? 2 : 1;
                held = text.mid(i + 1, j - i - 1);
                i = std::min(n, j + 1);
            }
            current.code += QStringLiteral("\"\"");
            if (joins && !current.texts.isEmpty()) current.texts.back() += held;
            else current.texts << held;
            joins = true;
            continue;
        }
        if (c == u'\'') {
            // A character literal, unless the quote separates the digits of a number (1'000).
            qsizetype start = i;
            while (start > 0 && (text[start - 1].isLetterOrNumber() || text[start - 1] == u'_' || text[start - 1] == u'\'')) --start;
            if (start == i || !text[start].isDigit()) {
                qsizetype j = i + 1;
                while (j < n && text[j] != u'\'' && text[j] != u'\n') j += text[j] == u'\\' ? 2 : 1;
                current.code += QStringLiteral("''");
                i = std::min(n, j + 1);
                joins = false;
                continue;
            }
        }
        const bool block = c == u'{' ? kBlockBefore.match(current.code).hasMatch() : c == u'}' && !blocks.empty() && blocks.back();
        if (c == u'{') blocks.push_back(block);
        if (c == u'}' && !blocks.empty()) blocks.pop_back();
        if (c == u';' || block) {
            statements.emplace_back();
            joins = false;
            ++i;
            continue;
        }
        if (!c.isSpace()) joins = false;
        current.code += c;
        ++i;
    }
    return statements;
}

// A statement that writes to the log (where an error's own text and the failure's detail
// belong), or that makes an error value (whose text goes to the log with it).
bool logsOrMakesAnError(const Statement& statement) {
    static const QRegularExpression kLog(QStringLiteral(
        "\\b(log|debugLog|logged|said|q(Debug|Info|Warning|Critical|Fatal))\\s*\\(|"
        "\\b([A-Z]\\w*)?(Error|Exception)\\s*(::\\s*\\w+\\s*)?[({]|\\b\\w+_error\\s*[({]"));
    return kLog.match(statement.code).hasMatch();
}

// The words of the failures every screen shares (no network, the service not reached, no answer,
// the service failing, the keyring), which only app/services/failure_texts words. A feature words
// only failures of its own: a payment refused, a code or password that is wrong.
const QRegularExpression& sharedFailureWords() {
    static const QRegularExpression words(
        QStringLiteral("\\b(could ?n[o']t|can ?n[o']t|unable to|failed to)( be)? (reach|connect)|"
                       "\\b(not |un)reachable\\b|\\bno (network|internet)\\b|"
                       "\\b(network|internet) connection (was |is )?(lost|down|interrupted|unavailable)|"
                       "\\b(lost|without) (the |your |an? )?(network|internet) connection|"
                       "\\bcheck your (network|connection|internet)|\\b(you are|you're|is) offline\\b|"
                       "\\bno answer came\\b|\\b(did not|didn't) answer\\b|\\bno response\\b|\\btimed out\\b|"
                       "\\b(server|service) (error|is down|failed|is not working)|\\berror (while|from|on) (the )?(server|service)|"
                       "\\b(server|service) (returned|answered with) an error|\\bcould not handle the request\\b|"
                       "\\bsomething went wrong\\b|\\bkeyring (is |was )?(locked|not running|not available|unavailable)|"
                       "\\bhttp ?(error|status|code|\\d|%)"),
        QRegularExpression::CaseInsensitiveOption);
    return words;
}

// The shared failures code words itself: each phrase of sharedFailureWords() in a text it may
// show (a literal outside the log and outside an error value).
QStringList failureWordings(const QString& source) {
    QStringList found;
    for (const Statement& statement : statementsOf(source)) {
        if (logsOrMakesAnError(statement)) continue;
        for (const QString& text : statement.texts) {
            for (auto matches = sharedFailureWords().globalMatch(text); matches.hasNext();) found << matches.next().captured(0);
        }
    }
    return found;
}

// Where code reads an error's own text (its text, message or detail, description(), a device's
// errorString(), an exception's what()) other than to write it to the log: on its way to a screen,
// or to be matched against a message.
QStringList errorTextReads(const QString& source) {
    static const QRegularExpression kRead(QStringLiteral(
        "\\b(\\w*[eE]rror\\w*|err|e|ex|\\w*[eE]xception\\w*)\\s*(\\(\\s*\\))?\\s*(\\.|->)\\s*"
        "((text|message|detail|reason)\\b(?!\\s*\\()|description\\s*\\(\\s*\\))|"
        "(\\.|->)\\s*(errorString|what)\\s*\\(\\s*\\)"));
    QStringList found;
    for (const Statement& statement : statementsOf(source)) {
        if (logsOrMakesAnError(statement)) continue;
        for (auto matches = kRead.globalMatch(statement.code); matches.hasNext();) found << matches.next().captured(0).simplified();
    }
    return found;
}

// The fields code makes that hold a secret without the one construct that keeps a secret off the
// X11 selection and copies it only with the secret mark (CWTextField::markAsSecret, which every
// CWSecureTextField has, or ui::copyOnlyAsSecret). A field is a line edit or text field made with
// new or by a maker (addField<CWTextField>(...)), or a label whose text can be selected; it holds
// a secret when its name, its maker's words, its placeholder, accessible or object name, or its
// echo mode say so: a password, a key, a secret, a card number, an expiry, a CVC, a code.
QStringList unmarkedSecretFields(const QString& source) {
    const QString code = withoutComments(source);
    static const QRegularExpression kMade(QStringLiteral(
        "\\b(\\w+)\\s*=\\s*(?:new\\s+([\\w:]*(?:QLineEdit|TextField))\\b|[\\w:]+\\s*<\\s*([\\w:]*(?:QLineEdit|TextField))\\s*>\\s*\\()"));
    static const QRegularExpression kSelectable(
        QStringLiteral("\\b(\\w+)\\s*->\\s*setTextInteractionFlags\\s*\\([^;]*Selectable"));
    static const QRegularExpression kNotSecret(QStringLiteral("\\b(zip|postal|country|area|promo|coupon|discount)\\s+code\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kSecret(
        QStringLiteral("\\b(password|passphrase|passcode|secret|key|pin|cvc|cvv|code|card ?number|security ?code)\\b|\\bexpir"),
        QRegularExpression::CaseInsensitiveOption);
    std::map<QString, QString> fields;  // variable -> its class, empty for a selectable label
    for (auto matches = kMade.globalMatch(code); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        fields[match.captured(1)] = match.hasCaptured(2) ? match.captured(2) : match.captured(3);
    }
    for (auto matches = kSelectable.globalMatch(code); matches.hasNext();) fields.try_emplace(matches.next().captured(1), QString());
    QStringList found;
    for (const auto& [field, kind] : fields) {
        if (kind.endsWith(QLatin1String("SecureTextField"))) continue;
        const QString name = QRegularExpression::escape(field);
        const QRegularExpression marked(QStringLiteral("\\b%1\\s*(->|\\.)\\s*markAsSecret\\s*\\(|\\bcopyOnlyAsSecret\\s*\\(\\s*%1\\s*\\)").arg(name));
        if (marked.match(code).hasMatch()) continue;
        // What says what it holds: its name (cardNumberField_ reads "card number field"), how it
        // is made and what is set on it.
        QString words = field;
        words.replace(u'_', u' ');
        const QRegularExpression said(
            QStringLiteral("\\b%1\\s*(=[^;]*|(->|\\.)\\s*set(PlaceholderText|AccessibleName|ObjectName|EchoMode|ToolTip)\\s*\\([^;]*)").arg(name));
        for (auto matches = said.globalMatch(code); matches.hasNext();) words += u' ' + matches.next().captured(1);
        words.replace(QRegularExpression(QStringLiteral("([a-z0-9])([A-Z])")), QStringLiteral("\\1 \\2"));
        words.replace(kNotSecret, QString());
        if (kSecret.match(words).hasMatch()) found << field + QStringLiteral(" (") + (kind.isEmpty() ? QStringLiteral("selectable label") : kind) + u')';
    }
    return found;
}

}  // namespace

// A screen that words one of the shared failures itself, reads an error's own text or makes a
// secret field without the construct is seen, from realistic code, and code that only looks
// alike (the log, a sentence of the mapping, a feature's own refusal, the construct) is not.
TEST(Layering, FailureAndSecretRulesSeeRealisticScreensAndSpareTheirLookalikes) {
    const struct {
        const char* code;
        const char* wording;  // the shared failure the code words itself
        const char* read;     // the error's own text the code reads
    } screens[] = {
        {"status_->setText(tr(\"Quillon could not reach the service. Check your connection.\"));", "could not reach, Check your connection", nullptr},
        {"showStatus(tr(\"There is no internet connection.\"), true);", "no internet", nullptr},
        {"alert.informativeText = tr(\"The server returned an error (HTTP %1).\").arg(status);", "server returned an error, HTTP %", nullptr},
        {"label->setText(tr(\"No answer came from \"\n                 \"the service.\"));", "No answer came", nullptr},
        {"errorLabel_->setText(QString::fromStdString(error.text));", nullptr, "error.text"},
        {"alert.informativeText = QString::fromStdString(result.error().description());", nullptr, "error().description()"},
        {"message_->setText(reply->errorString());", nullptr, "->errorString()"},
        {"if (QString::fromStdString(error->text).contains(QLatin1String(\"verification code\"))) markCodeField();", nullptr, "error->text"},
        {"catch (const std::exception& e) { label->setText(QString::fromUtf8(e.what())); }", nullptr, ".what()"},
        {"hint_->setText(QString::fromStdString(poolError.message));", nullptr, "poolError.message"},
        {"void Screen::showError(const platform::Error& error) {\n    errorLabel_->setText(QString::fromStdString(error.text));\n}", nullptr,
         "error.text"},
        {"platform::log(\"The cards could not be read: \" + error.description());", nullptr, nullptr},
        {"platform::log(\"Sign-in got no answer: \" + error->text);", nullptr, nullptr},
        {"errorLabel_->setText(failures::said(\"The cards could not be read\", error));", nullptr, nullptr},
        {"return {failures::sentence(failures::Failure::serviceUnreachable), false};", nullptr, nullptr},
        {"failure_->setText(failure->text);", nullptr, nullptr},
        {"const QString typed = errorField_->text();", nullptr, nullptr},
        {"sortButton_->setTitle(QStringLiteral(\"Sort By: \") + sortType.description());", nullptr, nullptr},
        {"if (error.code == static_cast<int>(Code::timedOut)) retry();", nullptr, nullptr},
        {"note->setText(tr(\"Your card was declined. Try another card.\"));", nullptr, nullptr},
        {"codeError_->setText(tr(\"The code is wrong or has expired.\"));", nullptr, nullptr},
        {"title_->setText(tr(\"Secure Connection: Enabled\"));", nullptr, nullptr},
        {"errorLine_->setText(account.error());", nullptr, nullptr},
        {"qWarning(\"cannot reach %s: %s\", qPrintable(host), qPrintable(socket->errorString()));", nullptr, nullptr},
        {"return platform::Error{kDomain, 3, \"Error while receiving data from server. Try again later.\"};", nullptr, nullptr},
    };
    for (const auto& item : screens) {
        const QString code = QString::fromUtf8(item.code);
        EXPECT_EQ(failureWordings(code).join(QStringLiteral(", ")).toStdString(), item.wording ? item.wording : "") << item.code;
        EXPECT_EQ(errorTextReads(code).join(QStringLiteral(", ")).toStdString(), item.read ? item.read : "") << item.code;
    }

    const struct {
        const char* code;
        const char* unmarked;  // the secret field made without the construct
    } fields[] = {
        {"cvcField_ = new QLineEdit(view);\ncvcField_->setPlaceholderText(tr(\"CVC\"));", "cvcField_ (QLineEdit)"},
        {"confirmation_ = addField<CWTextField>(tr(\"Verification code\"));", "confirmation_ (CWTextField)"},
        {"number_ = new QLabel(root);\nnumber_->setObjectName(QStringLiteral(\"cardNumberLabel\"));\n"
         "number_->setTextInteractionFlags(Qt::TextSelectableByMouse);",
         "number_ (selectable label)"},
        {"auto* entry = new QLineEdit(box);\nentry->setEchoMode(QLineEdit::Password);", "entry (QLineEdit)"},
        {"keyField_ = new QLineEdit(view);\nkeyField_->setReadOnly(true);", "keyField_ (QLineEdit)"},
        {"cvcField_ = makeFundingField<CWSecureTextField>(view, tr(\"CVC\"), tr(\"CVC\"));", nullptr},
        {"codeField_ = new CWTextField(view);\ncodeField_->markAsSecret();", nullptr},
        {"number_ = new QLabel(root);\nnumber_->setObjectName(QStringLiteral(\"cardNumberLabel\"));\n"
         "number_->setTextInteractionFlags(Qt::TextSelectableByMouse);\nui::copyOnlyAsSecret(number_);",
         nullptr},
        {"keyField_ = new QLineEdit(view);\nui::copyOnlyAsSecret(keyField_);", nullptr},
        {"zipField_ = makeFundingField<CWTextField>(view, tr(\"ZIP or postal code\"), tr(\"ZIP or postal code\"));", nullptr},
        {"emailTextField_ = addField<CWTextField>(tr(\"Email\"));", nullptr},
        {"searchField_ = new QLineEdit(view);\nsearchField_->setPlaceholderText(tr(\"Search by keyword\"));", nullptr},
        {"expiry_ = new QLabel(root);\nexpiry_->setObjectName(QStringLiteral(\"expiryLabel\"));", nullptr},
    };
    for (const auto& item : fields) {
        EXPECT_EQ(unmarkedSecretFields(QString::fromUtf8(item.code)).join(QStringLiteral(", ")).toStdString(), item.unmarked ? item.unmarked : "")
            << item.code;
    }
}

namespace {

// The text of a source file.
QString sourceText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What each file of the application outside `except` (folders or files, relative to the tree)
// breaks a rule with, as rule() finds it.
std::map<QString, QStringList> applicationBreaches(const QString& root, const QStringList& except,
                                                   const std::function<QStringList(const QString&)>& rule) {
    std::map<QString, QStringList> breaches;
    for (const QString& file : sourcesUnder(root, QStringLiteral("app"), QDirIterator::Subdirectories)) {
        if (std::any_of(except.begin(), except.end(), [&](const QString& skipped) { return file.startsWith(skipped); })) continue;
        if (const QStringList found = rule(sourceText(QDir(root).filePath(file))); !found.isEmpty()) breaches[file] = found;
    }
    return breaches;
}

}  // namespace

namespace {

// Files that still word a shared failure themselves, with how many phrases each has left.
const std::vector<Allowance> kFilesThatWordSharedFailures = {
    // The unknown outcome of the screen's own request (an account or a card made, an account
    // deleted, a card closed, a password changed, a code mailed): what the request may have done,
    // and what the state read again says of it.
    {"app/authorization/authorization_texts.h", 5},
    {"app/cards/card_masking_details.cpp", 3},
    {"app/cards/safe_card_form.cpp", 4},
    {"app/preferences/account_preferences_view_controller.cpp", 4},
    // The secure connection's own failures: the tunnel the system's VPN service sets up.
    {"app/secure_connection/secure_connection_texts.h", 2},
    // The keyring's own screen: for each way the keyring fails, what to do about it.
    {"app/shell/screen_keyring_locked.cpp", 3},
    // The offline overlay says the state of the network, which the main screen follows.
    {"app/shell/screen_main.cpp", 2},
    // The title of the sheet that says the ownership code could not be asked for.
    {"app/dark_web/email_confirmation_view_controllers.cpp", 1},
};

// Screen files that still read an error's own text, with how many reads each has left.
const std::vector<Allowance> kScreensThatReadErrorTexts = {
    // Tells a reset refused for an unverified address by the pool's message.
    {"app/authorization/authorization_password_recovery_view_controllers.cpp", 1},
    // GStreamer's messages go to the log with the failure they report.
    {"app/onboarding/media_plugin/media_player_plugin.cpp", 2},
};

}  // namespace

// The failures every screen shares are worded in one place, app/services/failure_texts: no file
// of the features, the shell or the interface layer words them itself. The services, which
// show nothing, make errors whose texts go to the log.
TEST(Layering, OnlyTheFailureMappingWordsTheSharedFailures) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    const auto breaches = applicationBreaches(root, {QStringLiteral("app/services/")}, failureWordings);
    for (const QString& offence : allowanceOffences(QStringLiteral("words a shared failure"), breaches, kFilesThatWordSharedFailures)) {
        ADD_FAILURE() << offence.toStdString();
    }
}

// No screen reads an error's own text, to show it or to match on it: the detail goes to the log,
// and the failure reaches the screen as its kind.
TEST(Layering, NoScreenReadsAnErrorsOwnText) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    const QStringList widgets = widgetHeaders();
    ASSERT_FALSE(widgets.isEmpty());
    const QStringList screens = screenFiles(root, widgets);
    std::map<QString, QStringList> breaches;
    for (const auto& [file, found] : applicationBreaches(root, {QStringLiteral("app/services/")}, errorTextReads)) {
        if (screens.contains(file)) breaches[file] = found;
    }
    for (const QString& offence : allowanceOffences(QStringLiteral("reads an error's own text"), breaches, kScreensThatReadErrorTexts)) {
        ADD_FAILURE() << offence.toStdString();
    }
}

// Every field that holds a secret is made through the one construct (app/ui/clipboard and the
// text fields, which are that construct, are not read).
TEST(Layering, SecretFieldsAreMadeThroughTheOneConstruct) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    const auto breaches = applicationBreaches(root, {QStringLiteral("app/ui/clipboard."), QStringLiteral("app/ui/controls/text_fields.")},
                                              unmarkedSecretFields);
    for (const auto& [file, found] : breaches) ADD_FAILURE() << file.toStdString() << ": " << found.join(QStringLiteral(", ")).toStdString();
}

namespace {

// Every file of the feature folders under app/ (the models, the screens, the readers and
// triggers beside them): the observer rule follows what a file does, whatever it is named.
// Relative to the source tree.
QStringList featureFiles(const QString& root) {
    const QStringList notFeatures = {"shell", "services", "ui", "database"};
    QStringList files;
    for (const QFileInfo& folder : QDir(QDir(root).filePath("app")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (notFeatures.contains(folder.fileName())) continue;
        files << sourcesUnder(root, QDir(root).relativeFilePath(folder.filePath()), QDirIterator::Subdirectories);
    }
    return files;
}

// The observations a piece of code makes by hand: an observer added to a list (addObserver), a
// key-path observation (observeKeyPath, also its own override), one set through a wrapper that
// makes it (setObserver, as the settings' UserDefaultsObserver offers), and a class made to be an
// observer (one whose bases name an ...Observer).
QStringList handObservers(const QString& code) {
    static const QRegularExpression kRegistration(
        QStringLiteral("\\b(\\w+\\s*(\\.|->|::)\\s*)?(addObserver|observeKeyPath|setObserver)\\s*\\("));
    static const QRegularExpression kObserverClass(
        QStringLiteral("\\b(class|struct)\\s+[\\w:]+\\s*(final\\s*)?:(?!:)[^;{]*?\\b\\w*Observer\\b"));
    QStringList found;
    for (const QRegularExpression* pattern : {&kRegistration, &kObserverClass}) {
        for (auto matches = pattern->globalMatch(code); matches.hasNext();) found << matches.next().captured(0).simplified();
    }
    return found;
}

// Feature files that still observe by hand, with how many hand observations each has left.
const std::vector<Allowance> kFeatureFilesThatStillObserveByHand = {
    // The manager and every address it reports share one observer behind the model's own gate.
    {"app/dark_web/dark_web_view_model.cpp", 3},
    // The anti-tracking manager is itself a key-path source (it declares and defines the
    // observation) and observes its own enabled state; the model and the extension controller
    // observe it and the settings.
    {"app/anti_tracking/anti_tracking_manager.h", 1},
    {"app/anti_tracking/anti_tracking_manager.cpp", 2},
    {"app/anti_tracking/anti_tracking_model.cpp", 2},
    {"app/extension/browser_extension_controller.cpp", 2},
    // The extension's saved-logins index is an observer of the account manager, reached on the main queue.
    {"app/extension/account_manager_extension_bridge.h", 1},
    {"app/extension/account_manager_extension_bridge.cpp", 1},
    // The saved-logins reader relays the manager's changes to its own queue, off the interface thread.
    {"app/passwords/saved_logins_reader.cpp", 2},
    // The survey trigger counts notifications of the centre for as long as the process runs.
    {"app/survey/survey_trigger.cpp", 2},
    // The statistics nudge follows two settings through UserDefaultsObserver.
    {"app/notifications/nudges.cpp", 2},
};

}  // namespace

// Hand observations are seen however they are written, and an observation through the bridge is not one.
TEST(Layering, HandObserversAreSeenHoweverTheyAreWritten) {
    const struct {
        const char* code;
        int found;
    } cases[] = {
        {"manager_->addObserver(relay_);", 1},
        {"center.addObserver(name, [this](const platform::Notification&) {});", 1},
        {"engine::AccountManager::shared().addObserver(observer, queue);", 1},
        {"statusObservation_ = provider->observeKeyPath(QString::fromLatin1(kKey), handler);", 1},
        {"token_ = observeKeyPath(key, handler);", 1},
        {"answerObserver_->setObserver(QString::fromLatin1(kKeyPath), [declined](const QVariant&, const QVariant&) {});", 1},
        {"observer.setObserver(key, handler);", 1},
        {"class SavedLoginsReader::Relay final : public engine::AccountManagerObserver {", 1},
        {"struct Watcher : QObject, engine::SafeCardsWalletObserver {};", 1},
        {"class Relay : public std::enable_shared_from_this<Relay>, public engine::ExposedEmailObserver {", 1},
        {"platform::observe(this, center, name, handler);", 0},
        {"platform::observe(this, manager, std::make_shared<Relay>());", 0},
        {"class Model : public QObject {", 0},
        {"std::shared_ptr<engine::AccountManagerObserver> observer_;", 0},
        {"platform::log(\"the manager's addObserver( ran twice\");", 0},
        {"debugLog(QStringLiteral(\"observeKeyPath(%1)\").arg(key));", 0},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(handObservers(codeText(QString::fromUtf8(item.code))).size(), item.found) << item.code;
    }
}

// A feature file owns the observations its screens need and makes each through the bridge
// (platform::observe), which ends it with its context: it adds no observer by hand, observes no
// key path and defines no observer class of its own, whatever the file is named.
TEST(Layering, FeatureFilesObserveThroughTheBridge) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    const QStringList files = featureFiles(root);
    ASSERT_FALSE(files.isEmpty());
    std::map<QString, QStringList> breaches;
    for (const QString& file : files) {
        if (const QStringList found = handObservers(codeOf(QDir(root).filePath(file))); !found.isEmpty()) breaches[file] = found;
    }
    for (const QString& offence :
         allowanceOffences(QStringLiteral("observes by hand"), breaches, kFeatureFilesThatStillObserveByHand)) {
        ADD_FAILURE() << offence.toStdString();
    }
}

namespace {

// Files that still downcast with dynamic_cast outside the screens, with how many each has left.
const std::vector<Allowance> kFilesThatStillDynamicCast = {
    // A button hands out its cell as the kind its caller asks for, or nothing.
    {"app/ui/controls/button.h", 1},
    // The bridge finds its guard among a context's children.
    {"platform/qt/context_guard.cpp", 1},
};

QStringList dynamicCasts(const QString& code) {
    static const QRegularExpression kDynamicCast(QStringLiteral("\\bdynamic_(pointer_)?cast\\s*<[^>]*>"));
    QStringList found;
    for (auto matches = kDynamicCast.globalMatch(code); matches.hasNext();) found << matches.next().captured(0);
    return found;
}

}  // namespace

// Outside the screens (which may not downcast at all) a dynamic_cast is debt too: the models, the
// services, the interface layer, the shell and the libraries below add none.
TEST(Layering, NoNewDynamicCastsOutsideTheScreens) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_EQ(dynamicCasts(QStringLiteral("auto* b = dynamic_cast<Button*>(w); auto p = std::dynamic_pointer_cast<const T>(q);")).size(), 2);
    EXPECT_TRUE(dynamicCasts(QStringLiteral("auto* b = static_cast<Button*>(w); int dynamic_casts = 0;")).isEmpty());
    std::map<QString, QStringList> breaches;
    for (const char* folder : {"app", "platform", "engine", "ovrel", "agent", "common"}) {
        for (const QString& file : sourcesUnder(root, QString::fromLatin1(folder), QDirIterator::Subdirectories)) {
            if (const QStringList found = dynamicCasts(codeOf(QDir(root).filePath(file))); !found.isEmpty()) breaches[file] = found;
        }
    }
    for (const QString& offence : allowanceOffences(QStringLiteral("dynamic_cast"), breaches, kFilesThatStillDynamicCast)) {
        ADD_FAILURE() << offence.toStdString();
    }
}

namespace {

// A platform function that hands out the main queue, or posts work it was handed there, would
// be a way onto the main thread around the bridge for every caller.
const MainThreadRule& mainQueueHelperRule() {
    static const MainThreadRule rule{
        "offers the main queue to its callers",
        QRegularExpression(QStringLiteral("\\breturn\\s+" QUILLON_QUALIFIER "DispatchQueue::main\\(\\)\\s*;|"
                                          "DispatchQueue::main\\(\\)\\s*->\\s*(async|asyncAfter|sync)\\s*\\(\\s*([^,()]*,\\s*)?"
                                          "(std::move\\s*\\(\\s*|std::forward\\s*<[^>]*>\\s*\\(\\s*)?\\w+\\s*\\)?\\s*\\)"))};
    return rule;
}

}  // namespace

// Below the bridge, only the queue itself (platform/dispatch/dispatch_queue) and the bridge
// (platform/qt) give the main thread to others: no other platform file holds the main queue, passes its getter on,
// hands it out or posts to it work it was given.
TEST(Layering, PlatformHasNoHelperOntoTheMainQueue) {
    const struct {
        const char* code;
        bool broken;
    } cases[] = {
        {"DispatchQueuePtr mainQueue() { return DispatchQueue::main(); }", true},
        {"inline void onMain(std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); }", true},
        {"template <typename F> void later(Duration d, F&& f) { DispatchQueue::main()->asyncAfter(d, std::forward<F>(f)); }", true},
        {"void onMain(Work work) { auto queue = DispatchQueue::main(); queue->async(work); }", true},
        {"constexpr auto kMain = &DispatchQueue::main;", true},
        {"DispatchQueue::main()->async([reachability] { reachability->setUp(); });", false},
        {"queue = current ? current->shared_from_this() : DispatchQueue::main();", false},
    };
    const std::vector<const MainThreadRule*> rules = {&mainQueueHelperRule(), &heldMainQueueRule(), &mainQueueGetterRule()};
    for (const auto& item : cases) {
        EXPECT_EQ(!mainThreadBreaches(QString::fromUtf8(item.code), rules, {}).isEmpty(), item.broken) << item.code;
    }

    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    QStringList offences;
    for (const QString& file : sourcesUnder(root, QStringLiteral("platform"), QDirIterator::Subdirectories)) {
        if (file.startsWith(QLatin1String("platform/dispatch/dispatch_queue.")) || file.startsWith(QLatin1String("platform/qt/"))) continue;
        offences << mainThreadOffences(root, file, rules, {});
    }
    for (const QString& offence : offences) ADD_FAILURE() << offence.toStdString();
}

namespace {

// Where code decides by hand what a request without an answer did, rather than asking the one
// check (OutcomeCheck::isNeeded, after which the check reads the state again) and saying it with
// the mapping's sentences. Each way a screen or model can tell "it may have gone through" apart:
//  - it names the kind: noAnswer, however the enumeration is named (Failure::noAnswer, an alias of
//    it, or plainly after "using enum ...Failure"), or asks failures::outcomeUnknown itself. The
//    sign-in's own noAnswer (engine::SignInFailure: the request was not sent) is another matter;
//  - it reads what the mapping makes that kind of: the transport's codes for a lost answer
//    (timedOut, connectionLost), the user pool's malformed answer, the transport's error domain
//    (kTransportDomain, restError::isTransport), or a gateway's status (502, 503, 504) compared
//    with a status or a code, tested, or listed;
//  - it gets at the kind without naming it: a failure's number compared or switched on, a number
//    made a failure, the kinds ordered (failure > Failure::serviceUnreachable), two or more
//    "!= Failure::..." in one statement that leave the rest to hand, or one request's failure
//    compared with another's (a change's with a read's);
//  - it reads the text of the mapping's sentences: compared, or searched for the words of the
//    unknown outcome, as a call or through the variable that holds one.
// What each finds, in that order, as the code that reads it (a call's arguments as "(...)").
QStringList unknownOutcomeReads(const QString& code) {
    // A call's arguments, however nested, in the group "args".
#define QUILLON_ARGS "\\s*(?<args>\\((?:[^()]++|(?&args))*\\))"
    // A failure kind but the unknown one, written with its enumeration or an alias of it.
#define QUILLON_FAILURE_KIND \
    "(?:\\w+\\s*::\\s*)+(?:noNetwork|serviceUnreachable|serviceError|refusedInput|keyring|signInNoAnswer|signInEnded)\\b"
#define QUILLON_SENTENCE "(?<![.>\\w])(?:\\w+\\s*::\\s*)*(?:sentence|readSentence|said|retryingSentence|unreachableSentence|keyringSentence)"
    static const QRegularExpression kUsingEnum(QStringLiteral("\\busing\\s+enum\\s+[\\w:\\s]*\\bFailure\\s*;"));
    static const QRegularExpression kQualified(QStringLiteral("(?<!SignInFailure)::\\s*noAnswer\\b|\\boutcomeUnknown\\b"));
    static const QRegularExpression kPlain(QStringLiteral("(?<!SignInFailure::)\\bnoAnswer\\b|\\boutcomeUnknown\\b"));
    static const QRegularExpression kLostAnswer(
        QStringLiteral("::\\s*(timedOut|connectionLost|malformedAnswer)\\b|\\bkTransportDomain\\b|\\bisTransport\\b(?=\\s*\\()"));
    static const QRegularExpression kGateway(
        QStringLiteral("\\b\\w*(status|code)\\s*(\\(\\s*\\))?\\s*(==|!=|<=?|>=?)\\s*50[1-5]\\b|"
                       "\\b50[1-5]\\s*(==|!=|<=?|>=?)\\s*[*\\w.>-]*(status|code)\\b|"
                       "\\bcase\\s+50[234]\\s*:|\\b(isBadStatusCode|httpStatus|is)\\s*\\([^;()]*\\b50[234]\\s*\\)|"
                       "\\b50[234]\\s*,\\s*50[234]\\b"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kToNumber(QStringLiteral(
        "(?:\\bstatic_cast\\s*<\\s*(?:const\\s+)?(?:std::)?(?:unsigned\\s+|signed\\s+)?(?:int|long|short|char|u?int\\d+_t|size_t|qsizetype|q?u?int\\d*)\\s*>|"
        "\\b(?:std::)?to_underlying|\\bqToUnderlying|(?<![\\w:.>])(?:int|unsigned|long)(?=\\s*\\())" QUILLON_ARGS
        "|\\(\\s*(?:int|unsigned|long)\\s*\\)\\s*\\w+(?:\\s*(?:\\.|->)\\s*\\w+)*"));
    static const QRegularExpression kToFailure(QStringLiteral(
        "(?:\\bstatic_cast\\s*<\\s*(?:const\\s+)?(?:\\w+\\s*::\\s*)*Failure\\s*>\\s*\\(|\\(\\s*(?:\\w+\\s*::\\s*)*Failure\\s*\\)\\s*\\(?)\\s*\\d+\\b\\s*\\)?"));
    static const QRegularExpression kOrdered(QStringLiteral("(?<![-<>])(?:<=?|>=?)(?![<>])\\s*" QUILLON_FAILURE_KIND "|"
                                                            QUILLON_FAILURE_KIND "\\s*(?:<=?|>=?)(?![<>])"));
    static const QRegularExpression kUnequal(QStringLiteral("!=\\s*" QUILLON_FAILURE_KIND "|" QUILLON_FAILURE_KIND "\\s*!="));
    static const QRegularExpression kFailuresCompared(QStringLiteral(
        "\\b(?:failureOf|logged|loggedFailure)" QUILLON_ARGS "\\s*[!=]=\\s*(?:\\w+\\s*::\\s*)*(?:failureOf|logged|loggedFailure)\\s*\\("));
    static const QRegularExpression kSentenceRead(QStringLiteral(
        QUILLON_SENTENCE QUILLON_ARGS
        "\\s*(?:(?:\\.|->)\\s*(?:contains|startsWith|endsWith|indexOf|lastIndexOf|compare|count|section|split|left|right|mid|sliced)\\s*\\(|[!=]=)|"
        "[!=]=\\s*" QUILLON_SENTENCE "\\s*\\("));
    static const QRegularExpression kSentenceHeld(QStringLiteral("\\b(\\w+)\\s*=\\s*" QUILLON_SENTENCE "\\s*\\("));
    // What names a failure in a cast: a name that ends in "failure" (not the sign-in's), a
    // variable or parameter of the Failure type, or a call that answers one.
    static const QRegularExpression kFailureHeld(QStringLiteral(
        "\\bFailure\\s+(\\w+)\\s*[=;{(),]|\\bauto\\s*&?\\s+(\\w+)\\s*=\\s*(?:\\w+\\s*::\\s*)*(?:failureOf|logged|loggedFailure|onNetwork)\\s*\\("));
#undef QUILLON_ARGS
#undef QUILLON_FAILURE_KIND
#undef QUILLON_SENTENCE

    // The match, with the arguments of the call it names shortened.
    const auto shown = [](const QRegularExpressionMatch& match) {
        QString text = match.captured(0);
        if (match.capturedLength(QStringLiteral("args")) > 0) {
            text.replace(match.capturedStart(QStringLiteral("args")) - match.capturedStart(0), match.capturedLength(QStringLiteral("args")),
                         QStringLiteral("(...)"));
        }
        return text.simplified();
    };
    const auto all = [&](const QRegularExpression& pattern, const QString& text) {
        QStringList found;
        for (auto matches = pattern.globalMatch(text); matches.hasNext();) {
            const QRegularExpressionMatch match = matches.next();
            if (!match.captured(0).contains(QLatin1String("SignInFailure"))) found << shown(match);
        }
        return found;
    };

    QStringList found = all(kUsingEnum.match(code).hasMatch() ? kPlain : kQualified, code);
    found << all(kLostAnswer, code) << all(kGateway, code);

    QStringList failureNames = {QStringLiteral("\\w*(?<![sS]ignIn)[fF]ailure")};
    for (auto matches = kFailureHeld.globalMatch(code); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        failureNames << (match.hasCaptured(1) ? match.captured(1) : match.captured(2));
    }
    const QRegularExpression namesFailure(QStringLiteral("\\b(%1)\\b|\\b(failureOf|logged|loggedFailure|onNetwork)\\s*\\(")
                                              .arg(failureNames.join(u'|')));
    // A failure's number compared or switched on (handing the kind on as its number, and making it
    // again of that number, tells nothing apart).
    static const QRegularExpression kComparedBefore(QStringLiteral("(?:[!=]=|(?<![-<>])[<>]=?|\\bswitch\\s*\\()\\s*$"));
    static const QRegularExpression kComparedAfter(QStringLiteral("^\\s*(?:[!=]=|[<>](?![<>]))"));
    for (auto matches = kToNumber.globalMatch(code); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        const qsizetype start = match.capturedStart(0);
        const bool compared = kComparedBefore.match(code.mid(std::max<qsizetype>(0, start - 40), std::min<qsizetype>(start, 40))).hasMatch() ||
                              kComparedAfter.match(code.mid(match.capturedEnd(0), 40)).hasMatch();
        if (compared && namesFailure.match(match.captured(0)).hasMatch()) found << match.captured(0).simplified();
    }
    found << all(kToFailure, code) << all(kOrdered, code);
    for (const Statement& statement : statementsOf(code)) {
        if (const QStringList unequal = all(kUnequal, statement.code); unequal.size() >= 2) found << unequal;
    }
    found << all(kFailuresCompared, code) << all(kSentenceRead, code);
    for (auto held = kSentenceHeld.globalMatch(code); held.hasNext();) {
        const QString name = QRegularExpression::escape(held.next().captured(1));
        found << all(QRegularExpression(QStringLiteral("\\b%1\\s*(?:(?:\\.|->)\\s*(?:contains|startsWith|endsWith|indexOf|compare)\\s*\\(|[!=]=)|"
                                                       "[!=]=\\s*%1\\b")
                                            .arg(name)),
                     code);
    }
    return found;
}

// Where code defines the function name (its name, perhaps qualified, to its closing brace), as
// its start and length in code; length 0 when code defines no such function.
std::pair<qsizetype, qsizetype> definitionOf(const QString& code, const QString& name) {
    const QRegularExpression head(QStringLiteral("(?<![\\w:])(?:\\w+\\s*::\\s*)*%1\\s*(?<params>\\((?:[^()]++|(?&params))*\\))[^;{}()]*\\{")
                                      .arg(QRegularExpression::escape(name)));
    const QRegularExpressionMatch match = head.match(code);
    if (!match.hasMatch()) return {0, 0};
    int depth = 0;
    for (qsizetype i = match.capturedEnd(0) - 1; i < code.size(); ++i) {
        if (code[i] == u'{') ++depth;
        if (code[i] == u'}' && --depth == 0) return {match.capturedStart(0), i + 1 - match.capturedStart(0)};
    }
    return {match.capturedStart(0), code.size() - match.capturedStart(0)};
}

// The hand readings of an unknown outcome in code outside the definition of the function named
// (which may word the flow's own unknown outcome).
QStringList unknownOutcomeReadsOutside(const QString& code, const QString& function) {
    const auto [start, length] = definitionOf(code, function);
    return unknownOutcomeReads(QString(code).replace(start, length, QString(length, u' ')));
}

// The flows that word an unknown outcome of their own, because no state can be read to settle it:
// whether a mail went out is nowhere to be read, so the screen says that the code may have been
// sent and offers to send a new one. Each is spared in the one function that reads it; anything
// else in its file goes through the check as every other file does.
struct FlowOwnUnknownOutcome {
    const char* file;
    const char* function;
};
const std::vector<FlowOwnUnknownOutcome> kFlowsThatWordTheirOwnUnknownOutcome = {
    // The breach monitor's ownership code.
    {"app/dark_web/dark_web_view_model.cpp", "codeRequestMayHaveGoneThrough"},
    // The password reset's code.
    {"app/authorization/authorization_tab_view_controller.cpp", "finishCodeRequest"},
};

// Where code makes a QNetworkAccessManager of its own, and so sends requests around the one HTTP
// transport (its thread, its time-outs, its sends-once rule for changes, its redirect policy):
// with new or a maker, as a variable or member by value, a temporary, or a class built on it;
// also under another name given by using or typedef. A pointer, a reference, the class's
// enumerations and a forward declaration make none.
QStringList networkManagersMade(const QString& code) {
    static const QRegularExpression kAlias(QStringLiteral("\\busing\\s+(\\w+)\\s*=\\s*(::)?QNetworkAccessManager\\s*;|"
                                                          "\\btypedef\\s+(::)?QNetworkAccessManager\\s+(\\w+)\\s*;"));
    static const QRegularExpression kForward(QStringLiteral("\\bclass\\s+QNetworkAccessManager\\s*;"));
    static const QRegularExpression kMade(QStringLiteral(
        "\\bnew\\s+(::)?QNetworkAccessManager\\b|"
        "\\b(make_unique|make_shared|unique_ptr|shared_ptr|optional|QScopedPointer|QSharedPointer)\\s*<\\s*(::)?QNetworkAccessManager\\s*>|"
        "\\bQNetworkAccessManager\\s*(\\w+\\s*)?[({;=]|"
        "\\b(class|struct)\\s+[\\w:]+\\s*(final\\s*)?:(?!:)[^;{]*\\bQNetworkAccessManager\\b"));
    QString resolved = code;
    QStringList aliases;
    for (auto matches = kAlias.globalMatch(code); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        aliases << (match.hasCaptured(1) ? match.captured(1) : match.captured(4));
    }
    resolved.remove(kAlias).remove(kForward);
    for (const QString& alias : aliases) {
        resolved.replace(QRegularExpression(QStringLiteral("(?<![\\w:])%1\\b").arg(QRegularExpression::escape(alias))),
                         QStringLiteral("QNetworkAccessManager"));
    }
    QStringList found;
    for (auto matches = kMade.globalMatch(resolved); matches.hasNext();) found << matches.next().captured(0).simplified();
    return found;
}

// The product's folders; the stand-ins and the tests are no part of the product.
const QStringList kProductFolders = {"common", "platform", "engine", "ovrel", "app", "agent"};

}  // namespace

// A screen or model that settles an unknown outcome by hand is seen, whichever way it tells the
// unknown kind apart (the kind named, what the mapping makes it of, the kind got at without its
// name, the sentences' text); code that only looks alike (the one check, the mapping's sentences,
// the check's own outcomes, the sign-in's own kinds, other statuses and transport codes, a single
// comparison with a kind that is settled, a comment or a log line naming the kind, a name that
// merely contains it) is not.
TEST(Layering, UnknownOutcomeRuleSeesHandReadingsAndSparesTheirLookalikes) {
    const struct {
        const char* code;
        const char* read;  // what the code reads by hand
    } cases[] = {
        {"if (failure == failures::Failure::noAnswer) {\n    createButton_->setEnabled(true);\n"
         "    status_->setText(tr(\"The card may have been made. You can create it again.\"));\n}",
         "::noAnswer"},
        {"switch (kind) {\ncase app::failures::Failure::noAnswer: retryButton_->show(); break;\ndefault: break;\n}", "::noAnswer"},
        {"using enum failures::Failure;\nif (kind == noAnswer || kind == serviceError) deleteButton_->setEnabled(true);", "noAnswer"},
        {"using Kind = app::failures::Failure;\nconst bool lost = kind == Kind :: noAnswer;", ":: noAnswer"},
        {"if (failures::outcomeUnknown(failure)) sendButton_->setEnabled(true);", "outcomeUnknown"},
        {"const bool mayHaveGoneThrough = std::ranges::any_of(failures, &failures::outcomeUnknown);", "outcomeUnknown"},
        // The transport's and the user pool's own words for an answer that was lost.
        {"if (error->code == static_cast<int>(platform::HttpError::Code::timedOut)) return checkForCard();", "::timedOut"},
        {"using Code = platform::HttpError::Code;\nconst auto* transport = networkError.transportError();\n"
         "if (transport && transport->code == Code::connectionLost) mayHaveBeenSent_ = true;",
         "::connectionLost"},
        {"if (restError::isTransport(*error, platform::HttpError::Code::timedOut)) checkDeletion();", "isTransport, ::timedOut"},
        {"if (error->domain == engine::NetworkError::kTransportDomain) {\n    deleteButton_->setEnabled(false);\n    checkDeletion();\n}",
         "kTransportDomain"},
        {"if (pool && pool->kind == engine::UserPoolError::Kind::malformedAnswer) unsettledPasswordChange_ = email;",
         "::malformedAnswer"},
        // A gateway's statuses, compared, tested, switched on or listed.
        {"if (error->domain == kCWHTTPErrorDomain && (error->code == 502 || error->code == 504)) return checkForCard();",
         "code == 502, code == 504"},
        {"const auto* response = networkError.responseError();\n"
         "if (response && response->statusCode() >= 502 && response->statusCode() <= 504) showCheckAgain();",
         "statusCode() >= 502, statusCode() <= 504"},
        {"if (networkError.isBadStatusCode(503)) checkButton_->show();", "isBadStatusCode(503)"},
        {"switch (error->code) {\ncase 502:\ncase 503: return checkDeletion();\ndefault: break;\n}", "case 502:, case 503:"},
        {"static const QList<int> kGateways{502, 503, 504};\nif (kGateways.contains(error->code)) checkDeletion();", "502, 503"},
        // The kind got at without its name.
        {"const failures::Failure kind = failures::logged(\"A masked card could not be deleted\", *error, failures::Request::change);\n"
         "if (static_cast<int>(kind) == 2) return checkDeletion();",
         "static_cast<int>(kind)"},
        {"switch (std::to_underlying(error->failure)) {\ncase 2: passwordMayHaveChanged(); break;\n}", "std::to_underlying(error->failure)"},
        {"if (failure == static_cast<failures::Failure>(2)) checkForCard();", "static_cast<failures::Failure>(2)"},
        {"if (failure != failures::Failure::noNetwork && failure != failures::Failure::serviceUnreachable &&\n"
         "    failure != failures::Failure::serviceError) {\n    return checkForCard();\n}",
         "!= failures::Failure::noNetwork, != failures::Failure::serviceUnreachable, != failures::Failure::serviceError"},
        {"const bool lost = kind > Failure::serviceUnreachable && kind < Failure::serviceError;",
         "> Failure::serviceUnreachable, < Failure::serviceError"},
        {"const bool unknown = failures::failureOf(*error, hasNetwork, failures::Request::change) != failures::failureOf(*error, hasNetwork);",
         "failureOf(...) != failures::failureOf("},
        // The sentences' text read.
        {"if (failures::sentence(failure) != failures::readSentence(failure)) checkButton_->show();", "failures::sentence(...) !="},
        {"if (failures::said(\"The card could not be deleted\", *error, failures::Request::change).contains(tr(\"may have\"))) {\n"
         "    checkDeletion();\n}",
         "failures::said(...).contains("},
        {"const QString text = failures::sentence(kind);\nif (text.startsWith(tr(\"No answer came\"))) return checkForCard();",
         "text.startsWith("},
        // The check and the mapping, as screens use them.
        {"if (OutcomeCheck::isNeeded(kind)) return checkForCard();", nullptr},
        {"status_->setText(failures::sentence(failure, failures::Request::change));", nullptr},
        {"const QString text = failures::sentence(failure);\nif (!text.isEmpty()) status_->setText(text);", nullptr},
        {"case OutcomeCheck::Outcome::unknown: checkAgainButton_->show(); break;", nullptr},
        {"if (finding == OutcomeCheck::Finding::unreadable) return found(OutcomeCheck::Finding::unreadable);", nullptr},
        {"if (failure == failures::Failure::refusedInput) return {failures::readSentence(failures::Failure::serviceError), false};", nullptr},
        {"if (failure != failures::Failure::keyring) status_->setText(failures::sentence(failure));", nullptr},
        {"const bool ended = failures::failureOf(*error, true) == failures::Failure::signInEnded;", nullptr},
        {"return failures::sentence(failures::networkReachable() ? Failure::serviceUnreachable : Failure::noNetwork);", nullptr},
        // The sign-in's own kinds, other statuses and transport codes, numbers that are no status.
        {"if (const auto signIn = error->signInFailure()) return *signIn != engine::SignInFailure::ended;", nullptr},
        {"case engine::SignInFailure::noAnswer: return Failure::signInNoAnswer;", nullptr},
        {"return network.isBadStatusCode(401) || network.isBadStatusCode(403) || network.isBadStatusCode(404);", nullptr},
        {"if (response.statusCode < 200 || response.statusCode > 299 || response.body.isEmpty()) return fail();", nullptr},
        {"return status && *status >= 500 && *status < 600;", nullptr},
        {"case platform::HttpError::Code::responseTooLarge: return completion(Result::answered);", nullptr},
        {"if (width() < 504) stackButtons();\nresize(502, 300);", nullptr},
        {"return done(Result::failure(QString::number(static_cast<int>(kind))));\n"
         "cardsFailure_ = static_cast<failures::Failure>(kind.toInt());",
         nullptr},
        {"const int row = static_cast<int>(failures_.size());\nconst auto code = static_cast<int>(engine::AuthenticationError::failed);",
         nullptr},
        // Comments, log lines and names that merely contain the words.
        {"// noAnswer: the deletion got none, and the card read afterwards is open.\nshowStatus(text, true);", nullptr},
        {"platform::log(\"Failure::noAnswer for the deletion; outcomeUnknown\");", nullptr},
        {"platform::log(\"timed out (HttpError::Code::timedOut) or 502 from the gateway\");", nullptr},
        {"noAnswerNote_->setVisible(true);\nconst bool noAnswer = reply == nullptr;", nullptr},
        {"const bool timedOutBefore = statusOf(timedOutRow_) == Status::shown;", nullptr},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(unknownOutcomeReads(codeText(QString::fromUtf8(item.code))).join(QStringLiteral(", ")).toStdString(),
                  item.read ? item.read : "")
            << item.code;
    }
}

// A flow that words its own unknown outcome is spared in its one function only: a reading
// anywhere else in its file is seen, and so is one in a function that merely shares the name's
// start or calls the spared one.
TEST(Layering, TheOwnUnknownOutcomeIsSparedInItsOneFunction) {
    const char* spared = "bool codeMayHaveGoneOut(failures::Failure failure) { return failures::outcomeUnknown(failure); }\n";
    const struct {
        std::string code;
        const char* read;  // what is read outside the spared function
    } cases[] = {
        {spared, ""},
        {std::string(spared) + "void Model::send() {\n    manager_->send([this](auto result) {\n"
                               "        if (!result) return done(codeMayHaveGoneOut(failureOf(result.error())));\n    });\n}",
         ""},
        {std::string(spared) + "void Model::verify() {\n    if (failures::outcomeUnknown(kind)) checkAgain();\n}", "outcomeUnknown"},
        {"void Model::verify() {\n    if (kind == failures::Failure::noAnswer) checkAgain();\n}\n" + std::string(spared), "::noAnswer"},
        {std::string(spared) +
             "bool codeMayHaveGoneOutToo(failures::Failure failure) {\n    return failure == failures::Failure::noAnswer;\n}",
         "::noAnswer"},
        {"bool codeMayHaveGoneOut(failures::Failure failure);\nvoid Model::verify() { if (failures::outcomeUnknown(kind)) checkAgain(); }",
         "outcomeUnknown"},
    };
    for (const auto& item : cases) {
        const QString code = codeText(QString::fromStdString(item.code));
        EXPECT_EQ(unknownOutcomeReadsOutside(code, QStringLiteral("codeMayHaveGoneOut")).join(QStringLiteral(", ")).toStdString(), item.read)
            << item.code;
    }
}

// Only the mapping (which decides the kind), the one check (which settles it), the REST layer
// (which turns the transport's codes and statuses into errors) and the one function of each flow
// that words an unknown outcome of its own read whether a request's outcome is unknown; every
// other file of the application, and the rest of those flows' files, goes through the check or
// the mapping's sentences. A listed function that no longer reads it leaves the list.
TEST(Layering, OnlyTheOneCheckAndTheNamedFlowsReadAnUnknownOutcome) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    QStringList except = {QStringLiteral("app/services/failure_texts."), QStringLiteral("app/services/outcome_check."),
                          QStringLiteral("app/services/rest/")};
    for (const auto& flow : kFlowsThatWordTheirOwnUnknownOutcome) except << QString::fromLatin1(flow.file);
    auto breaches = applicationBreaches(root, except, [](const QString& source) { return unknownOutcomeReads(codeText(source)); });
    for (const auto& flow : kFlowsThatWordTheirOwnUnknownOutcome) {
        const QString code = codeOf(QDir(root).filePath(QString::fromLatin1(flow.file)));
        const auto [start, length] = definitionOf(code, QString::fromLatin1(flow.function));
        EXPECT_FALSE(unknownOutcomeReads(code.mid(start, length)).isEmpty())
            << flow.file << ": " << flow.function << " no longer words an unknown outcome of its own: remove it from the list";
        if (const QStringList found = unknownOutcomeReadsOutside(code, QString::fromLatin1(flow.function)); !found.isEmpty()) {
            breaches[QString::fromLatin1(flow.file)] = found;
        }
    }
    for (const auto& [file, found] : breaches) {
        ADD_FAILURE() << file.toStdString() << ": settles an unknown outcome by hand (" << found.join(QStringLiteral(", ")).toStdString()
                      << "): go through OutcomeCheck";
    }
}

// Each way of making a network access manager of one's own is seen, and what only names the class
// (a pointer, its enumerations, a forward declaration, a comment or a log line) is not.
TEST(Layering, TransportRuleSeesEveryManagerMadeAndSparesTheirLookalikes) {
    const struct {
        const char* code;
        const char* made;  // the manager the code makes
    } cases[] = {
        {"auto* manager = new QNetworkAccessManager(this);\nmanager->get(QNetworkRequest(url));", "new QNetworkAccessManager"},
        {"QNetworkAccessManager manager;\nQNetworkReply* reply = manager.post(request, body);", "QNetworkAccessManager manager;"},
        {"iconFetcher_ = std::make_unique<QNetworkAccessManager>();", "make_unique<QNetworkAccessManager>"},
        {"std::optional<QNetworkAccessManager> network_;", "optional<QNetworkAccessManager>"},
        {"using Network = QNetworkAccessManager;\nauto* network = new Network(this);", "new QNetworkAccessManager"},
        {"typedef ::QNetworkAccessManager Fetcher;\nFetcher fetcher{this};", "QNetworkAccessManager fetcher{"},
        {"QNetworkAccessManager().get(QNetworkRequest(QUrl(url)));", "QNetworkAccessManager("},
        {"class IconFetcher final : public QObject, private QNetworkAccessManager {",
         "class IconFetcher final : public QObject, private QNetworkAccessManager"},
        {"class QNetworkAccessManager;\nvoid attach(QNetworkAccessManager* manager);", nullptr},
        {"if (reply->operation() == QNetworkAccessManager::PostOperation) return;", nullptr},
        {"// The transport's QNetworkAccessManager lives on the network thread.\n"
         "platform::log(\"new QNetworkAccessManager(...) refused\");",
         nullptr},
        {"platform::HttpTransport::shared().send(std::move(request), std::move(completion));", nullptr},
        {"QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);", nullptr},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(networkManagersMade(codeText(QString::fromUtf8(item.code))).join(QStringLiteral(", ")).toStdString(),
                  item.made ? item.made : "")
            << item.code;
    }
}

// Every request of the product goes through the one HTTP transport (platform/http): no other
// file of the product makes a network access manager of its own. The stand-ins and the tests,
// which are not the product, are not read.
TEST(Layering, OnlyTheTransportMakesANetworkAccessManager) {
    const QString root = sourceDirectory();
    ASSERT_FALSE(root.isEmpty());
    for (const QString& folder : kProductFolders) {
        for (const QString& file : sourcesUnder(root, folder, QDirIterator::Subdirectories)) {
            if (file.startsWith(QLatin1String("platform/http/"))) continue;
            if (const QStringList found = networkManagersMade(codeOf(QDir(root).filePath(file))); !found.isEmpty()) {
                ADD_FAILURE() << file.toStdString() << ": makes a network access manager ("
                              << found.join(QStringLiteral(", ")).toStdString() << "): send through platform::HttpTransport";
            }
        }
    }
}
