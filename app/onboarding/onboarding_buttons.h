#pragma once

#include <QString>

class QBoxLayout;
class QFont;
class QLabel;
class QWidget;

namespace app {

class CWButton;

namespace onboarding {

// The quiet button under a step's main one ("Don't Install", the refusal of data sharing).
CWButton* makeQuietStepButton(const QString& title, QWidget* parent);
// The "Back" button at the bottom left of a step, added to layout in a row of its own.
CWButton* addBackButton(QBoxLayout* layout, QWidget* view);
// A step's title or question, centred and added to layout; with wraps it breaks into lines where
// it is wider than the layout.
QLabel* addStepLabel(QBoxLayout* layout, const QString& text, const QFont& font, QWidget* parent, bool wraps = false);

}  // namespace onboarding
}  // namespace app
