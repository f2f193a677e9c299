#include "app/onboarding/onboarding_buttons.h"

#include <QBoxLayout>

#include "app/onboarding/onboarding_texts.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"

namespace app::onboarding {

CWButton* makeStepButton(const QString& title, int style, int fontSize, QWidget* parent) {
    auto* button = new CWButton(std::make_unique<CWBevelButtonCell>(), parent);  // owned by parent
    button->cellAs<CWBevelButtonCell>()->setStyle(style);
    button->setFont(mediumCorvaneFontOfSize(fontSize));
    button->setTitle(title);
    button->setAccessibleName(title);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

CWButton* makeQuietStepButton(const QString& title, QWidget* parent) {
    CWButton* button = makeStepButton(title, 8, 12, parent);
    if (const auto& text = Color::Button::OnboardingReplayButton::text()) button->cellAs<CWBevelButtonCell>()->setTextColor(text);
    return button;
}

CWButton* addBackButton(QBoxLayout* layout, QWidget* view) {
    CWButton* back = makeStepButton(onboarding_texts::back(), 3, 12, view);
    back->setFixedSize(96, 30);
    auto* row = new QHBoxLayout;  // owned by the layout
    row->addWidget(back);
    row->addStretch(1);
    layout->addLayout(row);
    return back;
}

}  // namespace app::onboarding
