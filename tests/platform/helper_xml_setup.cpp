// A second process for the updater tests: counts the calls that set up libxml2's parser (its
// xmlInitParser, interposed here and passed on), and prints the count after an updater was made
// ("made N") and after it parsed a feed ("parsed N"), then the feed's version.
#include <dlfcn.h>

#include <cstdio>

#include "platform/update/updater.h"

namespace {
int gSetUps = 0;
}  // namespace

extern "C" void xmlInitParser() {
    ++gSetUps;
    using SetUp = void (*)();
    static const auto next = reinterpret_cast<SetUp>(dlsym(RTLD_NEXT, "xmlInitParser"));
    if (next) next();
}

int main() {
    platform::Updater updater(QUrl(QStringLiteral("https://updates.invalid/feed.xml")), QStringLiteral("1.0"));
    std::printf("made %d\n", gSetUps);
    const auto release =
        platform::Updater::parseFeed("<releases><release version=\"1.4\"><url>https://x.example/</url></release></releases>");
    std::printf("parsed %d\n", gSetUps);
    std::printf("%s\n", release ? qPrintable(release->version) : "refused");
    return 0;
}
