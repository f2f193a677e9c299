#pragma once

#include <QColor>
#include <QHash>
#include <QString>

#include <optional>

class QAbstractButton;
class QWidget;

class QPalette;
class QWidget;

namespace app {

// The two looks of the interface. A widget's appearance follows its palette: dark when the
// window colour is dark.
enum class Appearance { light, dark };

Appearance appearanceOf(const QPalette& palette);
// The widget's palette, or the application's when widget is null.
Appearance appearanceOf(const QWidget* widget);
// The application palette of one appearance: window, base, text and highlight roles chosen to go
// with the named colours below.
QPalette standardPalette(Appearance appearance);
// The text of a field greyed while its request runs (CWTextField): strong, so that what was typed
// stays readable and unlike a placeholder, where the palette's other disabled text is faint.
QColor greyedFieldTextColor(Appearance appearance);
// The border of an unchecked box in a menu (the sorting menus' items): 3:1 or more against the
// menu's background in both appearances, where the style's own border is nearly the menu's colour.
QColor menuCheckBoxBorderColor(Appearance appearance);
// Gives the running application the interface's look: the Fusion style, which draws the standard
// controls as the interface expects, and standardPalette in the appearance of the desktop (dark
// when the desktop's palette is dark). When the desktop changes its theme the appearance follows.
// Call once, after the QApplication is made and before any window is shown.
void useInterfaceLook();

// A colour as the interface keeps it: one value for each appearance, resolved when it is drawn,
// so a control configured once follows a change of appearance. A palette colour also carries its
// asset name.
class DynamicColor {
public:
    explicit DynamicColor(const QColor& both) : light_(both), dark_(both) {}
    DynamicColor(const QColor& light, const QColor& dark, QString name = {})
        : light_(light), dark_(dark), name_(std::move(name)) {}

    QColor light() const { return light_; }
    QColor dark() const { return dark_; }
    const QString& name() const { return name_; }
    QColor resolved(Appearance appearance) const { return appearance == Appearance::dark ? dark_ : light_; }
    QColor resolved(const QWidget* widget) const { return resolved(appearanceOf(widget)); }
    // The same colour with its alpha component set to alpha (0 to 1) in both appearances.
    DynamicColor withAlpha(qreal alpha) const;

    bool operator==(const DynamicColor&) const = default;

private:
    QColor light_;
    QColor dark_;
    QString name_;
};

// An unset colour stays unset.
std::optional<DynamicColor> withAlpha(const std::optional<DynamicColor>& color, qreal alpha);

// A colour resolved for an appearance or a widget's, or fallback when it is unset (a named colour
// the palette does not define); row delegates pass the matching colour of the view's palette.
inline QColor colorOr(const std::optional<DynamicColor>& color, Appearance appearance, const QColor& fallback) {
    return color ? color->resolved(appearance) : fallback;
}
inline QColor colorOr(const std::optional<DynamicColor>& color, const QWidget* widget, const QColor& fallback) {
    return color ? color->resolved(widget) : fallback;
}

// Colours the controls fall back to when nothing else is set. White and black follow the
// appearance (white is the raised surface and black the text colour in the dark look), so a
// control that falls back to them stays readable there.
namespace SystemColor {
DynamicColor clear();
DynamicColor white();
DynamicColor black();
DynamicColor blue();
}  // namespace SystemColor

// The named colours of the application: asset name -> value in each appearance, read from a JSON
// object {"<asset name>": {"light": "#rrggbb", "dark": "#rrggbb"}} (Qt's colour names, "#aarrggbb"
// for alpha). An entry that is not an object with two valid colours is left out (logged).
class ColorCatalogue {
public:
    // nullopt when the text is not a JSON object.
    static std::optional<ColorCatalogue> fromJson(const QByteArray& json);
    // The catalogue among the application's resources, read once; empty when it cannot be read.
    static const ColorCatalogue& main();

