// The login agent's autostart command line as a desktop entry's "Exec" value.
#include <gtest/gtest.h>

#include "app/shell/autostart_entry.h"

using namespace app;

// Runs a table of argument lists through desktopEntryExecValue and compares each result, character
// for character, with the quoted and escaped text expected.
TEST(AutostartEntryTest, ExecValueQuotesEachArgumentAndEscapesItForTheDesktopEntryFormat) {
    // The expected values are raw literals, so each backslash shown is really in the output. Two
    // escapings stack: quoting turns $ into \$, then the entry's string format doubles that
    // backslash, giving \\$; a backslash in a path thus becomes four. A newline needs only the
    // second, hence a single \n, and % is doubled because %f would be a field code.
    const struct {
        QStringList arguments;
        const char* expected;
    } cases[] = {
        {{QStringLiteral("/opt/quillon/corvane-agent")}, R"("/opt/quillon/corvane-agent")"},
        {{QStringLiteral("/home/ann lee/bin/corvane-agent")}, R"("/home/ann lee/bin/corvane-agent")"},
        {{QStringLiteral("/home/$USER/corvane-agent")}, R"("/home/\\$USER/corvane-agent")"},
        {{QStringLiteral("/tmp/`id`/corvane-agent")}, R"("/tmp/\\`id\\`/corvane-agent")"},
        {{QStringLiteral("/tmp/100%/%f/corvane-agent")}, R"("/tmp/100%%/%%f/corvane-agent")"},
        {{QStringLiteral("/tmp/back\\slash/corvane-agent")}, R"("/tmp/back\\\\slash/corvane-agent")"},
        {{QStringLiteral("/tmp/say \"hi\"/corvane-agent")}, R"("/tmp/say \\"hi\\"/corvane-agent")"},
        {{QStringLiteral("/tmp/a;b|c&d>e<f~g*h?i#j(k)l'm/corvane-agent")}, R"("/tmp/a;b|c&d>e<f~g*h?i#j(k)l'm/corvane-agent")"},
        {{QStringLiteral("/tmp/line\nbreak\tand tab/corvane-agent")}, R"("/tmp/line\nbreak\tand tab/corvane-agent")"},
        {{QStringLiteral("/opt/a b/corvane-agent"), QStringLiteral("--from $HOME")}, R"("/opt/a b/corvane-agent" "--from \\$HOME")"},
    };
    // EXPECT_EQ lets later rows run after a mismatch, and the trace names the failing row by its
    // arguments.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(desktopEntryExecValue(c.arguments).toStdString(), c.expected);
    }
}
