#pragma once

#include <QString>
#include <QWidget>

#include "app/ui/controls/button.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace app::ui {

// The control that opens a pane's sort menu, the same in every pane: a borderless program button
// titled "Sort By: <choice>" (the caller's words) with a small arrow after the title that says it
// opens a menu. The title and the accessible name are the words alone.
class SortButton : public CWButton {
    Q_OBJECT

public:
    explicit SortButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A feature pane's header: the pane's title (object name "paneTitle") at its top-left, then room,
// then the buttons the pane adds at the right. It has one height in every pane, so the title
// stands in the same place whatever buttons a pane adds.
class PaneHeader : public QWidget {
    Q_OBJECT

public:
    static constexpr int height = bevel::rowHeight;

    explicit PaneHeader(const QString& title, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    // Adds button at the right, after the buttons added before; at most the header's height tall.
    void addButton(QWidget* button);

private:
    QHBoxLayout* row_;
    QLabel* title_;
};

// A pane's header added at the top of its layout (made by makePaneLayout).
PaneHeader* addPaneHeader(QVBoxLayout* layout, const QString& title, QWidget* root);

// A screen's way back to the one it came from, the same on every screen: a borderless program
// button with an arrow before words ("Back", "Back to Cards"), named by the words alone.
CWButton* makeBackLink(const QString& words, QWidget* parent);

}  // namespace app::ui