    // nullopt when the catalogue has no colour of that name.
    std::optional<DynamicColor> color(const QString& assetName) const;
    int count() const { return int(colors_.size()); }

private:
    QHash<QString, DynamicColor> colors_;
};

// The main catalogue's colour of that asset name resolved for widget, or fallback when the
// catalogue has none.
QColor namedColorOr(const char* assetName, const QWidget* widget, const QColor& fallback);

// Every custom colour of the interface. Each member is read from the main catalogue once, on
// first use, and every later call returns the same object; a member whose asset the catalogue
// lacks is nullopt, and whoever reads it then sets no colour. Safe from any thread.
struct Color {
    using Member = const std::optional<DynamicColor>&;
    struct TextField {
        struct Default {
            static Member border();             // "DefaultTextFieldBorder"
            static Member fill();               // "DefaultTextFieldFill"
            static Member focusedBorder();      // "DefaultTextFieldFocusedBorder"
            static Member accentuatedBorder();  // "DefaultTextFieldAccentuatedBorder"
        };
    };
    struct Text {
        static Member information();  // "TextColorInformation"
        static Member notice();       // "TextColorNotice"
        static Member primary();      // "TextColorPrimary"
        static Member secondary();    // "TextColorSecondary"
        static Member tableTitle();   // "TextColorTableTitle"
        static Member alert();        // "TextColorAlert"
        static Member success();      // "TextColorSuccess"
        static Member warning();      // "TextColorWarning"
    };
    struct PrivacyStatus {
        static Member protected_();   // "PrivacyStatusProtected"
        static Member unprotected();  // "PrivacyStatusUnprotected"
        static Member vulnerable();   // "PrivacyStatusVulnerable"
        // The count on the sidebar's badge, drawn on the unprotected colour.
        static Member badgeText();    // "PrivacyStatusBadgeText"
    };
    struct Common {
        static Member background();  // "Background"
        static Member separator();   // "Separator"
        static Member infoBox();     // "InfoBox"
        static Member sheetEdge();   // "SheetEdge": a sheet's outline over the dimmed window
        // "ControlEdge": the outline of an alert, a check box or a radio button, 3:1 against what
        // lies round it.
        static Member controlEdge();
    };
    struct Button {
        struct Support {
            static Member fill();       // "SupportButtonFill"
            static Member highlight();  // "SupportButtonHighlight"
            static Member hover();      // "SupportButtonHover"
            static Member text();       // "SupportButtonText"
        };
        struct Primary {
            static Member fill();       // "PrimaryButtonFill"
            static Member highlight();  // "PrimaryButtonHighlight"
            static Member hover();      // "PrimaryButtonHover"
            static Member text();       // "PrimaryButtonText"
        };
        struct Action {
            static Member border();     // "ActionButtonBorder"
            static Member highlight();  // "ActionButtonHighlight"
            static Member hover();      // "ActionButtonHover"
            static Member text();       // "ActionButtonText"
        };
        struct DisabledAntiTracking {
            static Member fill();       // "DisabledAntiTrackingButtonFill"
            static Member highlight();  // "DisabledAntiTrackingButtonHighlight"
            static Member hover();      // "DisabledAntiTrackingButtonHover"
            static Member text();       // "DisabledAntiTrackingButtonText"
        };
        struct OnboardingReplayButton {
            static Member fill();       // "OnboardingReplayButtonFill"
            static Member highlight();  // "OnboardingReplayButtonHighlight"
            static Member hover();      // "OnboardingReplayButtonHover"
            static Member text();       // "OnboardingReplayButtonText"
        };
        struct TextOnly {
            static Member enabledText();    // "TextOnlyEnabledText"
            static Member hoverText();      // "TextOnlyHoverText"
            static Member highlightText();  // "TextOnlyHighlightText"
        };
        struct Selectable {
            static Member text();            // "SelectableButtonText"
            static Member fill();            // "SelectableButtonFill"
            static Member hover();           // "SelectableButtonHover"
            static Member highlight();       // "SelectableButtonHighlight"
            static Member selectedBorder();  // "SelectableButtonSelectedBorder"
        };
    };
    struct CardMaskingWallet {
        static Member enabled();   // "CardMaskingWalletEnabled"
        static Member disabled();  // "CardMaskingWalletDisabled"
    };
    struct DarkWebSpinner {
        static Member foreground();  // "DarkWebSpinnerForeground"
        static Member background();  // "DarkWebSpinnerBackground"
    };
};

// Tints that text is drawn on, as alphas (0 to 255) of a colour over the background: the accent
// over the sidebar where the privacy status header has the keyboard, and the alert colour over a
// row's background on the band that names an address's breaches. Faint, so the text over them
// keeps its contrast.
inline constexpr int kFocusedHeaderTintAlpha = 24;
inline constexpr int kBreachBandAlpha = 26;

// Draws a check box's or radio button's box in the text fields' fill inside the controls' edge, so
// that an unticked box stands out in both looks (the style draws its outline from the window
// colour and fills it with the base colour). context resolves the colours' look.
void useTextFieldColours(QAbstractButton* toggle, const QWidget* context);

}  // namespace app
