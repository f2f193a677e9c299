/*
 * Supplies the interface's colours in a light and a dark look, chosen by the lightness of a
 * palette's window colour. At start useInterfaceLook() reads the desktop's palette, sets the style
 * and the matching palette, and installs an event filter that repeats the choice when the
 * desktop's theme changes. Named colours come by another path: a JSON resource is parsed once into
 * a catalogue, and each Color member keeps the pair it finds there. A pair is resolved to one
 * colour only where it is used, and a missing one is an empty optional that the user of the colour
 * has to handle.
 */
#include "app/ui/controls/palette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include "app/ui/controls/resources.h"
#include "platform/core/log.h"

namespace app {

Appearance appearanceOf(const QPalette& palette) {
    // Lightness runs from 0 to 255 and is the mean of the largest and smallest channel. The
    // windows of standardPalette() fall clearly on their own sides, about 26 for the dark one and
    // 247 for the light one, so a widget with such a palette reads back as the look it was made
    // for. Keep that true when changing either window colour.
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

Appearance appearanceOf(const QWidget* widget) {
    // Without a widget the application's palette decides, which is the desktop's own until
    // useInterfaceLook() replaces it.
    return appearanceOf(widget ? widget->palette() : QGuiApplication::palette());
}

QPalette standardPalette(Appearance appearance) {
    const bool dark = appearance == Appearance::dark;
    const QColor window = dark ? QColor(0x15, 0x18, 0x1f) : QColor(0xf5, 0xf7, 0xfa);
    const QColor base = dark ? QColor(0x1e, 0x22, 0x2b) : QColor(Qt::white);
    const QColor text = dark ? QColor(0xe7, 0xea, 0xf0) : QColor(0x1b, 0x21, 0x30);
    // Small grey text (captions, placeholders) and white on the accent keep 4.5:1 against what
    // they are drawn on; disabled text is fainter on purpose.
    const QColor muted = dark ? QColor(0x8e, 0x97, 0xa8) : QColor(0x5b, 0x64, 0x75);
    // In the dark look this is the same grey as muted; only the light look has a separate, paler
    // one.
    const QColor disabled = dark ? QColor(0x8e, 0x97, 0xa8) : QColor(0x7a, 0x83, 0x94);
    const QColor highlight = dark ? QColor(0x35, 0x63, 0xe0) : QColor(0x32, 0x63, 0xe3);
    // Links are text on the window: in the dark look a lighter blue than the accent fill.
    const QColor link = dark ? QColor(0x7a, 0xa2, 0xff) : highlight;
    QPalette palette(text, window);  // windowText, window, and roles derived from them
    // setColor() without a group writes the active, inactive and disabled groups alike, so the
    // Disabled settings further down must stay after these or they would be overwritten.
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, base);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, link);
    // A disabled control reads fainter than an enabled one everywhere: menu items, list rows,
    // buttons. (A field greyed while its request runs keeps its text strong on its own palette:
    // greyedFieldTextColor.)
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    // A disabled field takes the window's colour and so loses the contrast of its fill with the
    // surroundings.
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    // Fusion draws a disabled menu item's text twice, the first time one pixel down and right in
    // the Light role (an etched look, heavier than the enabled items and blurred); with no Light
    // the item is plain faint text.
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    return palette;
}

// Lies between the enabled and the disabled text of standardPalette(): in the light look the red
// channel is 0x39, against 0x1b enabled and 0x7a disabled.
QColor greyedFieldTextColor(Appearance appearance) {
    return appearance == Appearance::dark ? QColor(0xc3, 0xc9, 0xd4) : QColor(0x39, 0x41, 0x52);
}

QColor menuCheckBoxBorderColor(Appearance appearance) {
    return appearance == Appearance::dark ? QColor(0x7d, 0x86, 0x98) : QColor(0x7a, 0x83, 0x94);
}

