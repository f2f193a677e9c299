#include "tests/app/gallery/gallery.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QCursor>
#include <QHash>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSignalBlocker>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <utility>
#include <type_traits>
#include <vector>

#include "app/shell/application_alerts.h"
#include "app/shell/application_menu.h"
#include "app/shell/privacy_state_provider.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "app/ui/alert.h"
#include "app/ui/controls/palette.h"
#include "app/ui/storyboard.h"
#include "tests/app/support/contrast.h"

namespace gallery {

namespace {

struct Entry {
    QString control;
    QString state;
    Factory factory;  // or
    WindowFactory window;
    std::chrono::milliseconds settle;
};

constexpr int kMargin = 16;

std::vector<Entry>& entries() {
    static std::vector<Entry> list;
    return list;
}

// Runs the events as they come for at most wait, sleeping while none is due.
void runEvents(std::chrono::milliseconds wait) {
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(wait);
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void spin(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    do {
        runEvents(std::chrono::milliseconds(std::max<qint64>(0, duration.count() - timer.elapsed())));
    } while (timer.elapsed() < duration.count());
}

// What the state being made waits for (drawOnceTrue), and the states that never got there.
std::function<bool()>& awaited() {
    static std::function<bool()> shown;
    return shown;
}
int& neverShown() {
    static int count = 0;
    return count;
}

// What a window's state opens over it (openOnceShown), to open again on the smaller window.
struct Opening {
    std::function<void()> open;
    std::function<bool()> shown;
};
Opening& opening() {
    static Opening made;
    return made;
}

// Lets the events run until shown is true (when given), however long the machine takes.
void awaitShown(const Entry& entry, const std::function<bool()>& shown) {
    if (!shown) return;
    QElapsedTimer timer;
    timer.start();
    while (!shown()) {
        if (timer.elapsed() > 60000) {
            std::fprintf(stderr, "gallery: %s/%s never showed what it draws\n", qPrintable(entry.control), qPrintable(entry.state));
            ++neverShown();
            return;
        }
        runEvents(std::chrono::milliseconds(10));
    }
    // What came about is painted.
    spin(std::chrono::milliseconds(30));
}

// Lets the events run for the state's settle time, then until what it waits for has come about.
void settle(const Entry& entry) {
    spin(entry.settle + std::chrono::milliseconds(30));
    awaitShown(entry, std::exchange(awaited(), {}));
}

QString appearanceName(app::Appearance appearance) {
    return appearance == app::Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// ---- small text: the palette's colours for small text, measured where the pictures show them

struct TextRole {
    const char* what;
    const std::optional<app::DynamicColor>& (*colour)();
};
const TextRole kTextRoles[] = {
    {"the privacy status word (protected)", &app::Color::PrivacyStatus::protected_},
    {"the privacy status word (potentially exposed)", &app::Color::PrivacyStatus::vulnerable},
    {"the privacy status word (needs action)", &app::Color::PrivacyStatus::unprotected},
    {"the sidebar badge", &app::Color::PrivacyStatus::badgeText},
    {"an error line", &app::Color::Text::alert},
    {"secondary text (\"Leaked Password:\", \"No Data\")", &app::Color::Text::secondary},
};

// A place of a picture where a role's text may show: a label in the role's colour (its text lies
// on what fills most of it), or a sidebar row, where the badge's count is found by its colour and
// measured against what surrounds it. A window under a sheet's dimming shows no text of its own
// colours.
struct TextPlace {
    const TextRole* role;
    QColor colour;
    QRect rect;  // in the picture's pixels
    bool painted;
    QString where;
};

std::vector<TextPlace> textPlaces(QWidget* root, const QPoint& pictureOrigin, qreal ratio) {
    std::vector<TextPlace> places;
    const auto inPicture = [&](QWidget* widget, const QRect& local) {
        const QRect global(widget->mapToGlobal(local.topLeft()), local.size());
        const QRect logical = global.translated(-pictureOrigin);
        return QRect((logical.topLeft() * ratio), logical.size() * ratio);
    };
    const auto* overlay = root->findChild<QWidget*>(QStringLiteral("sheetOverlay"), Qt::FindDirectChildrenOnly);
    if (overlay && overlay->isVisible()) return places;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible() || widget->window() != root->window()) continue;
        const app::Appearance look = app::appearanceOf(widget);
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().trimmed().isEmpty()) {
            const QColor ink = label->palette().color(label->foregroundRole());
            for (const TextRole& role : kTextRoles) {
                const auto& colour = role.colour();
                if (!colour || colour->resolved(look).rgb() != ink.rgb()) continue;
                places.push_back({&role, ink, inPicture(label, label->contentsRect()), false, label->text().left(40)});
            }
            continue;
        }
        const bool row = QByteArray(widget->metaObject()->className()).endsWith("RowView");
        if (!row) continue;
        QWidget* surface = widget;
        for (const TextRole& role : kTextRoles) {
            // The sidebar's rows paint the badge (their other colours are icons); the lists the
            // secondary and error lines.
            if (!row || role.colour != &app::Color::PrivacyStatus::badgeText) continue;
            if (const auto& colour = role.colour()) {
                places.push_back({&role, colour->resolved(look), inPicture(surface, surface->rect()), true,
                                  QString::fromLatin1(widget->metaObject()->className())});
            }
        }
    }
    return places;
}

// The colour that fills most of the pixels round (x, y) within rect, leaving out the text's own
// colour and what is near it (the text's antialiased edge). With strokes, only where (x, y) is
// a stroke: few of the pixels round it have the text's colour, and most are of the ground; none
// elsewhere (a surface or an edge of the text's colour).
std::optional<QRgb> groundAround(const QImage& image, const QRect& rect, int x, int y, int radius, QColor text, bool strokes) {
    QHash<QRgb, int> counts;
    int all = 0;
    int inked = 0;
    for (int v = std::max(rect.top(), y - radius); v <= std::min(rect.bottom(), y + radius); ++v) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(v));
        for (int u = std::max(rect.left(), x - radius); u <= std::min(rect.right(), x + radius); ++u) {
            const QRgb pixel = line[u] | 0xff000000u;
            ++all;
            if (pixel == (text.rgb() | 0xff000000u)) ++inked;
            if (std::abs(qRed(pixel) - text.red()) + std::abs(qGreen(pixel) - text.green()) + std::abs(qBlue(pixel) - text.blue()) < 60) continue;
            ++counts[pixel];
        }
    }
    QRgb ground = 0;
    int most = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > most) most = it.value(), ground = it.key();
    }
    if (most == 0) return std::nullopt;
    if (strokes && (inked * 3 > all || most * 2 < all)) return std::nullopt;
    return ground;
}

