#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/ui/controls/palette.h"
#include "app/ui/controls/text_fields.h"
#include "tests/app/support/contrast.h"
#include "tests/support/qt_wait.h"

using app::Color;
using app::ColorCatalogue;

namespace {

struct Member {
    const char* asset;
    Color::Member (*read)();
};

// Every member of the palette with the asset name it must read.
const Member kMembers[] = {
    {"DefaultTextFieldBorder", &Color::TextField::Default::border},
    {"DefaultTextFieldFill", &Color::TextField::Default::fill},
    {"DefaultTextFieldFocusedBorder", &Color::TextField::Default::focusedBorder},
    {"DefaultTextFieldAccentuatedBorder", &Color::TextField::Default::accentuatedBorder},
    {"TextColorInformation", &Color::Text::information},
    {"TextColorNotice", &Color::Text::notice},
    {"TextColorPrimary", &Color::Text::primary},
    {"TextColorSecondary", &Color::Text::secondary},
    {"TextColorTableTitle", &Color::Text::tableTitle},
    {"TextColorAlert", &Color::Text::alert},
    {"TextColorSuccess", &Color::Text::success},
    {"TextColorWarning", &Color::Text::warning},
    {"PrivacyStatusProtected", &Color::PrivacyStatus::protected_},
    {"PrivacyStatusUnprotected", &Color::PrivacyStatus::unprotected},
    {"PrivacyStatusVulnerable", &Color::PrivacyStatus::vulnerable},
    {"PrivacyStatusBadgeText", &Color::PrivacyStatus::badgeText},
    {"Background", &Color::Common::background},
    {"Separator", &Color::Common::separator},
    {"InfoBox", &Color::Common::infoBox},
    {"SheetEdge", &Color::Common::sheetEdge},
    {"ControlEdge", &Color::Common::controlEdge},
    {"SupportButtonFill", &Color::Button::Support::fill},
    {"SupportButtonHighlight", &Color::Button::Support::highlight},
    {"SupportButtonHover", &Color::Button::Support::hover},
    {"SupportButtonText", &Color::Button::Support::text},
    {"PrimaryButtonFill", &Color::Button::Primary::fill},
    {"PrimaryButtonHighlight", &Color::Button::Primary::highlight},
    {"PrimaryButtonHover", &Color::Button::Primary::hover},
    {"PrimaryButtonText", &Color::Button::Primary::text},
    {"ActionButtonBorder", &Color::Button::Action::border},
    {"ActionButtonHighlight", &Color::Button::Action::highlight},
    {"ActionButtonHover", &Color::Button::Action::hover},
    {"ActionButtonText", &Color::Button::Action::text},
    {"DisabledAntiTrackingButtonFill", &Color::Button::DisabledAntiTracking::fill},
    {"DisabledAntiTrackingButtonHighlight", &Color::Button::DisabledAntiTracking::highlight},
    {"DisabledAntiTrackingButtonHover", &Color::Button::DisabledAntiTracking::hover},
    {"DisabledAntiTrackingButtonText", &Color::Button::DisabledAntiTracking::text},
    {"OnboardingReplayButtonFill", &Color::Button::OnboardingReplayButton::fill},
    {"OnboardingReplayButtonHighlight", &Color::Button::OnboardingReplayButton::highlight},
    {"OnboardingReplayButtonHover", &Color::Button::OnboardingReplayButton::hover},
    {"OnboardingReplayButtonText", &Color::Button::OnboardingReplayButton::text},
    {"TextOnlyEnabledText", &Color::Button::TextOnly::enabledText},
    {"TextOnlyHoverText", &Color::Button::TextOnly::hoverText},
    {"TextOnlyHighlightText", &Color::Button::TextOnly::highlightText},
    {"SelectableButtonText", &Color::Button::Selectable::text},
    {"SelectableButtonFill", &Color::Button::Selectable::fill},
    {"SelectableButtonHover", &Color::Button::Selectable::hover},
    {"SelectableButtonHighlight", &Color::Button::Selectable::highlight},
    {"SelectableButtonSelectedBorder", &Color::Button::Selectable::selectedBorder},
    {"CardMaskingWalletEnabled", &Color::CardMaskingWallet::enabled},
    {"CardMaskingWalletDisabled", &Color::CardMaskingWallet::disabled},
    {"DarkWebSpinnerForeground", &Color::DarkWebSpinner::foreground},
    {"DarkWebSpinnerBackground", &Color::DarkWebSpinner::background},
};

TEST(Palette, EveryMemberReadsItsAssetFromTheApplicationCatalogue) {
    ASSERT_EQ(std::size(kMembers), 53u);
    EXPECT_EQ(ColorCatalogue::main().count(), 53);
    for (const Member& member : kMembers) {
        const auto& color = member.read();
        ASSERT_TRUE(color.has_value()) << member.asset;
        EXPECT_EQ(color->name(), QString::fromLatin1(member.asset));
        EXPECT_EQ(color, ColorCatalogue::main().color(QString::fromLatin1(member.asset))) << member.asset;
        // Made once: every read is the same object.
        EXPECT_EQ(&member.read(), &color) << member.asset;
    }
}

TEST(Palette, AMissingAssetLeavesOnlyThatColourUnset) {
    QJsonObject root;
    for (const Member& member : kMembers) {
        if (QLatin1String(member.asset) == QLatin1String("InfoBox")) continue;
        root.insert(QString::fromLatin1(member.asset), QJsonObject{{"light", "#102030"}, {"dark", "#405060"}});
    }
    root.insert(QStringLiteral("NotAColour"), QJsonObject{{"light", "nonsense"}, {"dark", "#405060"}});
    const auto catalogue = ColorCatalogue::fromJson(QJsonDocument(root).toJson());
    ASSERT_TRUE(catalogue.has_value());
    EXPECT_FALSE(catalogue->color(QStringLiteral("InfoBox")).has_value());
    EXPECT_FALSE(catalogue->color(QStringLiteral("NotAColour")).has_value());
    EXPECT_EQ(catalogue->count(), 52);
    for (const Member& member : kMembers) {
        if (QLatin1String(member.asset) == QLatin1String("InfoBox")) continue;
        const auto color = catalogue->color(QString::fromLatin1(member.asset));
        ASSERT_TRUE(color.has_value()) << member.asset;
        EXPECT_EQ(color->light(), QColor(0x10, 0x20, 0x30));
        EXPECT_EQ(color->dark(), QColor(0x40, 0x50, 0x60));
    }
    EXPECT_FALSE(ColorCatalogue::fromJson("[1, 2]").has_value());
    EXPECT_FALSE(ColorCatalogue::fromJson("not json").has_value());
}

TEST(Palette, ColoursResolveForTheAppearanceOfTheWidgetTheyAreDrawnIn) {
    const app::DynamicColor color(QColor(Qt::white), QColor(Qt::black));
    QWidget light;
    light.setPalette(app::standardPalette(app::Appearance::light));
    QWidget dark;
    dark.setPalette(app::standardPalette(app::Appearance::dark));
    EXPECT_EQ(color.resolved(&light), QColor(Qt::white));
    EXPECT_EQ(color.resolved(&dark), QColor(Qt::black));

    const app::DynamicColor half = color.withAlpha(0.5);
    EXPECT_NEAR(half.resolved(app::Appearance::light).alphaF(), 0.5, 0.01);
    EXPECT_NEAR(half.resolved(app::Appearance::dark).alphaF(), 0.5, 0.01);
    // An unset colour at half alpha stays unset.
    EXPECT_FALSE(app::withAlpha(std::nullopt, 0.5).has_value());

    // A colour named by its asset resolves through the application catalogue; a name the
    // catalogue lacks gives the fallback.
    EXPECT_EQ(app::namedColorOr("Separator", &dark, QColor(Qt::red)), app::Color::Common::separator()->dark());
    EXPECT_EQ(app::namedColorOr("Separator", &light, QColor(Qt::red)), app::Color::Common::separator()->light());
    EXPECT_EQ(app::namedColorOr("NoSuchColour", &dark, QColor(Qt::red)), QColor(Qt::red));
}

}  // namespace

