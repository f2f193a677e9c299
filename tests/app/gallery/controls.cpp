/*
 * Registers the gallery's pictures of the basic controls, one registration for each control and
 * state. Each registration pairs a control name and a state name with a factory that builds the
 * widget afresh, puts it into that state and hands it over as a unique_ptr; child widgets belong
 * to it through Qt parenthood. States that depend on a finished layout or on a running animation
 * are posted as queued calls, so they take effect only once the event loop runs after the factory
 * has returned. For animated controls the time passed last picks the moment of the movement to
 * show. The groups share no state and are registered from a single entry point at the end.
 */
#include <QAbstractAnimation>
#include <QApplication>
#include <QGridLayout>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <array>

#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/hover_views.h"
#include "app/ui/controls/images.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/controls/tab_view_controller.h"
#include "app/ui/controls/text_fields.h"
#include "app/ui/controls/windows.h"
#include "tests/app/gallery/gallery.h"

using namespace std::chrono_literals;

namespace gallery {

namespace {

using app::CellState;
using app::Color;

// A row of widgets on a transparent strip.
std::unique_ptr<QWidget> row(std::initializer_list<QWidget*> widgets, int spacing = 12) {
    // The widgets may arrive without a parent: adding them to a layout that is already installed
    // on the strip makes the strip their parent, so they are deleted with it.
    auto strip = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(strip.get());  // owned by the strip
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) layout->addWidget(widget);
    return strip;
}

// ---- bevel buttons

struct BevelLook {
    // Passed to the cell as its style and also printed into the control's registered name, so
    // changing it renames the pictures.
    int style;
    // Converted with fromLatin1, so a character outside Latin-1 would come out wrong.
    const char* title;
    QSize size;
};

// The array's length is deduced, so a new row brings its own set of pictures. Two styles get
// special handling further down: 9 is given an image, and 10 is the one registered with selected
// states.
constexpr std::array kBevelLooks{
    BevelLook{1, "Cancel", {160, 36}},         BevelLook{2, "Continue", {160, 36}},
    BevelLook{3, "Learn more", {160, 36}},     BevelLook{4, "Disable", {160, 36}},
    BevelLook{5, "Export", {160, 36}},         BevelLook{6, "Contact support", {160, 36}},
    BevelLook{7, "Skip", {160, 36}},           BevelLook{8, "Forgot password?", {160, 36}},
    BevelLook{9, "Replay video", {180, 50}},   BevelLook{10, "Monthly plan", {160, 44}},
};

// The two selected values matter only for a style that addBevelButtons treats as selectable; it
// filters out the pairs that do not apply before bevelButton sees them.
enum class ButtonState { normal, hovered, pressed, disabled, selected, selectedHovered };

// Builds one look in one state. Title, image, style and size are the same for every state of a
// look, and the state is applied last, so two pictures of one look differ only by the switch at
// the end.
std::unique_ptr<QWidget> bevelButton(const BevelLook& look, ButtonState state) {
    // A plain button keeps the hover flag the gallery sets; a hover button would recompute it.
    auto button = std::make_unique<app::CWButton>(std::make_unique<app::CWBevelButtonCell>());
    // The cell was moved into the button, which owns it; this pointer is borrowed and is valid
    // only while the button lives.
    auto* cell = button->cellAs<app::CWBevelButtonCell>();
    button->setFont(app::mediumCorvaneFontOfSize(13));
    button->setTitle(QString::fromLatin1(look.title));
    // The icon's colour is resolved here, once and without a widget, so the finished image does
    // not follow a later change of colours.
    if (look.style == 9) {
        button->setImage(app::namedImage(QStringLiteral("EyeIcon"), QSize(18, 18),
                                         Color::Button::OnboardingReplayButton::text()->resolved(nullptr), 2.0));
    }
    cell->setStyle(std::uint64_t(look.style));
    button->setFixedSize(look.size);
    // Hover is a flag on the cell, while pressed, disabled and selected are set on the button.
    // setDown only changes the look: no click is emitted. The combined state needs both the
    // button's on state and the cell's hover flag.
    switch (state) {
        case ButtonState::normal: break;
        case ButtonState::hovered: cell->setHovered(true); break;
        case ButtonState::pressed: button->setDown(true); break;
        case ButtonState::disabled: button->setEnabled(false); break;
        case ButtonState::selected: button->setState(CellState::on); break;
        case ButtonState::selectedHovered:
            button->setState(CellState::on);
            cell->setHovered(true);
            break;
    }
    return button;
}

void addBevelButtons() {
    for (const BevelLook& look : kBevelLooks) {
        // The number is padded to two digits so that names sort in numeric order: style 1 gives
        // bevel_style_01 and style 10 gives bevel_style_10.
        const QString control = QStringLiteral("bevel_style_%1").arg(look.style, 2, 10, QLatin1Char('0'));
        const std::pair<const char*, ButtonState> states[] = {
            {"normal", ButtonState::normal},     {"hovered", ButtonState::hovered},
            {"pressed", ButtonState::pressed},   {"disabled", ButtonState::disabled},
            {"selected", ButtonState::selected}, {"selected_hovered", ButtonState::selectedHovered},
        };
        // Only the selectable look has a selected state, and it draws no disabled one.
        const bool selectable = look.style == 10;
        for (const auto& [name, state] : states) {
            const bool selectedState = state == ButtonState::selected || state == ButtonState::selectedHovered;
            // For styles 1 to 9 selectable is false, so the two selected states are skipped and
            // four remain. For style 10 selectable is true: the selected states match it and stay,
            // normal, hovered and pressed fail the bracketed test and stay too, and disabled is
            // skipped, leaving five. That makes 9 * 4 + 5 = 41 pictures.
            if (selectedState != selectable && (selectedState || state == ButtonState::disabled)) continue;
            // The factory holds its own copies of the look and the state, since the states array
            // is gone once this pass of the outer loop ends. The state is captured by an
            // initializer because it is a structured binding, which C++17 does not let a lambda
            // capture by name.
            add(control, QString::fromLatin1(name), [look, state = state] { return bevelButton(look, state); });
        }
    }
}

// ---- title shifts

void addTitleShifts() {
    add(QStringLiteral("fixed_title_cell"), QStringLiteral("shifts_0_and_4"), [] {
        // Both buttons share style, font and size, so the vertical offset of the title is the only
        // difference to see between them besides the wording.
        const auto make = [](double shift) {
            auto* button = new app::CWButton(std::make_unique<app::CWBevelButtonCell>());  // owned by the row
            auto* cell = button->cellAs<app::CWBevelButtonCell>();
            cell->setStyle(1);
            cell->setTitleYShift(shift);
            button->setFont(app::corvaneFontOfSize(13));
            button->setTitle(shift == 0 ? QStringLiteral("Title shift 0") : QStringLiteral("Title shift 4"));
            button->setFixedSize(150, 40);
            return button;
        };
        // The buttons have no parent until row() puts them into its layout.
        return row({make(0), make(4)});
    });
}

// ---- tab buttons

std::unique_ptr<QWidget> tabStrip(int selected, int pressed) {
    // Both arguments are indexes into these titles, 0 to 2. An index that matches no button, such
    // as -1 for pressed, leaves that state out.
    const char* titles[] = {"Overview", "Breaches", "Settings"};
    std::vector<QWidget*> buttons;
    auto strip = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(strip.get());  // owned by the strip
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (int i = 0; i < 3; ++i) {
        auto* button = new app::CWButton(std::make_unique<app::CWTabButtonCell>(), strip.get());  // owned by the strip
        auto* cell = button->cellAs<app::CWTabButtonCell>();
        cell->setStyle(1);
        button->setFont(app::mediumCorvaneFontOfSize(13));
        button->setTitle(QString::fromLatin1(titles[i]));
        button->setFixedSize(110, 36);
        layout->addWidget(button);
        if (i == pressed) button->setDown(true);
        // The button is the context object of the queued call, so Qt drops the call if the strip
        // is destroyed before the event loop gets to it.
        if (i == selected) {
            // Selected once laid out, so the underline spans the final width.
            QMetaObject::invokeMethod(button, [button] { button->setState(CellState::on); }, Qt::QueuedConnection);
        }
    }
    return strip;
}

void addTabButtons() {
    // The longer wait lets the queued selection run and its underline finish before the picture.
    add(QStringLiteral("tab_buttons"), QStringLiteral("first_selected"), [] { return tabStrip(0, -1); }, 350ms);
    add(QStringLiteral("tab_buttons"), QStringLiteral("second_pressed"), [] { return tabStrip(0, 1); }, 350ms);
    // The same strip as the others with the third tab selected, but taken after 60ms, while the
    // underline is still on its way.
    add(QStringLiteral("tab_buttons"), QStringLiteral("underline_growing"), [] { return tabStrip(2, -1); }, 60ms);
}

// ---- text fields

enum class FieldState { plain, styled, placeholder, focused, accentuated, accentuatedFocused, disabled };

// Every state except plain starts from style 1, and the plain one shows the field with no style
// set at all.
std::unique_ptr<QWidget> textField(FieldState state) {
    auto field = std::make_unique<app::CWTextField>();
    field->setFont(app::corvaneFontOfSize(14));
    field->setFixedSize(280, 40);
    if (state != FieldState::plain) field->setStyle(1);
    // Placeholder text is drawn only while the field is empty, so this state must not receive the
    // sample address.
    if (state == FieldState::placeholder) {
        field->setPlaceholderText(QStringLiteral("name@example.com"));
    } else {
        field->setText(QStringLiteral("jane.doe@example.com"));
    }
    // Focus is imitated with the field's own flag instead of real keyboard focus, so the look does
    // not depend on which window is active. accentuatedFocused passes both this test and the next
    // one.
    if (state == FieldState::focused || state == FieldState::accentuatedFocused) field->setInFocus(true);
    if (state == FieldState::accentuated || state == FieldState::accentuatedFocused) field->setAccentuated(true);
    // Disabled is shown together with the accent, which is why its picture is named
    // disabled_accentuated.
    if (state == FieldState::disabled) {
        field->setAccentuated(true);
        field->setEnabled(false);
    }
    return field;
}

std::unique_ptr<QWidget> secureField(bool plain) {
    auto field = std::make_unique<app::CWSecureTextField>();
    field->setFont(app::corvaneFontOfSize(14));
    field->setFixedSize(280, 40);
    field->setStyle(1);
    field->setText(QStringLiteral("staple-horse-7"));
    // switchBullets takes no target state, so it is called exactly once, and only for the plain
    // variant. The raw pointer stays good after the return: moving the unique_ptr does not move
    // the field, and as the context object the field cancels the call if it dies first.
    if (plain) {
        QMetaObject::invokeMethod(field.get(), [f = field.get()] { f->switchBullets(); }, Qt::QueuedConnection);
    }
    return field;
}

void addTextFields() {
    const std::pair<const char*, FieldState> states[] = {
        {"no_style", FieldState::plain},
        {"style_1", FieldState::styled},
        {"placeholder", FieldState::placeholder},
        {"in_focus", FieldState::focused},
        {"accentuated", FieldState::accentuated},
        {"accentuated_in_focus", FieldState::accentuatedFocused},
        {"disabled_accentuated", FieldState::disabled},
    };
    for (const auto& [name, state] : states) {
        add(QStringLiteral("text_field"), QString::fromLatin1(name), [state = state] { return textField(state); });
    }
    add(QStringLiteral("secure_text_field"), QStringLiteral("bullets"), [] { return secureField(false); });
    add(QStringLiteral("secure_text_field"), QStringLiteral("plain_text"), [] { return secureField(true); });
    add(QStringLiteral("pointing_hand_text_field"), QStringLiteral("link_label"), [] {
        auto label = std::make_unique<app::CWPointingHandTextField>();
        label->setFont(app::corvaneFontOfSize(13));
        label->setText(QStringLiteral("Why is my privacy vulnerable?"));
        // Starting from the label's current palette keeps its other roles; only the text colour is
        // replaced.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Color::Text::information()->resolved(nullptr));
        label->setPalette(palette);
        return label;
    });
}

// ---- sliding tabs

QWidget* pane(const QString& title, const QString& text) {
    auto* page = new QWidget;  // owned by the tab pane
    // A plain child widget does not paint its palette's window colour by itself. Without this flag
    // the info box colour set below would not appear behind the texts.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Color::Common::infoBox()->resolved(nullptr));
    page->setPalette(palette);
    auto* layout = new QVBoxLayout(page);  // owned by the page
    auto* heading = new QLabel(title, page);  // owned by the page
    heading->setFont(app::boldCorvaneFontOfSize(18));
    auto* body = new QLabel(text, page);  // owned by the page
    body->setFont(app::corvaneFontOfSize(13));
    body->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(body);
    // The stretch takes the spare height, keeping the heading and body together at the top of the
    // page.
    layout->addStretch();
    return page;
}

// Step 0 leaves the first tab showing, step 1 freezes the slide to the second tab part of the way,
// and step 2 lets the same slide run to its end.
std::unique_ptr<QWidget> slidingTabs(int step) {
    auto tabs = std::make_unique<app::CWTabViewController>();
    tabs->setFixedSize(360, 160);
    tabs->addTab(QStringLiteral("list"), pane(QStringLiteral("Saved logins"), QStringLiteral("12 logins, 2 reused passwords.")));
    tabs->addTab(QStringLiteral("details"), pane(QStringLiteral("example.com"), QStringLiteral("Last changed 3 days ago.")));
    if (step > 0) {
        QMetaObject::invokeMethod(
            tabs.get(),
            [t = tabs.get(), step] {
                // The transition is chosen before the index changes, because changing the index is
                // what starts the slide.
                t->setTransitionOptions(app::TransitionOption::slideLeft);
                t->setSelectedIndex(1);
                // There may be no running slide, hence the null test. Pausing first stops the
                // animation's clock, so setting it to 150ms pins that exact frame however late the
                // picture is taken.
                if (step == 1 && t->runningSlide()) {
                    t->runningSlide()->pause();
                    t->runningSlide()->setCurrentTime(150);
                }
            },
            Qt::QueuedConnection);
    }
    return tabs;
}

void addSlidingTabs() {
    add(QStringLiteral("sliding_tabs"), QStringLiteral("first_tab"), [] { return slidingTabs(0); });
    // A short wait is enough here because the slide is already frozen at its frame; the second_tab
    // picture waits 450ms since its slide has to play out.
    add(QStringLiteral("sliding_tabs"), QStringLiteral("halfway_left"), [] { return slidingTabs(1); }, 50ms);
    add(QStringLiteral("sliding_tabs"), QStringLiteral("second_tab"), [] { return slidingTabs(2); }, 450ms);
}

// ---- spinner and eye

void addSpinners() {
    add(QStringLiteral("spinner"), QStringLiteral("style_1_at_rest"), [] {
        auto spinner = std::make_unique<app::CWUndeterminedSpinner>();
        spinner->setFixedSize(48, 48);
        spinner->setStyle(1);
        return spinner;
    });
    add(QStringLiteral("spinner"), QStringLiteral("style_1_spinning"), [] {
        auto spinner = std::make_unique<app::CWUndeterminedSpinner>();
        spinner->setFixedSize(48, 48);
        spinner->setStyle(1);
        spinner->animate();
        return spinner;
    }, 430ms);
    // Sets width and colours one by one instead of choosing a style. setUpLayers comes last, after
    // every value it is to build from is in place.
    add(QStringLiteral("spinner"), QStringLiteral("gradient_counter_clockwise"), [] {
        auto spinner = std::make_unique<app::CWUndeterminedSpinner>();
        spinner->setFixedSize(64, 40);
        spinner->setLineWidth(5);
        // The trailing underscore is there because protected is a C++ keyword.
        spinner->setStartColor(Color::PrivacyStatus::protected_());
        spinner->setEndColor(Color::Button::Primary::fill());
        spinner->setBackgroundColor(Color::Common::separator());
        spinner->setUpLayers();
        return spinner;
    });
    add(QStringLiteral("blinking_eye"), QStringLiteral("open"), [] {
        auto eye = std::make_unique<app::CWBlinkingEye>();
        eye->setFixedSize(40, 24);
        eye->setEyeColor(Color::Text::primary());
        return eye;
    });
    add(QStringLiteral("blinking_eye"), QStringLiteral("mid_blink"), [] {
        auto eye = std::make_unique<app::CWBlinkingEye>();
        eye->setFixedSize(40, 24);
        eye->setEyeColor(Color::Text::primary());
        // The duration is set before blink() so that the blink starts with it; the picture is then
        // taken 300ms later, with the eye in motion.
        eye->setDuration(1.0);
        eye->blink();
        return eye;
    }, 300ms);
}

// ---- windows and utility views

void addUtilityViews() {
    // Only the height is fixed, so the width is left to the message, which is what the three
    // lengths below put on show. A corner radius of 10 on a height of 20 makes the ends full half
    // circles. The factories copy this lambda because it is local to the function.
    const auto alert = [](const QString& message) {
        auto box = std::make_unique<app::CWAlertBox>();
        box->setFillColor(Color::Button::DisabledAntiTracking::fill());
        box->setCornerRadius(10);
        box->setTitleFont(app::mediumCorvaneFontOfSize(11));
        box->setFixedHeight(20);
        box->setAlertMessage(message);
        box->show();
        return box;
    };
    add(QStringLiteral("alert_box"), QStringLiteral("one_character"), [alert] { return alert(QStringLiteral("3")); });
    add(QStringLiteral("alert_box"), QStringLiteral("short"), [alert] { return alert(QStringLiteral("2 new")); });
    add(QStringLiteral("alert_box"), QStringLiteral("long"),
        [alert] { return alert(QStringLiteral("Exposed passwords found")); });

    add(QStringLiteral("table_header"), QStringLiteral("breach_details"), [] {
        auto table = std::make_unique<QTableView>();
        // setModel does not take ownership, so the table is made the model's parent. Of the two
        // rows only the first is filled; the second stays blank.
        auto* model = new QStandardItemModel(2, 3, table.get());  // owned by the table
        model->setHorizontalHeaderLabels({QStringLiteral("Site"), QStringLiteral("Exposed data"), QStringLiteral("Date")});
        model->setItem(0, 0, new QStandardItem(QStringLiteral("example.com")));
        model->setItem(0, 1, new QStandardItem(QStringLiteral("Password, e-mail")));
        model->setItem(0, 2, new QStandardItem(QStringLiteral("2023-04-02")));
        table->setModel(model);
        auto* header = new app::CWTableHeaderView(Qt::Horizontal, table.get());  // owned by the table
        header->setBackgroundColor(app::SystemColor::white());
        header->setTextColor(Color::Text::notice());
        header->setFont(app::mediumCorvaneFontOfSize(12));
        // This replaces the table's default header. Column widths are kept in the header, so they
        // have to be set after this line, and after the model, which supplies the columns.
        table->setHorizontalHeader(header);
        table->verticalHeader()->hide();
        table->setShowGrid(false);
        table->setFixedSize(380, 90);
        table->setColumnWidth(0, 120);
        table->setColumnWidth(1, 150);
        return table;
    });

    const auto scroll = [](bool scrolled) {
        auto box = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(box.get());  // owned by the box
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* header = new QLabel(QStringLiteral("Saved logins"), box.get());  // owned by the box
        header->setFont(app::boldCorvaneFontOfSize(14));
        header->setContentsMargins(8, 6, 8, 6);
        // The frame has no shape of its own; it shows as a line because its 2 pixels are filled
        // with the window colour of its palette.
        auto* separator = new QFrame(box.get());  // owned by the box
        separator->setFixedHeight(2);
        separator->setAutoFillBackground(true);
        QPalette palette = separator->palette();
        palette.setColor(QPalette::Window, Color::Text::notice()->resolved(nullptr));
        separator->setPalette(palette);
        auto* view = new app::CWScrollView(box.get());  // owned by the box
        auto* list = new QLabel(view);  // owned by the scroll view
        QStringList lines;
        for (int i = 1; i <= 12; ++i) lines << QStringLiteral("login-%1@example.com").arg(i);
        list->setText(lines.join(QLatin1Char('\n')));
        list->setFont(app::corvaneFontOfSize(12));
        list->setContentsMargins(8, 4, 8, 4);
        // The scroll view takes the list over, and the twelve lines are taller than the space left
        // in the box, so there is something to scroll.
        view->setWidget(list);
        view->setFrameShape(QFrame::NoFrame);
        // Handing over the separator links it to this view's scrolling. The two pictures are built
        // alike apart from the scroll position, so a difference in the line comes from that link.
        view->setHideAtScrollView(separator);
        layout->addWidget(header);
        layout->addWidget(separator);
        layout->addWidget(view);
        box->setFixedSize(260, 140);
        // Before the layout has run the scroll bar's range is empty, and setValue would clamp 30
        // to 0. Queued, the call finds the real range.
        if (scrolled) {
            QMetaObject::invokeMethod(view, [view] { view->verticalScrollBar()->setValue(30); }, Qt::QueuedConnection);
        }
        return box;
    };
    add(QStringLiteral("scroll_view_companion"), QStringLiteral("at_top"), [scroll] { return scroll(false); });
    add(QStringLiteral("scroll_view_companion"), QStringLiteral("scrolled"), [scroll] { return scroll(true); });
}

// ---- palette and type

class Swatches final : public QWidget {
public:
    // Two columns of 270 by 25 lines of 22 with 4 to spare, 540 by 554 in all. The list below has
    // 50 names and fills this exactly; a 51st would start a third column outside the widget, so
    // the size must grow with the list.
    Swatches() { setFixedSize(2 * 270, 25 * 22 + 4); }

protected:
    void paintEvent(QPaintEvent*) override {
        static const char* const names[] = {
            "DefaultTextFieldBorder", "DefaultTextFieldFill", "DefaultTextFieldFocusedBorder",
            "DefaultTextFieldAccentuatedBorder", "TextColorInformation", "TextColorNotice", "TextColorPrimary",
            "TextColorSecondary", "TextColorTableTitle", "TextColorAlert", "TextColorSuccess", "TextColorWarning",
            "PrivacyStatusProtected", "PrivacyStatusUnprotected", "PrivacyStatusVulnerable", "Background", "Separator",
            "InfoBox", "SupportButtonFill", "SupportButtonHighlight", "SupportButtonHover", "SupportButtonText",
            "PrimaryButtonFill", "PrimaryButtonHighlight", "PrimaryButtonHover", "PrimaryButtonText",
            "ActionButtonBorder", "ActionButtonHighlight", "ActionButtonHover", "ActionButtonText",
            "DisabledAntiTrackingButtonFill", "DisabledAntiTrackingButtonHighlight", "DisabledAntiTrackingButtonHover",
            "DisabledAntiTrackingButtonText", "OnboardingReplayButtonFill", "OnboardingReplayButtonHighlight",
            "OnboardingReplayButtonHover", "OnboardingReplayButtonText", "TextOnlyEnabledText", "TextOnlyHoverText",
            "TextOnlyHighlightText", "SelectableButtonText", "SelectableButtonFill", "SelectableButtonHover",
            "SelectableButtonHighlight", "SelectableButtonSelectedBorder", "CardMaskingWalletEnabled",
            "CardMaskingWalletDisabled", "DarkWebSpinnerForeground", "DarkWebSpinnerBackground"};
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font = app::corvaneFontOfSize(11);
        painter.setFont(font);
        int index = 0;
        for (const char* name : names) {
            const int column = index / 25;
            const int line = index % 25;
            const QRect swatch(column * 270, line * 22 + 2, 34, 18);
            const auto color = app::ColorCatalogue::main().color(QString::fromLatin1(name));
            painter.setPen(palette().color(QPalette::Mid));
            // A name the catalogue does not know is painted magenta, so a missing or renamed
            // colour stands out instead of being left blank. Known colours are resolved against
            // this widget.
            painter.setBrush(color ? color->resolved(this) : QColor(Qt::magenta));
            painter.drawRoundedRect(swatch, 4, 4);
            painter.setPen(palette().color(QPalette::WindowText));
            // QRect::right() is the last pixel inside, 33 in the first column, so the text starts
            // at 41 and its width of 226 ends it just short of the next column at 270.
            painter.drawText(QRect(swatch.right() + 8, swatch.y(), 226, 18), Qt::AlignVCenter, QString::fromLatin1(name));
            ++index;
        }
    }
};

void addPaletteAndType() {
    add(QStringLiteral("palette"), QStringLiteral("named_colours"), [] { return std::make_unique<Swatches>(); });
    add(QStringLiteral("fonts"), QStringLiteral("weights_and_text"), [] {
        auto box = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(box.get());  // owned by the box
        layout->setContentsMargins(0, 0, 0, 0);
        // Capturing by reference is enough because the lambda is called only while the factory is
        // running.
        const auto label = [&](const QString& text, const QFont& font) {
            auto* l = new QLabel(text, box.get());  // owned by the box
            l->setFont(font);
            layout->addWidget(l);
        };
        label(QStringLiteral("Regular 12: Your data was found in 2 breaches"), app::corvaneFontOfSize(12));
        label(QStringLiteral("Medium 14: Secure connection"), app::mediumCorvaneFontOfSize(14));
        label(QStringLiteral("Bold 18: Privacy status"), app::boldCorvaneFontOfSize(18));
        auto* link = new QTextBrowser(box.get());  // owned by the box
        link->setFrameShape(QFrame::NoFrame);
        // With the viewport's own fill off, the box's background shows through behind the text.
        link->viewport()->setAutoFillBackground(false);
        link->setFont(app::corvaneFontOfSize(13));
        auto document = app::hyperlinkFromString(QStringLiteral("example.com/privacy"),
                                                 QUrl(QStringLiteral("https://example.com/privacy")));
        auto paragraph = std::make_unique<QTextDocument>();
        paragraph->setPlainText(QStringLiteral(
            "Line height 1.5: the extension blocks trackers on every site you visit and reports each one here."));
        // setPlainText replaces the whole content of the document, so the text has to be in before
        // its line height is changed.
        app::addLineHeightMultipleAttribute(*paragraph, 1.5);
        // The link is copied across as HTML into the browser's own document, so the temporary one
        // can be destroyed when the factory returns. The paragraph below is handed over as a
        // document instead.
        link->setHtml(document->toHtml());
        link->setFixedSize(360, 28);
        layout->addWidget(link);
        auto* body = new QTextBrowser(box.get());  // owned by the box
        body->setFrameShape(QFrame::NoFrame);
        body->viewport()->setAutoFillBackground(false);
        body->setFont(app::corvaneFontOfSize(13));
        body->setDocument(paragraph.release());  // the browser does not own a set document
        // After release() nothing owns the document; making the browser its parent has it deleted
        // along with the browser.
        body->document()->setParent(body);
        body->setFixedSize(360, 80);
        layout->addWidget(body);
        return box;
    });
}

}  // namespace

// No group uses anything another one registers, so the order here decides only the order of
// registration. A new group has to be called from here to appear in the gallery.
void addControls() {
    addPaletteAndType();
    addBevelButtons();
    addTitleShifts();
    addTabButtons();
    addTextFields();
    addSlidingTabs();
    addSpinners();
    addUtilityViews();
}

}  // namespace gallery
