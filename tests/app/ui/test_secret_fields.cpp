// The fields that show a secret (the security key on the sign-up, sign-in and preferences screens,
// the password-reset code, the funding card's number and expiry, the ownership code): each
// copies it, from the keys and from the context menu, only with the clipboard's secret mark, keeps
// it from the input method and from drags, and none puts it on the X11 selection when it is
// selected (checked under xcb, skipped elsewhere). The program's own copy of a secret on the
// clipboard goes once another program takes the clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#ifdef QUILLON_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "app/authorization/authorization_password_recovery_view_controllers.h"
#include "app/authorization/authorization_secret_code_view_controllers.h"
#include "app/cards/funding_source_steps.h"
#include "app/dark_web/email_confirmation_view_controllers.h"
#include "app/preferences/account_preferences_sheets.h"
#include "app/ui/clipboard.h"
#include "app/ui/controls/text_fields.h"
#include "tests/app/authorization/authorization_test_support.h"
#include "tests/app/support/primary_selection.h"
#include "tests/support/qt_wait.h"

using namespace app;

namespace {

const QString kSecretKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// Every screen with a field that holds a secret, shown, with the field filled.
class SecretFieldScreens {
public:
    struct Field {
        const char* what;
        QLineEdit* field;
    };

    SecretFieldScreens() {
        auto* remember = own(std::make_unique<AuthorizationRememberSecretCodeViewController>(env_.make(), false));
        remember->setup(kSecretKey, [] {}, false);
        auto* warning = own(std::make_unique<AuthorizationRememberSecretCodeViewController>(env_.make(), true));
        warning->setup(kSecretKey, [] {}, false);
        auto* enter = own(std::make_unique<AuthorizationEnterSecretCodeViewController>(env_.make()));
        auto* restore = own(std::make_unique<AuthorizationRestorePasswordViewController>(env_.make()));
        auto* card = own(std::make_unique<CWFundingSourceCredentialsController>());
        auto* ownership = own(std::make_unique<dark_web::EmailConfirmationSendCodeViewController>(QStringLiteral("a@b.c")));
        auto* keySheet = own(std::make_unique<AccountPreferencesSecurityKeyViewController>());
        keySheet->setSecurityKey(kSecretKey);
        for (auto& screen : screens_) {
            screen->view()->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(screen->view()));
        }
        enter->secretCodeTextField()->setText(QStringLiteral("01234567-89abcdef-01234567-89abcdef"));
        restore->confirmationCodeTextField()->setText(QStringLiteral("482913"));
        card->cardNumberTextField()->setText(QStringLiteral("5555 5555 5555 4444"));
        card->expirationDateTextField()->setText(QStringLiteral("07/39"));
        ownership->codeField()->setText(QStringLiteral("123456"));
        fields = {
            {"sign-up key", remember->secretCodeTextField()},
            {"sign-up key, Are you sure?", warning->secretCodeTextField()},
            {"sign-in key", enter->secretCodeTextField()},
            {"password-reset code", restore->confirmationCodeTextField()},
            {"funding card number", card->cardNumberTextField()},
            {"funding card expiry", card->expirationDateTextField()},
            {"ownership code", ownership->codeField()},
            {"preferences key", keySheet->securityKeyTextField()},
        };
    }

    std::vector<Field> fields;

private:
    template <typename Screen>
    Screen* own(std::unique_ptr<Screen> screen) {
        Screen* raw = screen.get();
        screens_.push_back(std::move(screen));
        return raw;
    }

    authorization_testing::TestEnvironment env_;
    std::vector<std::unique_ptr<ui::ViewController>> screens_;
};

// Opens the widget's context menu from the keyboard and triggers its Copy item.
void copyFromMenu(QWidget* widget) {
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, widget->rect().center(), widget->mapToGlobal(widget->rect().center()));
    QApplication::sendEvent(widget, &menuKey);
    ASSERT_TRUE(testing_support::waitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* copy = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text().section(QLatin1Char('\t'), 0, 0) == QLatin1String("&Copy")) copy = action;
    }
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->isEnabled());
    copy->trigger();
    menu->close();
}

// What Ctrl+C (or the menu's Copy) put on the clipboard is the text, as plain text with the
// secret mark and in no other form.
void expectCopiedAsSecret(const QString& text) {
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), text);
    EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    EXPECT_FALSE(copied->hasHtml());
}

TEST(SecretFields, EverySecretIsCopiedOnlyWithTheSecretMark) {
    SecretFieldScreens screens;
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const auto& [what, field] : screens.fields) {
        SCOPED_TRACE(what);
        const QString text = field->text();
        ASSERT_FALSE(text.isEmpty());
        const std::pair<const char*, std::function<void()>> ways[] = {
            {"Ctrl+C", [field = field] { QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier); }},
            {"menu Copy", [field = field] { copyFromMenu(field); }},
        };
        for (const auto& [how, copy] : ways) {
            SCOPED_TRACE(how);
            clipboard->clear();
            field->setFocus();
            field->selectAll();
            copy();
            expectCopiedAsSecret(text);
            EXPECT_EQ(field->text(), text);
        }
    }
}

