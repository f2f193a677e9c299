// Runs one read, write and removal against the Secret Service and prints one line per call:
//   "<operation> ok [present|absent]" or "<operation> <unavailable|notAnswering|locked|dismissed|refused|failed> <message>".
// Tests start it with a session bus that has no Secret Service (libsecret keeps one connection per
// process, so that case needs a process of its own). Exit status 0 unless it could not run.
#include <cstdio>
#include <string>

#include "platform/keychain/keychain.h"

namespace {

void report(const char* operation, const platform::KeychainError& error) {
    std::printf("%s %s %s\n", operation, platform::keychainErrorCodeName(error.code), error.message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string service = argc > 1 ? argv[1] : "app.quillon.corvane.test";
    const std::string group = "app.quillon.corvane.shared";
    const std::string account = "probe";
    platform::SecretServiceKeychain keychain;

    auto read = keychain.read(service, group, account);
    if (read) std::printf("read ok %s\n", read->has_value() ? "present" : "absent");
    else report("read", read.error());

    auto write = keychain.write(service, group, account, QByteArray("probe", 5));
    if (write) std::printf("write ok\n");
    else report("write", write.error());

    auto removed = keychain.remove(service, group, account);
    if (removed) std::printf("remove ok\n");
    else report("remove", removed.error());
    std::fflush(stdout);
    return 0;
}