using testing_support::contrastRatio;

// Small text is read against what it is drawn on at 4.5:1 or more (WCAG AA), in both looks: the
// captions and table titles in grey, white titles on the accent and the destructive fills in
// every state of the button, the privacy status word on the sidebar (also under the faint tint of
// the focused header), the red lines of errors and of breaches (also on a breach row's pink band),
// the green of a handled breach, and the count on the sidebar's badge.
TEST(Palette, SmallTextReachesAaContrastOnItsBackgroundInBothLooks) {
    using app::Appearance;
    // What text lies on, given by the look: a palette colour, a role of the application palette,
    // or one of those under another colour at an alpha.
    using Ground = std::function<QColor(Appearance)>;
    const auto member = [](Color::Member colour) { return Ground([&colour](Appearance look) { return colour->resolved(look); }); };
    const auto role = [](QPalette::ColorRole role) { return Ground([role](Appearance look) { return app::standardPalette(look).color(role); }); };
    const auto under = [](Ground ground, Ground over, int alpha) {
        return Ground([=](Appearance look) {
            const QColor top = over(look);
            const QColor bottom = ground(look);
            const auto mix = [alpha](int a, int b) { return (a * alpha + b * (255 - alpha) + 127) / 255; };
            return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
        });
    };
    const Ground sidebar = role(QPalette::Base);
    const Ground window = role(QPalette::Window);
    const Ground focusedHeader = under(sidebar, role(QPalette::Highlight), app::kFocusedHeaderTintAlpha);
    const Ground breachBand = under(member(Color::Common::background()), member(Color::Text::alert()), app::kBreachBandAlpha);
    struct Pair {
        const char* what;
        Color::Member text;
        Ground background;
    };
    const Pair pairs[] = {
        {"table column titles", Color::Text::tableTitle(), member(Color::Common::background())},
        {"secondary text (\"Last Scan:\", \"Leaked Password:\", \"No Data\")", Color::Text::secondary(), member(Color::Common::background())},
        {"secondary text on the window", Color::Text::secondary(), window},
        {"accent button", Color::Button::Primary::text(), member(Color::Button::Primary::fill())},
        {"accent button, hovered", Color::Button::Primary::text(), member(Color::Button::Primary::hover())},
        {"accent button, pressed", Color::Button::Primary::text(), member(Color::Button::Primary::highlight())},
        {"destructive button", Color::Button::DisabledAntiTracking::text(), member(Color::Button::DisabledAntiTracking::fill())},
        {"destructive button, hovered", Color::Button::DisabledAntiTracking::text(), member(Color::Button::DisabledAntiTracking::hover())},
        {"destructive button, pressed", Color::Button::DisabledAntiTracking::text(), member(Color::Button::DisabledAntiTracking::highlight())},
        {"PROTECTED", Color::PrivacyStatus::protected_(), sidebar},
        {"POTENTIALLY EXPOSED", Color::PrivacyStatus::vulnerable(), sidebar},
        {"NEEDS ACTION", Color::PrivacyStatus::unprotected(), sidebar},
        {"PROTECTED, header focused", Color::PrivacyStatus::protected_(), focusedHeader},
        {"POTENTIALLY EXPOSED, header focused", Color::PrivacyStatus::vulnerable(), focusedHeader},
        {"NEEDS ACTION, header focused", Color::PrivacyStatus::unprotected(), focusedHeader},
        {"sidebar badge", Color::PrivacyStatus::badgeText(), member(Color::PrivacyStatus::unprotected())},
        {"error line", Color::Text::alert(), window},
        {"error line on a sheet", Color::Text::alert(), member(Color::Common::background())},
        {"breach line on its band", Color::Text::alert(), breachBand},
        {"handled breach", Color::Text::success(), member(Color::Common::background())},
    };
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        const char* lookName = look == Appearance::dark ? "dark" : "light";
        for (const Pair& pair : pairs) {
            ASSERT_TRUE(pair.text) << pair.what;
            EXPECT_GE(contrastRatio(pair.text->resolved(look), pair.background(look)), 4.5) << pair.what << ", " << lookName;
        }
        // The application palette: captions ("Privacy status") in the placeholder colour on the
        // sidebar's base and on the window, and the selected row's white on the accent.
        const QPalette palette = app::standardPalette(look);
        for (const QPalette::ColorRole background : {QPalette::Base, QPalette::Window}) {
            EXPECT_GE(contrastRatio(palette.color(QPalette::PlaceholderText), palette.color(background)), 4.5) << "caption, " << lookName;
            EXPECT_GE(contrastRatio(palette.color(QPalette::Link), palette.color(background)), 4.5) << "link, " << lookName;
        }
        EXPECT_GE(contrastRatio(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)), 4.5) << lookName;
    }
}

