// Bench infrastructure for bench/support/signed_in_session.sh: prepares a signed-in start of corvane
// against the stand-in services named by the deployment values (QUILLON_* variables), with the
// Secret Service of the session bus.
//   signed_in_user sign-up EMAIL PASSWORD   signs the address up (the stand-in mails the code)
//   signed_in_user sign-in EMAIL PASSWORD [LOGINS]
//                                           signs in as corvane does (the session and the client
//                                           key in the keychain), saves LOGINS logins (default 2)
//                                           one after the other through the account's
//                                           saved-logins manager and marks the onboarding and the
//                                           start-at-login question as done, so the next start of
//                                           corvane restores the sign-in on the main screen with
//                                           those saved logins
// Exits 0 on success; prints what failed otherwise.

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/services/settings.h"
#include "app/services/statistics/server_environment.h"
#include "common/sodium_init.h"
#include "engine/auth/authentication_manager.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/facade/engine.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch_queue.h"

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "signed_in_user: %s\n", what);
    QCoreApplication::exit(1);
    return 1;
}

// Goes on with every sign-in step; the account reaches `signedIn` on the main queue.
class Delegate final : public engine::AuthenticationManagerDelegate {
public:
    std::function<void(engine::UserAccount)> signedIn;

    void authenticationManagerDidGenerateMasterSecret(engine::AuthenticationManager&, const shared::Bytes&,
                                                      std::function<void()> completion) override {
        completion();
    }
    void authenticationManagerDidRequireMasterSecret(engine::AuthenticationManager&, std::function<void(shared::Bytes)>) override {
        platform::DispatchQueue::main()->async([] { fail("the account asks for its security key (use a new address)"); });
    }
    void authenticationManagerDidSignIn(engine::AuthenticationManager&, const engine::UserAccount& account) override {
        platform::DispatchQueue::main()->async([this, account] { signedIn(account); });
    }
    void authenticationManagerDidFailToSignIn(engine::AuthenticationManager&, const engine::AuthenticationManagerError&) override {
        platform::DispatchQueue::main()->async([] { fail("sign-in failed"); });
    }
};

struct SignIn {
    std::shared_ptr<engine::AuthenticationManager> auth;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<engine::Engine> engine;
    std::shared_ptr<engine::AccountManager> accounts;

    int logins = 2;

    void saveLogins(int left) {
        if (left == 0) {
            app::Settings::standard().setOnboardingFinishDate(QDateTime::currentDateTimeUtc());
            app::Settings::standard().setAutoLaunchConsentGranted(true);
            platform::UserDefaults::standard().synchronize();
            std::printf("signed in with %d saved logins\n", logins);
            return QCoreApplication::exit(0);
        }
        const std::string n = std::to_string(left);
        accounts->add("user" + n + "@example.com", "a saved password " + n, "site" + n + ".example.com",
                      [this, left](std::optional<engine::SecretsError> error) {
                          platform::DispatchQueue::main()->async([this, left, failed = error.has_value()] {
                              if (failed) return void(fail("a login was not saved"));
                              saveLogins(left - 1);
                          });
                      });
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    shared::ensureSodium();
    constexpr const char* usage = "usage: signed_in_user sign-up EMAIL PASSWORD | sign-in EMAIL PASSWORD [LOGINS]";
    if (argc != 4 && argc != 5) return fail(usage);
    const std::string mode = argv[1], email = argv[2], password = argv[3];
    SignIn run;
    if (argc == 5) {
        run.logins = std::atoi(argv[4]);
        if (mode != "sign-in" || run.logins < 0) return fail(usage);
    }
    run.auth = engine::AuthenticationManager::create(engine::CognitoConfiguration::fromDeployment());
    run.auth->setDelegate(run.delegate);
    if (mode == "sign-up") {
        QTimer::singleShot(0, [&] {
            run.auth->signUp(email, password, [](std::optional<engine::AuthenticationManagerError> error) {
                platform::DispatchQueue::main()->async([confirmed = !error, refused = error && !error->is(engine::AuthenticationError::notConfirmed)] {
                    if (refused) return void(fail("sign-up refused"));
                    std::printf(confirmed ? "signed up\n" : "signed up, to be confirmed\n");
                    QCoreApplication::exit(0);
                });
            });
        });
    } else if (mode == "sign-in") {
        run.delegate->signedIn = [&](engine::UserAccount account) {
            run.engine = engine::Engine::create(account, app::ServerEnvironment::endpointConfiguration().toStdString());
            run.engine->provideAccountManager(
                [&](std::shared_ptr<engine::AccountManager> accounts) {
                    run.accounts = std::move(accounts);
                    run.saveLogins(run.logins);
                },
                [](auto) { platform::DispatchQueue::main()->async([] { fail("no saved-logins manager"); }); });
        };
        QTimer::singleShot(0, [&] { run.auth->signIn(email, password); });
    } else {
        return fail(usage);
    }
    return QCoreApplication::exec();
}