// The lowest contrast of a place's text on what it lies on in the picture; none where the
// picture shows no pixel of the text's colour there.
std::optional<double> lowestContrast(const QImage& image, const TextPlace& place) {
    const QRect rect = place.rect.intersected(image.rect());
    if (rect.isEmpty()) return std::nullopt;
    const QRgb ink = place.colour.rgb() | 0xff000000u;
    std::optional<double> lowest;
    int measured = 0;
    for (int y = rect.top(); y <= rect.bottom() && measured < 400; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = rect.left(); x <= rect.right() && measured < 400; ++x) {
            if ((line[x] | 0xff000000u) != ink) continue;
            // A label's text lies on what fills the label; painted text on what surrounds it.
            const std::optional<QRgb> ground =
                place.painted ? groundAround(image, rect, x, y, 6, place.colour, true)
                              : groundAround(image, rect, rect.center().x(), rect.center().y(), std::max(rect.width(), rect.height()), place.colour, false);
            if (!ground) continue;
            ++measured;
            const double ratio = testing_support::contrastRatio(place.colour, QColor(*ground));
            if (!lowest || ratio < *lowest) lowest = ratio;
            if (!place.painted) return lowest;
        }
    }
    return lowest;
}

// The places of the roles' text shown in the picture under 4.5:1, said on the error output; how
// often each role was measured is added to found.
int checkSmallText(const QString& name, const QImage& picture, const std::vector<TextPlace>& places, QHash<QString, int>& found) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int faults = 0;
    for (const TextPlace& place : places) {
        const std::optional<double> contrast = lowestContrast(image, place);
        if (!contrast) continue;
        ++found[QString::fromLatin1(place.role->what)];
        if (*contrast >= 4.5) continue;
        std::fprintf(stderr, "gallery: %s shows %s at %.2f:1 (in %s at %d,%d)\n", qPrintable(name), place.role->what, *contrast,
                     qPrintable(place.where), place.rect.x(), place.rect.y());
        ++faults;
    }
    return faults;
}

// ---- secret fields: found by what they hold, each copies it only with the clipboard's secret mark

// The secret fields the pictures showed that copy without the secret mark, as "state: field",
// and how many secret fields were tried.
QStringList& unmarkedSecrets() {
    static QStringList found;
    return found;
}
int& secretsTried() {
    static int count = 0;
    return count;
}

// Whether words a field says of itself (its names, its placeholder, the caption that names it)
// name a secret: a password, a key, a secret, a card number, an expiry, a CVC, a code.
bool namesASecret(QString words) {
    static const QRegularExpression kNotSecret(QStringLiteral("\\b(zip|postal|country|area)\\s+code\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kSecret(
        QStringLiteral("\\b(password|passphrase|passcode|secret|key|pin|cvc|cvv|code|card ?number|security ?code)\\b|\\bexpir"),
        QRegularExpression::CaseInsensitiveOption);
    // Object names are written as one word: cardNumberLabel reads "card Number Label".
    words.replace(QRegularExpression(QStringLiteral("([a-z0-9])([A-Z])")), QStringLiteral("\\1 \\2")).replace(u'_', u' ');
    return kSecret.match(words.remove(kNotSecret)).hasMatch();
}

// Whether a text is a secret by its shape: a card number, or a security key (32 hexadecimal
// digits, in groups or not).
bool looksSecret(const QString& text) {
    static const QRegularExpression kShape(
        QStringLiteral("^\\s*((\\d[ -]?){12,18}\\d|[0-9a-fA-F]{8}(-?[0-9a-fA-F]{8}){3})\\s*$"));
    return kShape.match(text).hasMatch();
}

// The words that name a widget, with the caption of the label whose buddy it is.
QString namesOf(QWidget* widget) {
    QString words = widget->objectName() + u' ' + widget->accessibleName();
    if (const auto* field = qobject_cast<QLineEdit*>(widget)) words += u' ' + field->placeholderText();
    for (const QLabel* caption : widget->window()->findChildren<QLabel*>()) {
        if (caption->buddy() == widget) words += u' ' + caption->text();
    }
    return words;
}

// Whether Ctrl+C on the widget, with all its text selected, copies it with the secret mark. A
// field shows its text for this (as its reveal does) and gets a sample when empty; everything it
// had comes back afterwards, with its signals held meanwhile.
bool copiesOnlyAsSecret(QWidget* widget) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    const auto copy = [widget] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
        QApplication::sendEvent(widget, &press);
    };
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        const QSignalBlocker quiet(field);
        const QString text = field->text();
        const QLineEdit::EchoMode echo = field->echoMode();
        field->setEchoMode(QLineEdit::Normal);
        if (text.isEmpty()) field->setText(QStringLiteral("4000123412341234"));
        field->selectAll();
        copy();
        field->setText(text);
        field->setEchoMode(echo);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setSelection(0, int(label->text().size()));
        copy();
        label->setSelection(0, 0);
    }
    const QMimeData* copied = clipboard->mimeData();
    return copied && !copied->text().isEmpty() && copied->data(QStringLiteral("x-kde-passwordManagerHint")) == QByteArray("secret");
}

