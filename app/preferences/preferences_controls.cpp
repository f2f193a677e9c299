/*
 * Makes the labels, buttons, check boxes and sheet views of the preferences, so that fonts,
 * colours and minimum sizes are set in one place. Titles and notes share makeWrappingLabel and
 * differ in font and colour.
 */
#include "app/preferences/preferences_controls.h"

#include <QVBoxLayout>

#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"

namespace app::preferences {

CWButton* makeButton(const QString& title, ButtonLook look, QWidget* parent) {
    // The cast works because each ButtonLook value is itself a bevel constant.
    CWButton* button = makeBevelButton(title, std::uint64_t(look), parent, bevel::fontSize, bevel::actionHeight);
    // A title 60 pixels wide would need 96 and gets the minimum of 110; one of 100 gets 136.
    button->setMinimumWidth(std::max(110, button->fontMetrics().horizontalAdvance(title) + 36));
    return button;
}

namespace {

QLabel* makeWrappingLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);  // owned by parent
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

}  // namespace

QLabel* makeTitle(const QString& text, QWidget* parent) { return makeWrappingLabel(text, boldCorvaneFontOfSize(16), parent); }

QLabel* makeNote(const QString& text, QWidget* parent) {
    QLabel* label = makeWrappingLabel(text, corvaneFontOfSize(12), parent);
    // Without a secondary colour the note keeps the ordinary text colour.
    if (const auto& secondary = Color::Text::secondary()) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, secondary->resolved(nullptr));
        label->setPalette(p);
    }
    return label;
}

QCheckBox* makeCheckBox(const QString& title, QWidget* parent) {
    auto* box = new QCheckBox(title, parent);  // owned by parent
    box->setFont(corvaneFontOfSize(13));
    box->setAccessibleName(title);
    useTextFieldColours(box, parent);
    return box;
}

QWidget* makeSheetView(int width) {
    auto* view = new QWidget;  // owned by the sheet's controller
    // A plain QWidget does not fill its background by itself. Only the width is fixed below, so
    // the height can follow the content.
    view->setAutoFillBackground(true);
    view->setFixedWidth(width);
    return view;
}

}  // namespace app::preferences