// A selectable label that shows a secret: the keys and its menu copy it the same way.
TEST(SecretFields, ASecretLabelIsCopiedOnlyWithTheSecretMark) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);  // owned by the window
    auto* label = new QLabel(QStringLiteral("5555 5555 5555 4444"), &window);  // owned by the window
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui::copyOnlyAsSecret(label);
    layout->addWidget(label);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Ctrl+C", [label] { QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier); }},
        {"menu Copy", [label] { copyFromMenu(label); }},
    };
    for (const auto& [how, copy] : ways) {
        SCOPED_TRACE(how);
        QGuiApplication::clipboard()->clear();
        label->setFocus();
        label->setSelection(0, int(label->text().size()));
        ASSERT_EQ(label->selectedText(), label->text());
        copy();
        expectCopiedAsSecret(label->text());
    }
}

// Every secret field tells the input method that it holds sensitive data, so that it predicts
// nothing and learns nothing of it, and drags nothing out of it; a password keeps saying so while
// it is shown.
TEST(SecretFields, EverySecretIsKeptFromTheInputMethodAndFromDrags) {
    SecretFieldScreens screens;
    CWSecureTextField password;
    password.setText(QStringLiteral("hunter2-hunter2"));
    std::vector<SecretFieldScreens::Field> fields = screens.fields;
    fields.push_back({"password, hidden", &password});
    CWSecureTextField shown;
    shown.setEchosBullets(true);
    fields.push_back({"password, shown", &shown});
    for (const auto& [what, field] : fields) {
        SCOPED_TRACE(what);
        const auto hints = Qt::InputMethodHints(field->inputMethodQuery(Qt::ImHints).toInt());
        EXPECT_TRUE(hints.testFlag(Qt::ImhSensitiveData));
        EXPECT_TRUE(hints.testFlag(Qt::ImhNoPredictiveText));
        EXPECT_EQ(hints.testFlag(Qt::ImhHiddenText), field->echoMode() != QLineEdit::Normal);
        EXPECT_FALSE(field->dragEnabled());
    }
}

TEST(SecretFields, NoSelectedSecretReachesTheX11Selection) {
    if (!QGuiApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "the platform has no X11 selection";
    SecretFieldScreens screens;
    for (const auto& [what, field] : screens.fields) {
        SCOPED_TRACE(what);
        const QString text = field->text();
        const std::optional<QString> selection = app_testing::selectionAfterSelectingAll(field);
        ASSERT_TRUE(selection.has_value());
        ASSERT_EQ(field->selectedText(), text);
        EXPECT_NE(*selection, text);
    }
}

#ifdef QUILLON_HAVE_XCB
// Another program of the session, with a connection of its own to the X server, copies something:
// it owns CLIPBOARD from then on (as long as the connection stays open).
class OtherClipboardOwner {
public:
    OtherClipboardOwner() : connection_(xcb_connect(qgetenv("DISPLAY").constData(), nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          screen->root_visual, 0, nullptr);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, 9, "CLIPBOARD"), nullptr);
        if (atom) clipboard_ = atom->atom;
        std::free(atom);
    }
    ~OtherClipboardOwner() { xcb_disconnect(connection_); }

    bool takeClipboard() {
        if (!clipboard_) return false;
        xcb_set_selection_owner(connection_, window_, clipboard_, XCB_CURRENT_TIME);
        return owns();
    }
    bool owns() {
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr);
        const bool owner = reply && reply->owner == window_;
        std::free(reply);
        return owner;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    xcb_atom_t clipboard_ = 0;
};
#endif

// A secret the program put on the clipboard stays in its memory only while the program offers
// it: once another program copies something, the program's copy reads zeros and is let go, and
// the clipboard stays the other program's.
TEST(SecretFields, TheProgramsCopyOfASecretGoesWhenAnotherProgramTakesTheClipboardX11) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) GTEST_SKIP() << "the platform has no X11 selection";
#ifndef QUILLON_HAVE_XCB
    GTEST_SKIP() << "built without xcb";
#else
    ui::copySecretToClipboard(kSecretKey);
    ASSERT_TRUE(testing_support::waitFor([&] { return clipboard->ownsClipboard(); }));
    ASSERT_TRUE(ui::holdsClipboardSecret());
    // The clipboard's data shares the program's copy, as every copy of its text does.
    const QString replaced = clipboard->mimeData()->text();
    // A second secret takes the first one's place: the first one goes.
    ui::copySecretToClipboard(kSecretKey.toUpper());
    EXPECT_EQ(replaced, QString(kSecretKey.size(), QChar(0))) << "the replaced copy was let go without being overwritten";
    ASSERT_TRUE(ui::holdsClipboardSecret());
    const QString offered = clipboard->mimeData()->text();
    ASSERT_EQ(offered, kSecretKey.toUpper());

    OtherClipboardOwner other;
    ASSERT_TRUE(other.takeClipboard());
    EXPECT_TRUE(testing_support::waitFor([&] { return !ui::holdsClipboardSecret(); })) << "the program kept its copy";
    EXPECT_EQ(offered, QString(kSecretKey.size(), QChar(0))) << "the copy was let go without being overwritten";
    EXPECT_FALSE(clipboard->ownsClipboard());
    EXPECT_TRUE(other.owns()) << "the other program's clipboard was taken from it";
#endif
}

}  // namespace