// A radio button or check box drawn in the text fields' colours shows its box at 3:1 or more
// against the window in both looks, ticked or not.
TEST(Palette, ATogglesBoxStandsOutOfTheWindowInBothLooks) {
    using app::Appearance;
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        QWidget window;
        window.setPalette(app::standardPalette(look));
        window.setAutoFillBackground(true);
        auto* radio = new QRadioButton(QStringLiteral("Saved logins"), &window);  // owned by the window
        auto* box = new QCheckBox(QStringLiteral("Do not show this message again"), &window);  // owned by the window
        box->move(0, 40);
        for (QAbstractButton* toggle : {static_cast<QAbstractButton*>(radio), static_cast<QAbstractButton*>(box)}) {
            app::useTextFieldColours(toggle, &window);
            toggle->adjustSize();
        }
        window.resize(300, 80);
        const QColor behind = window.palette().color(QPalette::Window);
        for (QAbstractButton* toggle : {static_cast<QAbstractButton*>(radio), static_cast<QAbstractButton*>(box)}) {
            const QImage drawn = window.grab(toggle->geometry()).toImage();
            // The box is left of the text, as high as the button.
            double best = 1.0;
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < std::min(drawn.width(), drawn.height()); ++x) best = std::max(best, contrastRatio(drawn.pixelColor(x, y), behind));
            }
            EXPECT_GE(best, 3.0) << toggle->text().toStdString() << (look == Appearance::dark ? ", dark" : ", light");
        }
    }
}