// Each field a user sees in window, or in the windows over it, that holds a secret (its echo mode
// hides its text, its names say so, or its text has a secret's shape) and copies it without the
// secret mark, added to unmarkedSecrets() under name. Labels count when their text can be selected.
void checkSecretFields(const QString& name, QWidget* window, const std::vector<QWidget*>& over) {
    std::vector<QWidget*> roots{window};
    roots.insert(roots.end(), over.begin(), over.end());
    for (QWidget* root : roots) {
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            // The windows over it are roots of their own.
            if (widget->window() != root || !widget->isVisible() || !widget->isEnabled()) continue;
            bool secret = false;
            if (const auto* field = qobject_cast<QLineEdit*>(widget)) {
                secret = field->echoMode() != QLineEdit::Normal || namesASecret(namesOf(widget)) || looksSecret(field->text());
            } else if (const auto* label = qobject_cast<QLabel*>(widget)) {
                secret = (label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) &&
                         !label->text().isEmpty() && (namesASecret(namesOf(widget)) || looksSecret(label->text()));
            }
            if (!secret) continue;
            ++secretsTried();
            if (copiesOnlyAsSecret(widget)) continue;
            unmarkedSecrets() << QStringLiteral("%1: %2 %3").arg(name, QString::fromLatin1(widget->metaObject()->className()),
                                                                  namesOf(widget).simplified());
        }
    }
}

// ---- menus: a disabled item reads fainter than an enabled one, as plain text

struct MenuItemsMeasured {
    int faults = 0;
    int disabledItems = 0;
};
MenuItemsMeasured& menuItemsMeasured() {
    static MenuItemsMeasured measured;
    return measured;
}

// The strongest contrast of a pixel of rect with what fills most of it, and that ground.
std::pair<double, QColor> strongestOnGround(const QImage& image, const QRect& rect) {
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) ++counts[image.pixel(x, y)];
    }
    QRgb ground = 0;
    int most = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > most) most = it.value(), ground = it.key();
    }
    double strongest = 1.0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        strongest = std::max(strongest, testing_support::contrastRatio(QColor(it.key()), QColor(ground)));
    }
    return {strongest, QColor(ground)};
}

// Every disabled item of the menus shown (root, or in it) reads at no more than 0.6 of the
// contrast an enabled item's text has on its ground; one drawn as strong, or heavier (etched),
// is said on the error output.
void checkMenuItems(const QString& name, QWidget* root) {
    QList<QMenu*> menus = root->findChildren<QMenu*>();
    if (auto* menu = qobject_cast<QMenu*>(root)) menus.prepend(menu);
    for (QMenu* menu : menus) {
        if (!menu->isVisible()) continue;
        const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal ratio = image.devicePixelRatio();
        const QColor enabledText = menu->palette().color(QPalette::Active, QPalette::Text);
        for (QAction* action : menu->actions()) {
            if (action->isEnabled() || action->isSeparator() || !action->isVisible() || action->text().trimmed().isEmpty()) continue;
            const QRect item = menu->actionGeometry(action);
            const QRect rect = QRect(item.topLeft() * ratio, item.size() * ratio).intersected(image.rect());
            if (rect.isEmpty()) continue;
            ++menuItemsMeasured().disabledItems;
            const auto [disabled, ground] = strongestOnGround(image, rect);
            const double enabled = testing_support::contrastRatio(enabledText, ground);
            if (disabled <= 0.6 * enabled) continue;
            std::fprintf(stderr, "gallery: %s shows the disabled menu item \"%s\" at %.2f:1, an enabled one at %.2f:1\n",
                         qPrintable(name), qPrintable(action->text()), disabled, enabled);
            ++menuItemsMeasured().faults;
        }
    }
}