namespace {

// Applies the interface's palette in the desktop's appearance. The desktop's palette is what the
// platform gives once the application's own palette is reset.
void applyDesktopAppearance() {
    // Without this reset the next line would measure the palette set by an earlier call, and the
    // look would stay the same whatever the desktop changed to.
    QApplication::setPalette(QPalette());
    QApplication::setPalette(standardPalette(appearanceOf(QGuiApplication::palette())));
}

// Applies the palette again after the desktop changed its theme (a switch to or from a dark
// theme), once however many windows hear of it.
class DesktopThemeFollower final : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the application, this filter sees the events of every object in the main
    // thread. It only takes note of the theme change and passes the event on, so widgets still
    // receive it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The first event arms the timer and the rest are ignored until it fires: three windows
        // reporting one switch lead to one new palette.
        if (event->type() == QEvent::ThemeChange && !pending_) {
            pending_ = true;
            // A zero timer fires from the event loop, after the present event has been delivered,
            // so the palette is not replaced in the middle of it. With this as context object, the
            // call is dropped if the follower is destroyed first.
            QTimer::singleShot(0, this, [this] {
                // Cleared before the palette is applied, so a theme change arriving meanwhile
                // schedules another round.
                pending_ = false;
                applyDesktopAppearance();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool pending_ = false;
};

}  // namespace

// Needs an existing QApplication. Each call installs a further follower, so call it once at start.
void useInterfaceLook() {
    // Read before the style is set: the desktop's palette decides the appearance.
    const Appearance appearance = appearanceOf(QGuiApplication::palette());
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Comes after the style, because setStyle() may put the palette back to the system's colours.
    QApplication::setPalette(standardPalette(appearance));
    qApp->installEventFilter(new DesktopThemeFollower(qApp));  // owned by the application
}

// Sets the alpha of both looks in a copy, from 0 for transparent to 1 for opaque. The value
// replaces an earlier alpha and is not multiplied with it: 0.5 on a colour at 0.2 gives 0.5. The
// copy keeps the name of its source.
DynamicColor DynamicColor::withAlpha(qreal alpha) const {
    QColor light = light_;
    QColor dark = dark_;
    light.setAlphaF(float(alpha));
    dark.setAlphaF(float(alpha));
    return DynamicColor(light, dark, name_);
}

std::optional<DynamicColor> withAlpha(const std::optional<DynamicColor>& color, qreal alpha) {
    // A missing colour stays missing, so a palette colour can be passed straight in and tested
    // once at the end.
    if (!color) return std::nullopt;
    return color->withAlpha(alpha);
}

namespace SystemColor {
DynamicColor clear() { return DynamicColor(QColor(Qt::transparent)); }
// The names describe the light look: in the dark one white() is a dark slate, and black() below is
// white.
DynamicColor white() { return DynamicColor(QColor(Qt::white), QColor(0x26, 0x2b, 0x35)); }
DynamicColor black() { return DynamicColor(QColor(Qt::black), QColor(Qt::white)); }
DynamicColor blue() { return DynamicColor(QColor(0x0a, 0x64, 0xff), QColor(0x4c, 0x8d, 0xff)); }
}  // namespace SystemColor

// Expects one object whose members each hold a "light" and a "dark" colour string. Input that does
// not parse, or whose root is an array, gives nullopt; a bad entry costs only itself, and "{}"
// gives an empty catalogue.
std::optional<ColorCatalogue> ColorCatalogue::fromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    ColorCatalogue catalogue;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        // toObject() turns a value of another kind into an empty object, so an entry such as a
        // bare number yields two invalid colours and is left out below like a misspelt one.
        const QJsonObject entry = it.value().toObject();
        const QColor light(entry.value(QStringLiteral("light")).toString());
        const QColor dark(entry.value(QStringLiteral("dark")).toString());
        // One good colour is not enough, since a pair must be usable in both looks.
        if (!light.isValid() || !dark.isValid()) {
            platform::log(QStringLiteral("colour catalogue: entry \"%1\" is not a pair of colours; left out")
                              .arg(it.key())
                              .toStdString());
            continue;
        }
        catalogue.colors_.insert(it.key(), DynamicColor(light, dark, it.key()));
    }
    return catalogue;
}