// A field greyed while its request runs still shows what was typed in it, plainly unlike a
// placeholder: a person must not read the form as emptied. The typed text reaches 4.5:1 on the
// greyed field and stands well above a placeholder's contrast there.
TEST(Palette, AGreyedFieldShowsWhatWasTypedUnlikeAPlaceholder) {
    using app::Appearance;
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        QWidget window;
        window.setPalette(app::standardPalette(look));
        window.setAutoFillBackground(true);
        auto* typed = new app::CWTextField(&window);  // owned by the window
        typed->setText(QStringLiteral("shop.example"));
        auto* empty = new app::CWTextField(&window);  // owned by the window
        empty->setPlaceholderText(QStringLiteral("shop.example"));
        empty->move(0, 40);
        window.resize(240, 80);
        // The strongest contrast any pixel of the field's inside has against the field's own fill.
        const auto strongest = [&window](QLineEdit* field) {
            field->resize(220, 30);
            field->setEnabled(false);
            const QImage drawn = window.grab(field->geometry()).toImage();
            const QColor fill = drawn.pixelColor(drawn.width() - 8, drawn.height() / 2);
            double best = 1.0;
            for (int y = 4; y < drawn.height() - 4; ++y) {
                for (int x = 4; x < drawn.width() - 8; ++x) best = std::max(best, contrastRatio(drawn.pixelColor(x, y), fill));
            }
            return best;
        };
        const double text = strongest(typed);
        const double placeholder = strongest(empty);
        EXPECT_GE(text, 4.5);
        EXPECT_GE(text, 1.5 * placeholder) << "typed text " << text << ":1, a placeholder " << placeholder << ":1";
    }
}