// The widget on its window background with a margin round it, as it would sit in a screen.
QImage grabState(const Entry& entry, app::Appearance appearance, std::vector<TextPlace>& places) {
    QApplication::setPalette(app::standardPalette(appearance));
    std::unique_ptr<QWidget> widget = entry.factory();
    if (!widget) return {};
    QWidget stage;
    stage.setAttribute(Qt::WA_DontShowOnScreen);
    // Not activated, so no field takes the keyboard focus unless its state says so.
    stage.setAttribute(Qt::WA_ShowWithoutActivating);
    stage.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&stage);  // owned by the stage
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    QWidget* raw = widget.get();
    raw->setParent(&stage);
    layout->addWidget(raw, 0, Qt::AlignCenter);
    stage.show();
    settle(entry);
    // A window's grab leaves its background transparent; put the window colour under it.
    const QImage grabbed = stage.grab().toImage();
    places = textPlaces(&stage, stage.mapToGlobal(QPoint(0, 0)), grabbed.devicePixelRatio());
    checkMenuItems(entry.control + QLatin1Char('/') + entry.state + QLatin1Char('-') + appearanceName(appearance), &stage);
    if (appearance == app::Appearance::light) checkSecretFields(entry.control + u'/' + entry.state, &stage, {});
    QImage image(grabbed.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(grabbed.devicePixelRatio());
    image.fill(stage.palette().color(QPalette::Window));
    {
        QPainter painter(&image);
        painter.drawImage(0, 0, grabbed);
    }
    stage.hide();
    raw->setParent(nullptr);  // widget still owns it and deletes it
    return image;
}

// The windows shown over window (its sheets and alerts, and theirs), parents before children,
// then the menus open without a parent (a sorting menu opened from the window's Sort By).
std::vector<QWidget*> windowsOver(QWidget* window) {
    std::vector<QWidget*> over;
    for (QWidget* top : window->findChildren<QWidget*>()) {
        if (top->isWindow() && top->isVisible()) over.push_back(top);
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top != window && !top->parentWidget() && top->isVisible() && top->windowType() == Qt::Popup) over.push_back(top);
    }
    return over;
}

// What a user sees of the window: the window with the windows over it where they stand, on the
// margin every picture has. Nothing of the gallery's own is drawn: an edge shows only where the
// program draws one.
QImage windowPicture(QWidget* window, std::vector<TextPlace>& places) {
    const qreal ratio = window->devicePixelRatioF();
    // The window and what stands over it, whole: a menu may reach past the window's edge.
    QRect shown(window->mapToGlobal(QPoint(0, 0)), window->size());
    for (QWidget* over : windowsOver(window)) shown |= QRect(over->mapToGlobal(QPoint(0, 0)), over->size());
    shown.adjust(-kMargin, -kMargin, kMargin, kMargin);
    QImage image(shown.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(window->palette().color(QPalette::Window));
    QPainter painter(&image);
    const QPoint origin = shown.topLeft();
    painter.drawPixmap(window->mapToGlobal(QPoint(0, 0)) - origin, window->grab());
    for (QWidget* over : windowsOver(window)) {
        const QPoint at = over->mapToGlobal(QPoint(0, 0)) - origin;
        // A window cut to a shape (a pop-over where windows are not composed) shows only that.
        painter.setClipping(!over->mask().isEmpty());
        if (!over->mask().isEmpty()) painter.setClipRegion(over->mask().translated(at));
        painter.drawPixmap(at, over->grab());
    }
    painter.setClipping(false);
    places = textPlaces(window, origin, ratio);
    // What the windows over it cover is theirs to measure.
    for (QWidget* over : windowsOver(window)) {
        const QRect covered(QPoint((over->mapToGlobal(QPoint(0, 0)) - origin) * ratio), over->size() * ratio);
        std::erase_if(places, [&](const TextPlace& place) { return place.rect.intersects(covered); });
    }
    for (QWidget* over : windowsOver(window)) {
        const std::vector<TextPlace> more = textPlaces(over, origin, ratio);
        places.insert(places.end(), more.begin(), more.end());
    }
    return image;
}

// The window's pictures at the size it opens with and at its minimum size.
std::pair<QImage, QImage> grabWindow(const Entry& entry, app::Appearance appearance, std::vector<TextPlace>& standardPlaces,
                                     std::vector<TextPlace>& minimumPlaces) {
    QApplication::setPalette(app::standardPalette(appearance));
    // The pointer away from every window unless the state puts it somewhere.
    QCursor::setPos(QPoint(-100, -100));
    opening() = {};
    std::unique_ptr<app::ui::WindowController> controller = entry.window();
    if (!controller) return {};
    QWidget* window = controller->window();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    // Not activated, so no field takes the keyboard focus unless its state says so.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // In the middle of the screen, as a desktop places a window, not in its corner: what opens
    // over the window (a pop-over, a menu) is placed on the screen as there.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window->move(screen->availableGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    settle(entry);
    const QImage standard = windowPicture(window, standardPlaces);
    for (QWidget* over : windowsOver(window)) {
        checkMenuItems(entry.control + QLatin1Char('/') + entry.state + QLatin1Char('-') + appearanceName(appearance), over);
    }
    if (appearance == app::Appearance::light) checkSecretFields(entry.control + u'/' + entry.state, window, windowsOver(window));
    // A window of one size (it takes the size of its content) has no smaller picture.
    if (window->minimumSize() == window->maximumSize()) {
        window->hide();
        return {standard, QImage()};
    }
    // The window shrinks under what stands over it: its sheets follow it as the window places
    // them while it is resized. Alerts, which stay where they opened, are placed again as over a
    // window that was this small when they opened.
    window->resize(window->minimumSize().expandedTo(window->minimumSizeHint()));
    for (QWidget* over : windowsOver(window)) {
        if (qobject_cast<QDialog*>(over)) {
            over->hide();
            over->show();
        }
    }
    spin(std::chrono::milliseconds(60));
    // What the state opens over the window opened again, where it opens on the smaller window.
    if (const Opening again = std::exchange(opening(), {}); again.open) {
        for (QWidget* over : windowsOver(window)) {
            if (qobject_cast<QMenu*>(over)) over->close();
        }
        QApplication::processEvents();
        again.open();
        spin(std::chrono::milliseconds(30));
        awaitShown(entry, again.shown);
    }
    const QImage minimum = windowPicture(window, minimumPlaces);
    window->hide();
    return {standard, minimum};
}

// All states of one control in two columns, light then dark, each with its state's name above it.
QImage sheetOf(const QString& control, const std::vector<std::pair<QString, std::pair<QImage, QImage>>>& states) {
    const int labelHeight = 18;
    const int gap = 8;
    int columnWidth = 0;
    int height = labelHeight + gap;
    for (const auto& [state, images] : states) {
        columnWidth = std::max({columnWidth, images.first.width(), images.second.width()});
        height += labelHeight + std::max(images.first.height(), images.second.height()) + gap;
    }
    QImage sheet(columnWidth * 2 + gap * 3, height, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    QPainter painter(&sheet);
    QFont font;
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(gap, 0, sheet.width(), labelHeight), Qt::AlignVCenter, control + QStringLiteral(": light | dark"));
    int y = labelHeight + gap;
    for (const auto& [state, images] : states) {
        painter.drawText(QRect(gap, y, sheet.width(), labelHeight), Qt::AlignVCenter, state);
        y += labelHeight;
        painter.drawImage(gap, y, images.first);
        painter.drawImage(gap * 2 + columnWidth, y, images.second);
        y += std::max(images.first.height(), images.second.height()) + gap;
    }
    return sheet;
}

// What the whole gallery's checks need from the pictures drawn: written by each drawing process
// and added up by the one that started them.
struct Tally {
    int failures = 0;
    int written = 0;
    int secretsTried = 0;
    int disabledMenuItems = 0;
    // How often each small-text role was measured on the pictures.
    QHash<QString, int> measuredRoles;
    // Every picture drawn so far (its name and appearance), by appearance and content: a state
    // that draws the same picture as another shows nothing of its own, so it is reported as a
    // fault of the gallery.
    QHash<QByteArray, std::pair<QString, QString>> drawn;

    void addPicture(const QByteArray& key, const QString& name, const QString& appearance) {
        if (const auto earlier = drawn.constFind(key); earlier != drawn.constEnd()) {
            std::fprintf(stderr, "gallery: %s draws the same picture as %s (%s)\n", qPrintable(name), qPrintable(earlier->first),
                         qPrintable(appearance));
            ++failures;
        } else {
            drawn.insert(key, {name, appearance});
        }
    }
};

// A picture's key: its appearance and its pixels.
QByteArray pictureKey(app::Appearance appearance, const QImage& image) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(appearanceName(appearance).toUtf8());
    hash.addData(QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()));
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        hash.addData(QByteArrayView(pixels.constScanLine(y), qsizetype(pixels.width()) * 4));
    }
    return hash.result();
}

