/*
 * Builds the small buttons and the labels that the onboarding's steps have in common. Two of the
 * functions also add the widget to the caller's layout; the quiet button is only created, and the
 * caller places it.
 */
#include "app/onboarding/onboarding_buttons.h"

#include <QBoxLayout>
#include <QLabel>

#include "app/onboarding/onboarding_texts.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"

namespace app::onboarding {

CWButton* makeQuietStepButton(const QString& title, QWidget* parent) {
    CWButton* button = makeBevelButton(title, bevel::textOnly, parent, bevel::smallFontSize);
    // The cell's own text colour stays unless the palette supplies one for this button.
    if (const auto& text = Color::Button::OnboardingReplayButton::text()) button->cellAs<CWBevelButtonCell>()->setTextColor(text);
    return button;
}

CWButton* addBackButton(QBoxLayout* layout, QWidget* view) {
    CWButton* back = makeBevelButton(onboarding_texts::back(), bevel::borderless, view, bevel::smallFontSize);
    back->setFixedSize(96, 30);
    auto* row = new QHBoxLayout;  // owned by the layout
    row->addWidget(back);
    // The stretch takes the rest of the row's width and so keeps the button at its start.
    row->addStretch(1);
    layout->addLayout(row);
    return back;
}

QLabel* addStepLabel(QBoxLayout* layout, const QString& text, const QFont& font, QWidget* parent, bool wraps) {
    auto* label = new QLabel(text, parent);  // owned by parent
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(wraps);
    layout->addWidget(label);
    return label;
}

}  // namespace app::onboarding
