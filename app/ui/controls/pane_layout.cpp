/*
 * Builds the layouts and labels that panes and sheets share, so their margins, spacing and fonts
 * are set in one place. Each layout is installed on the widget passed in, and each label belongs
 * to its parent.
 */
#include "app/ui/controls/pane_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/controls/fonts.h"

namespace app::ui {

QVBoxLayout* makeFittingLayout(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);  // owned by the widget
    layout->setContentsMargins(0, 0, 0, 0);
    // SetFixedSize holds the widget at its size hint, so it follows its contents as they change
    // and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return layout;
}

QVBoxLayout* makePaneLayout(QWidget* root) {
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    return layout;
}

QLabel* makePaneTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("paneTitle"));
    title->setFont(boldCorvaneFontOfSize(20));
    return title;
}

QVBoxLayout* makeSheetColumn(QWidget* view) {
    auto* column = new QVBoxLayout(view);  // owned by the view
    column->setContentsMargins(28, 24, 28, 20);
    column->setSpacing(12);
    return column;
}

void addPaneIntroduction(QVBoxLayout* layout, const QString& title, const QString& text, QWidget* parent) {
    auto* introTitle = new QLabel(title, parent);  // owned by parent
    introTitle->setFont(mediumCorvaneFontOfSize(16));
    introTitle->setAlignment(Qt::AlignCenter);
    auto* introText = new QLabel(text, parent);  // owned by parent
    introText->setFont(corvaneFontOfSize(13));
    introText->setWordWrap(true);
    introText->setAlignment(Qt::AlignCenter);
    introText->setFixedWidth(440);
    layout->addWidget(introTitle);
    // The alignment keeps the 440 pixel label in the middle of a wider layout; the title fills the
    // width and centres its own text.
    layout->addWidget(introText, 0, Qt::AlignHCenter);
}

}  // namespace app::ui