// The registered states by control, controls in the order first registered: a control's states
// are drawn together, on one sheet, wherever they were registered. GALLERY_ONLY, when set, keeps
// only the controls whose names it matches (a regular expression): a quick look at the screens
// being worked on. The whole run checks more.
std::vector<std::vector<const Entry*>> controlsToDraw() {
    const QRegularExpression only(qEnvironmentVariable("GALLERY_ONLY"));
    std::vector<std::vector<const Entry*>> controls;
    QHash<QString, std::size_t> index;
    for (const Entry& entry : entries()) {
        if (!only.pattern().isEmpty() && !only.match(entry.control).hasMatch()) continue;
        const auto found = index.constFind(entry.control);
        if (found == index.constEnd()) {
            index.insert(entry.control, controls.size());
            controls.push_back({&entry});
        } else {
            controls[*found].push_back(&entry);
        }
    }
    return controls;
}

// The controls split into count shares of about the same drawing time (mostly the states' settle
// times), each share in the order registered. The same in every process of a run.
std::vector<std::vector<const Entry*>> sharesOf(const std::vector<std::vector<const Entry*>>& controls, int count) {
    const auto cost = [](const std::vector<const Entry*>& states) {
        std::chrono::milliseconds total(0);
        for (const Entry* entry : states) total += (entry->window ? 2 : 1) * (entry->settle + std::chrono::milliseconds(150));
        return total;
    };
    std::vector<std::size_t> order(controls.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cost(controls[a]) > cost(controls[b]); });
    std::vector<std::chrono::milliseconds> load(static_cast<std::size_t>(count), std::chrono::milliseconds(0));
    std::vector<std::vector<std::size_t>> picked(static_cast<std::size_t>(count));
    for (const std::size_t control : order) {
        const auto least = std::size_t(std::min_element(load.begin(), load.end()) - load.begin());
        load[least] += cost(controls[control]);
        picked[least].push_back(control);
    }
    std::vector<std::vector<const Entry*>> shares(static_cast<std::size_t>(count));
    for (std::size_t share = 0; share < shares.size(); ++share) {
        std::sort(picked[share].begin(), picked[share].end());
        for (const std::size_t control : picked[share]) shares[share].insert(shares[share].end(), controls[control].begin(), controls[control].end());
    }
    return shares;
}