// A disabled item reads fainter than an enabled one, as plain text, in a menu (the Delete of the
// own address's "···" menu, the tray's status lines) as in a list, in both looks: its strongest
// pixel is no stronger than the palette's disabled text, so nothing is drawn beside it (Fusion
// etches a disabled menu item with a copy of it in the Light role).
TEST(Palette, ADisabledItemReadsFainterThanAnEnabledOneAsPlainText) {
    using app::Appearance;
    // The colour that fills most of rect, and the strongest contrast of any pixel there with it.
    const auto strongestOnGround = [](const QImage& drawn, const QRect& rect) {
        QHash<QRgb, int> counts;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) ++counts[drawn.pixel(x, y)];
        }
        const QColor ground = QColor::fromRgb(std::max_element(counts.constKeyValueBegin(), counts.constKeyValueEnd(), [](auto a, auto b) {
                                                  return a.second < b.second;
                                              })->first);
        double best = 1.0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) best = std::max(best, contrastRatio(drawn.pixelColor(x, y), ground));
        }
        return std::pair{best, ground};
    };
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        const QPalette palette = app::standardPalette(look);
        QMenu menu;
        menu.setPalette(palette);
        QAction* enabledItem = menu.addAction(QStringLiteral("Delete"));
        QAction* disabledItem = menu.addAction(QStringLiteral("Delete"));
        disabledItem->setEnabled(false);
        menu.adjustSize();
        QListWidget list;
        list.setPalette(palette);
        list.addItems({QStringLiteral("Delete"), QStringLiteral("Delete")});
        list.item(1)->setFlags(list.item(1)->flags() & ~Qt::ItemIsEnabled);
        list.resize(200, 80);
        list.doItemsLayout();
        const struct {
            const char* what;
            QImage drawn;
            QRect enabled;
            QRect disabled;
        } places[] = {
            {"menu", menu.grab().toImage(), menu.actionGeometry(enabledItem), menu.actionGeometry(disabledItem)},
            {"list", list.viewport()->grab().toImage(), list.visualItemRect(list.item(0)), list.visualItemRect(list.item(1))},
        };
        for (const auto& place : places) {
            SCOPED_TRACE(place.what);
            ASSERT_TRUE(place.drawn.rect().contains(place.enabled) && place.drawn.rect().contains(place.disabled));
            const auto [enabled, enabledGround] = strongestOnGround(place.drawn, place.enabled);
            const auto [disabled, disabledGround] = strongestOnGround(place.drawn, place.disabled);
            EXPECT_LE(disabled, 0.6 * enabled) << "disabled " << disabled << ":1, enabled " << enabled << ":1";
            EXPECT_LE(disabled, 1.05 * contrastRatio(palette.color(QPalette::Disabled, QPalette::Text), disabledGround))
                << "something stronger than the disabled text is drawn with it";
        }
    }
}

// The running program takes the interface's look in the desktop's appearance: dark when the
// desktop's palette is dark; and again when the desktop changes its theme (here back to the
// platform's light palette).
TEST(Palette, TheProgramTakesTheInterfacesLookInTheDesktopsAppearance) {
    using app::Appearance;
    const auto restore = qScopeGuard([] { QApplication::setPalette(QPalette()); });
    // A dark desktop: its palette has a dark window colour.
    QPalette desktop(QColor(0xdd, 0xdd, 0xdd), QColor(0x30, 0x30, 0x30));
    QApplication::setPalette(desktop);
    ASSERT_EQ(app::appearanceOf(QGuiApplication::palette()), Appearance::dark);
    app::useInterfaceLook();
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    const QPalette dark = app::standardPalette(Appearance::dark);
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Text, QPalette::PlaceholderText, QPalette::Highlight}) {
        EXPECT_EQ(QGuiApplication::palette().color(role), dark.color(role)) << role;
    }
    QWidget window;
    EXPECT_EQ(window.palette().color(QPalette::Window), dark.color(QPalette::Window)) << "a new window is drawn in it";

    // The desktop changes its theme: the platform's palette (light here) decides again.
    QEvent themeChange(QEvent::ThemeChange);
    QCoreApplication::sendEvent(&window, &themeChange);
    const QPalette light = app::standardPalette(Appearance::light);
    ASSERT_TRUE(testing_support::waitFor([&] { return QGuiApplication::palette().color(QPalette::Window) == light.color(QPalette::Window); }));
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::PlaceholderText), light.color(QPalette::PlaceholderText));
}