const ColorCatalogue& ColorCatalogue::main() {
    // Runs at the first call and keeps its result until the program ends. A failure is kept too:
    // the catalogue is then empty, each lookup finds nothing, and the file is not tried again.
    static const ColorCatalogue catalogue = [] {
        // Called before the file is opened, as the path below lies in the built-in resources.
        ensureUiResources();
        QFile file(QStringLiteral(":/corvane/ui/palette.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            platform::log("colour catalogue: cannot open " + file.fileName().toStdString());
            return ColorCatalogue();
        }
        auto parsed = fromJson(file.readAll());
        if (!parsed) {
            platform::log("colour catalogue: " + file.fileName().toStdString() + " is not a JSON object");
            return ColorCatalogue();
        }
        // The move is spelled out because *parsed is not a local variable's name, and returning it
        // plainly would copy the whole table.
        return std::move(*parsed);
    }();
    return catalogue;
}

// The name must match exactly, including case. The caller gets a copy, and an unknown name gives
// nullopt without a log entry.
std::optional<DynamicColor> ColorCatalogue::color(const QString& assetName) const {
    const auto it = colors_.constFind(assetName);
    if (it == colors_.constEnd()) return std::nullopt;
    return *it;
}

// Searches the catalogue at every call, unlike the Color members below, which keep their result.
QColor namedColorOr(const char* assetName, const QWidget* widget, const QColor& fallback) {
    return colorOr(ColorCatalogue::main().color(QString::fromLatin1(assetName)), widget, fallback);
}

// Defines one accessor of Color; the member may be a nested path, as in Text::primary. The lookup
// happens at the accessor's first call, not at program start, so the catalogue is loaded only when
// a colour is wanted. A wrong asset name still compiles and leaves that colour empty for the whole
// run.
#define CORVANE_PALETTE_COLOR(member, asset)                                                          \
    Color::Member Color::member() {                                                                  \
        static const std::optional<DynamicColor> color = ColorCatalogue::main().color(QStringLiteral(asset)); \
        return color;                                                                                \
    }

// Each string has to equal a key of palette.json. It cannot be derived from the member's path:
// Common::background reads "Background", while Button::Support::fill reads "SupportButtonFill".
CORVANE_PALETTE_COLOR(TextField::Default::border, "DefaultTextFieldBorder")
CORVANE_PALETTE_COLOR(TextField::Default::fill, "DefaultTextFieldFill")
CORVANE_PALETTE_COLOR(TextField::Default::focusedBorder, "DefaultTextFieldFocusedBorder")
CORVANE_PALETTE_COLOR(TextField::Default::accentuatedBorder, "DefaultTextFieldAccentuatedBorder")
CORVANE_PALETTE_COLOR(Text::information, "TextColorInformation")
CORVANE_PALETTE_COLOR(Text::notice, "TextColorNotice")
CORVANE_PALETTE_COLOR(Text::primary, "TextColorPrimary")
CORVANE_PALETTE_COLOR(Text::secondary, "TextColorSecondary")
CORVANE_PALETTE_COLOR(Text::tableTitle, "TextColorTableTitle")
CORVANE_PALETTE_COLOR(Text::alert, "TextColorAlert")
CORVANE_PALETTE_COLOR(Text::success, "TextColorSuccess")
CORVANE_PALETTE_COLOR(Text::warning, "TextColorWarning")
CORVANE_PALETTE_COLOR(PrivacyStatus::protected_, "PrivacyStatusProtected")
CORVANE_PALETTE_COLOR(PrivacyStatus::unprotected, "PrivacyStatusUnprotected")
CORVANE_PALETTE_COLOR(PrivacyStatus::vulnerable, "PrivacyStatusVulnerable")
CORVANE_PALETTE_COLOR(PrivacyStatus::badgeText, "PrivacyStatusBadgeText")
CORVANE_PALETTE_COLOR(Common::background, "Background")
CORVANE_PALETTE_COLOR(Common::separator, "Separator")
CORVANE_PALETTE_COLOR(Common::infoBox, "InfoBox")
CORVANE_PALETTE_COLOR(Common::sheetEdge, "SheetEdge")
CORVANE_PALETTE_COLOR(Common::controlEdge, "ControlEdge")
CORVANE_PALETTE_COLOR(Button::Support::fill, "SupportButtonFill")
CORVANE_PALETTE_COLOR(Button::Support::highlight, "SupportButtonHighlight")
CORVANE_PALETTE_COLOR(Button::Support::hover, "SupportButtonHover")
CORVANE_PALETTE_COLOR(Button::Support::text, "SupportButtonText")
CORVANE_PALETTE_COLOR(Button::Primary::fill, "PrimaryButtonFill")
CORVANE_PALETTE_COLOR(Button::Primary::highlight, "PrimaryButtonHighlight")
CORVANE_PALETTE_COLOR(Button::Primary::hover, "PrimaryButtonHover")
CORVANE_PALETTE_COLOR(Button::Primary::text, "PrimaryButtonText")
CORVANE_PALETTE_COLOR(Button::Action::border, "ActionButtonBorder")
CORVANE_PALETTE_COLOR(Button::Action::highlight, "ActionButtonHighlight")
CORVANE_PALETTE_COLOR(Button::Action::hover, "ActionButtonHover")
CORVANE_PALETTE_COLOR(Button::Action::text, "ActionButtonText")
CORVANE_PALETTE_COLOR(Button::DisabledAntiTracking::fill, "DisabledAntiTrackingButtonFill")
CORVANE_PALETTE_COLOR(Button::DisabledAntiTracking::highlight, "DisabledAntiTrackingButtonHighlight")
CORVANE_PALETTE_COLOR(Button::DisabledAntiTracking::hover, "DisabledAntiTrackingButtonHover")
CORVANE_PALETTE_COLOR(Button::DisabledAntiTracking::text, "DisabledAntiTrackingButtonText")
CORVANE_PALETTE_COLOR(Button::OnboardingReplayButton::fill, "OnboardingReplayButtonFill")
CORVANE_PALETTE_COLOR(Button::OnboardingReplayButton::highlight, "OnboardingReplayButtonHighlight")
CORVANE_PALETTE_COLOR(Button::OnboardingReplayButton::hover, "OnboardingReplayButtonHover")
CORVANE_PALETTE_COLOR(Button::OnboardingReplayButton::text, "OnboardingReplayButtonText")
CORVANE_PALETTE_COLOR(Button::TextOnly::enabledText, "TextOnlyEnabledText")
CORVANE_PALETTE_COLOR(Button::TextOnly::hoverText, "TextOnlyHoverText")
CORVANE_PALETTE_COLOR(Button::TextOnly::highlightText, "TextOnlyHighlightText")
CORVANE_PALETTE_COLOR(Button::Selectable::text, "SelectableButtonText")
CORVANE_PALETTE_COLOR(Button::Selectable::fill, "SelectableButtonFill")
CORVANE_PALETTE_COLOR(Button::Selectable::hover, "SelectableButtonHover")
CORVANE_PALETTE_COLOR(Button::Selectable::highlight, "SelectableButtonHighlight")
CORVANE_PALETTE_COLOR(Button::Selectable::selectedBorder, "SelectableButtonSelectedBorder")
CORVANE_PALETTE_COLOR(CardMaskingWallet::enabled, "CardMaskingWalletEnabled")
CORVANE_PALETTE_COLOR(CardMaskingWallet::disabled, "CardMaskingWalletDisabled")
CORVANE_PALETTE_COLOR(DarkWebSpinner::foreground, "DarkWebSpinnerForeground")
CORVANE_PALETTE_COLOR(DarkWebSpinner::background, "DarkWebSpinnerBackground")

#undef CORVANE_PALETTE_COLOR

void useTextFieldColours(QAbstractButton* toggle, const QWidget* context) {
    const auto& fill = Color::TextField::Default::fill();
    const auto& edge = Color::Common::controlEdge();
    // With either colour missing the toggle keeps its palette whole, instead of mixing a new fill
    // with an old edge.
    if (!toggle || !fill || !edge) return;
    // Works on a copy so that the roles not set here keep their values. The colours are resolved
    // for the present look of context, so a change of appearance calls for another call.
    QPalette p = toggle->palette();
    p.setColor(QPalette::Base, fill->resolved(context));
    // The style outlines the box in the window colour darkened by 140 %.
    p.setColor(QPalette::Window, edge->resolved(context).lighter(140));
    toggle->setPalette(p);
}

}  // namespace app