// Draws the states to PNG files in out, one sheet per control, with the checks of each picture;
// what the whole gallery's checks need goes into tally.
void draw(const QDir& out, const std::vector<const Entry*>& share, Tally& tally) {
    QString currentControl;
    std::vector<std::pair<QString, std::pair<QImage, QImage>>> states;
    const auto flushSheet = [&] {
        if (states.empty()) return;
        const QString path = out.filePath(QStringLiteral("sheets/%1.png").arg(currentControl));
        if (!sheetOf(currentControl, states).save(path)) ++tally.failures;
        states.clear();
    };
    for (const Entry* entry : share) {
        if (entry->control != currentControl) {
            flushSheet();
            currentControl = entry->control;
        }
        out.mkpath(entry->control);
        // The state's pictures by name: one, or a window's two.
        std::vector<std::pair<QString, std::pair<QImage, QImage>>> named{{entry->state, {}}};
        if (entry->window) named.emplace_back(entry->state + QStringLiteral("_minimum_window"), std::pair<QImage, QImage>{});
        for (const app::Appearance appearance : {app::Appearance::light, app::Appearance::dark}) {
            std::vector<QImage> images;
            std::vector<std::vector<TextPlace>> places(2);
            if (entry->window) {
                const auto [standard, minimum] = grabWindow(*entry, appearance, places[0], places[1]);
                images = {standard, minimum};
            } else {
                images = {grabState(*entry, appearance, places[0])};
            }
            for (std::size_t i = 0; i < named.size(); ++i) {
                if (i > 0 && images[i].isNull() && !images[0].isNull()) continue;  // a window of one size
                const QString path =
                    out.filePath(QStringLiteral("%1/%2-%3.png").arg(entry->control, named[i].first, appearanceName(appearance)));
                if (images[i].isNull() || !images[i].save(path)) {
                    std::fprintf(stderr, "gallery: could not draw or write %s\n", qPrintable(path));
                    ++tally.failures;
                    continue;
                }
                ++tally.written;
                // Every state is there to show what differs, a control's as a screen's.
                tally.addPicture(pictureKey(appearance, images[i]), entry->control + QLatin1Char('/') + named[i].first, appearanceName(appearance));
                // Small text in the palette's colours reads at 4.5:1 on what it lies on.
                tally.failures += checkSmallText(entry->control + QLatin1Char('/') + named[i].first + QLatin1Char('-') + appearanceName(appearance),
                                                 images[i], places[i], tally.measuredRoles);
                (appearance == app::Appearance::light ? named[i].second.first : named[i].second.second) = images[i];
            }
        }
        for (auto& state : named) {
            if (!state.second.first.isNull() || !state.second.second.isNull()) states.push_back(std::move(state));
        }
    }
    flushSheet();
    // Every field that shows a secret is made through the one construct, which copies it only
    // with the secret mark (and keeps it off the X11 selection).
    for (const QString& field : unmarkedSecrets()) std::fprintf(stderr, "gallery: %s holds a secret but copies it without the secret mark\n", qPrintable(field));
    tally.failures += neverShown() + int(unmarkedSecrets().size()) + menuItemsMeasured().faults;
    tally.secretsTried += secretsTried();
    tally.disabledMenuItems += menuItemsMeasured().disabledItems;
}

// A drawing process's tally as lines of tab-separated fields, and back.
bool writeTally(const QString& path, const Tally& tally) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QTextStream stream(&file);
    stream << "counts\t" << tally.failures << '\t' << tally.written << '\t' << tally.secretsTried << '\t' << tally.disabledMenuItems << '\n';
    for (auto it = tally.measuredRoles.constBegin(); it != tally.measuredRoles.constEnd(); ++it) stream << "role\t" << it.value() << '\t' << it.key() << '\n';
    for (auto it = tally.drawn.constBegin(); it != tally.drawn.constEnd(); ++it) stream << "picture\t" << it.key().toHex() << '\t' << it->second << '\t' << it->first << '\n';
    stream.flush();
    return file.error() == QFile::NoError;
}

// Adds the tally written at path to tally; false when there is none whole.
bool readTally(const QString& path, Tally& tally) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    bool counted = false;
    QTextStream stream(&file);
    for (QString line; stream.readLineInto(&line);) {
        const QStringList fields = line.split(u'\t');
        if (fields.first() == QLatin1String("counts") && fields.size() == 5) {
            tally.failures += fields[1].toInt();
            tally.written += fields[2].toInt();
            tally.secretsTried += fields[3].toInt();
            tally.disabledMenuItems += fields[4].toInt();
            counted = true;
        } else if (fields.first() == QLatin1String("role") && fields.size() == 3) {
            tally.measuredRoles[fields[2]] += fields[1].toInt();
        } else if (fields.first() == QLatin1String("picture") && fields.size() == 4) {
            tally.addPicture(QByteArray::fromHex(fields[1].toLatin1()), fields[3], fields[2]);
        }
    }
    return counted;
}

}  // namespace

PrivacyInputs::PrivacyInputs(QObject* parent) : QObject(parent) {}

