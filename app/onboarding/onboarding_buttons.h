#pragma once

#include <QString>

class QBoxLayout;
class QWidget;

namespace app {

class CWButton;

namespace onboarding {

// The quiet button under a step's main one ("Don't Install", the refusal of data sharing).
CWButton* makeQuietStepButton(const QString& title, QWidget* parent);
// The "Back" button at the bottom left of a step, added to layout in a row of its own.
CWButton* addBackButton(QBoxLayout* layout, QWidget* view);

}  // namespace onboarding
}  // namespace app
