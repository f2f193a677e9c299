#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace app::ui {

// The vertical layout of a widget that wraps other views: no margins, and the widget takes exactly
// the size its contents ask for (a window or container that fits its content).
QVBoxLayout* makeFittingLayout(QWidget* widget);
// The vertical layout of a feature pane's root view, with the margins and spacing every pane uses.
QVBoxLayout* makePaneLayout(QWidget* root);
// A feature pane's title (object name "paneTitle"); a feature's pane is titled as its sidebar row.
// Panes show it in their header (app/ui/pane_header.h).
QLabel* makePaneTitle(const QString& text, QWidget* parent);
// The column of a sheet's root view, with the margins and spacing every sheet uses.
QVBoxLayout* makeSheetColumn(QWidget* view);
// What a list pane shows while it has nothing to list, added to layout: a title over a text,
// centred, the text wrapping within a fixed width.
void addPaneIntroduction(QVBoxLayout* layout, const QString& title, const QString& text, QWidget* parent);

}  // namespace app::ui