void PrivacyInputs::apply(const Sidebar& sidebar) {
    provider->setContainer(container);
    provider->setDarkWebViewModel(darkWeb);
    container->vpn->status.set(sidebar.vpn);
    container->antiTracking->enabled.set(sidebar.antiTracking);
    darkWeb->uncompletedAccountsCount().set(sidebar.breaches);
}

PrivacyInputs* showPrivacyState(app::CWMainViewController& main, const Sidebar& sidebar) {
    auto* inputs = new PrivacyInputs(&main);  // owned by the screen
    inputs->apply(sidebar);
    main.setPrivacyStateProvider(inputs->provider);
    main.setVpnAccessObject(inputs->container->vpn);
    main.setAntiTrackingAccessObject(inputs->container->antiTracking);
    main.setDarkWebViewModel(inputs->darkWeb);
    return inputs;
}

void add(const QString& control, const QString& state, Factory factory, std::chrono::milliseconds settle) {
    entries().push_back(Entry{control, state, std::move(factory), {}, settle});
}

void addWindow(const QString& control, const QString& state, WindowFactory factory, std::chrono::milliseconds settle) {
    entries().push_back(Entry{control, state, {}, std::move(factory), settle});
}

std::unique_ptr<app::CWMainWindowController> mainWindow(const char* identifier, std::function<std::unique_ptr<QObject>()> make) {
    auto window = std::make_unique<app::CWMainWindowController>(app::EventSender{});
    // The program's menu bar, which takes its height from the window's screens; its About opens
    // the About panel over the window, as the program's does.
    QWidget* shown = window->window();
    const app::ApplicationMenu menu = app::installApplicationMenu(shown);
    QObject::connect(menu.about, &QAction::triggered, shown, [shown] {
        QDialog* panel = app::aboutAlert().makePanel(shown).release();  // owned by the window, deleted when closed
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->open();
    });
    app::CWMainTabViewController* tabs = window->mainTabViewController();
    const QString screen = QString::fromLatin1(identifier);
    std::optional<app::ui::Storyboard::Substitution> made;
    if (make) made.emplace(app::ui::Storyboard::shared().substitute(QString::fromLatin1(app::MainWindowStoryboard::name), screen, std::move(make)));
    // The first screen made is selected without a transition; presenting it makes it the current one.
    tabs->loadScreen(screen);
    tabs->presentTabWithIdentifier(screen, true);
    return window;
}

void givePane(app::CWMainViewController::Environment& environment, const char* featureTab,
              std::function<app::ui::ViewController*()> make) {
    const auto give = [&make](auto& maker) {
        using Maker = std::decay_t<decltype(maker)>;
        maker = Maker([make] {
            typename Maker::Made made;
            made.pane = make();
            return made;
        });
    };
    const QLatin1String tab(featureTab);
    if (tab == QLatin1String(app::FeatureTab::darkWeb)) give(environment.panes.darkWeb);
    else if (tab == QLatin1String(app::FeatureTab::accountManager)) give(environment.panes.accountManager);
    else if (tab == QLatin1String(app::FeatureTab::vpn)) give(environment.panes.vpn);
    else if (tab == QLatin1String(app::FeatureTab::antiTracking)) give(environment.panes.antiTracking);
    else if (tab == QLatin1String(app::FeatureTab::creditCardMasking)) give(environment.panes.creditCardMasking);
    else give(environment.panes.socialMediaAnalyzer);
}

app::CWMainViewController::Environment mainEnvironment(bool withBreaches) {
    app::CWMainViewController::Environment environment;
    givePane(environment, app::FeatureTab::darkWeb, [withBreaches] { return exposedDataPane(withBreaches); });
    return environment;
}

std::unique_ptr<app::CWMainWindowController> mainWindowWithPane(const char* featureTab, app::ui::ViewController* pane, Sidebar sidebar) {
    // The Exposed Data Scan pane is made first whatever pane is selected, as in the program.
    app::CWMainViewController::Environment environment = mainEnvironment(sidebar.breaches > 0);
    const QLatin1String tab(featureTab);
    givePane(environment, featureTab, [pane = QPointer<app::ui::ViewController>(pane)] { return pane.data(); });
    auto window = mainWindow(app::MainWindowStoryboard::main, [environment, sidebar] {
        auto main = std::make_unique<app::CWMainViewController>(environment);
        showPrivacyState(*main, sidebar);
        return main;
    });
    auto* main = qobject_cast<app::CWMainViewController*>(window->mainTabViewController()->mainViewController());
    if (main) main->selectTabWithIdentifier(tab, {});
    return window;
}

bool showsText(QWidget* root, const QString& text) {
    if (!root) return false;
    const QList<QLabel*> labels = root->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) { return label->isVisible() && label->text() == text; });
}

void keepWith(QObject* owner, std::shared_ptr<void> object) {
    // The connection, and the object with it, goes when the owner does.
    QObject::connect(owner, &QObject::destroyed, [object = std::move(object)] {});
}

std::shared_ptr<engine::AuthenticationManager> authenticationOver(std::shared_ptr<platform::HttpTransport> transport,
                                                                  std::shared_ptr<platform::Keychain> keychain) {
    if (!keychain) keychain = std::make_shared<platform::InMemoryKeychain>();
    return engine::AuthenticationManager::create(engine::CognitoConfiguration{"eu-west-1_Gallery", "gallery", "gallery", "api.invalid"},
                                                 {std::move(transport), std::move(keychain), nullptr});
}

