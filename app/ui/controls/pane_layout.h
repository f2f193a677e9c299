#pragma once

#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace app::ui {

// The vertical layout of a feature pane's root view, with the margins and spacing every pane uses.
QVBoxLayout* makePaneLayout(QWidget* root);
// A feature pane's title (object name "paneTitle"); a feature's pane is titled as its sidebar row.
QLabel* makePaneTitle(const QString& text, QWidget* parent);

}  // namespace app::ui
