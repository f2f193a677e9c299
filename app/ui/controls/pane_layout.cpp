#include "app/ui/controls/pane_layout.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/controls/fonts.h"

namespace app::ui {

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

}  // namespace app::ui