void drawOnceTrue(std::function<bool()> shown) { awaited() = std::move(shown); }

void onceShown(app::ui::WindowController& window, std::function<void()> then) {
    // The gallery shows the window right after its factory returns, before it lets events run.
    QTimer::singleShot(0, window.window(), std::move(then));
}

void openOnceShown(app::ui::WindowController& window, std::function<void()> open, std::function<bool()> shown) {
    opening() = {open, shown};
    drawOnceTrue(shown);
    onceShown(window, std::move(open));
}

void openSortMenuOnceShown(app::ui::WindowController& window) {
    openOnceShown(
        window,
        [shown = QPointer<QWidget>(window.window())] {
            if (!shown) return;
            // The button shows once the pane has rows to sort: it is clicked as soon as it shows.
            auto* waiting = new QTimer(shown);  // owned by the window until it stops
            QObject::connect(waiting, &QTimer::timeout, waiting, [shown, waiting] {
                for (QAbstractButton* sort : shown->findChildren<QAbstractButton*>(QStringLiteral("sortButton"))) {
                    if (!sort->isVisible()) continue;
                    waiting->stop();
                    waiting->deleteLater();
                    sort->click();
                    return;
                }
            });
            waiting->start(10);
        },
        [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; });
}

void sheetOnceShown(app::ui::WindowController& window, app::ui::ViewController* presenter, app::ui::ViewController* sheet) {
    onceShown(window, [presenter = QPointer<app::ui::ViewController>(presenter), sheet] {
        if (!presenter || !presenter->presentAsSheet(sheet)) delete sheet;
    });
}

void alertOnceShown(app::ui::WindowController& window, const app::ui::Alert& alert) {
    onceShown(window, [&window, alert] { alert.makePanel(window.window()).release()->show(); });  // owned by the window
}

int run(const QString& outputFolder) {
    const QDir out(outputFolder);
    if (!out.mkpath(QStringLiteral("sheets"))) {
        std::fprintf(stderr, "gallery: cannot make %s\n", qPrintable(out.filePath(QStringLiteral("sheets"))));
        return 1;
    }
    const QPalette original = QApplication::palette();
    const std::vector<std::vector<const Entry*>> controls = controlsToDraw();
    // A process started by another draws its share and hands its tally back.
    if (const QString share = qEnvironmentVariable("GALLERY_SHARE"); !share.isEmpty()) {
        const int index = share.section(u'/', 0, 0).toInt();
        const int count = share.section(u'/', 1, 1).toInt();
        if (count < 1 || index < 0 || index >= count) return 2;
        Tally tally;
        draw(out, sharesOf(controls, count)[std::size_t(index)], tally);
        QApplication::setPalette(original);
        return writeTally(qEnvironmentVariable("GALLERY_TALLY"), tally) ? 0 : 1;
    }
    // Most of a state's time goes to letting it settle, an idle wait: the states are drawn by a
    // few processes side by side, each its share of the controls, this one the first share.
    const int count = std::clamp(QThread::idealThreadCount(), 1, std::clamp(int(controls.size()), 1, 4));
    QTemporaryDir tallies;
    std::vector<std::unique_ptr<QProcess>> helpers;
    for (int index = 1; index < count; ++index) {
        auto helper = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GALLERY_SHARE"), QStringLiteral("%1/%2").arg(index).arg(count));
        environment.insert(QStringLiteral("GALLERY_TALLY"), tallies.filePath(QString::number(index)));
        helper->setProcessEnvironment(environment);
        helper->setProcessChannelMode(QProcess::ForwardedChannels);
        helper->start(QCoreApplication::applicationFilePath(), {out.absolutePath()});
        helpers.push_back(std::move(helper));
    }
    Tally tally;
    draw(out, sharesOf(controls, count)[0], tally);
    QApplication::setPalette(original);
    for (std::size_t i = 0; i < helpers.size(); ++i) {
        QProcess& helper = *helpers[i];
        helper.waitForFinished(-1);
        const QString path = tallies.filePath(QString::number(i + 1));
        if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0 || !readTally(path, tally)) {
            std::fprintf(stderr, "gallery: the process drawing share %zu of %d failed (%s)\n", i + 1, count,
                         qPrintable(helper.errorString()));
            ++tally.failures;
        }
    }
    const bool all = qEnvironmentVariable("GALLERY_ONLY").isEmpty();
    // A role never found on any picture was not measured at all: the check would pass unchecked.
    for (const TextRole& role : all ? kTextRoles : std::span<const TextRole>()) {
        if (tally.measuredRoles.value(QString::fromLatin1(role.what)) > 0) continue;
        std::fprintf(stderr, "gallery: %s was measured on no picture\n", role.what);
        ++tally.failures;
    }
    if (all && tally.secretsTried == 0) {
        std::fprintf(stderr, "gallery: no picture showed a secret field: the secret mark was tried on none\n");
        ++tally.failures;
    }
    std::printf("gallery: %d pictures in %s, %d secret fields tried\n", tally.written, qPrintable(out.absolutePath()), tally.secretsTried);
    if (tally.disabledMenuItems == 0) {
        std::fprintf(stderr, "gallery: no menu with a disabled item was measured\n");
        ++tally.failures;
    }
    return tally.failures == 0 ? 0 : 1;
}

}  // namespace gallery
