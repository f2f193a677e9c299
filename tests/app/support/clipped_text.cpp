/*
 * Measures whether laid-out widgets have room for their text, and lends a view a window of fixed
 * size to be measured in. PaneRoom lays the view out at that size first. The two checks then run
 * the pending events, compare geometry with the room there is, and return the texts that do not
 * fit, so an empty list means nothing was found cut.
 */
#include "tests/app/support/clipped_text.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/ui/controls/elided_label.h"

namespace app_testing {

QStringList clippedTexts(QWidget* root) {
    QApplication::processEvents();  // pending layouts
    QStringList cut;
    for (auto* label : root->findChildren<QLabel*>()) {
        // Wrapped and rich text are left out because the one-line advance measured below says
        // nothing about how they are laid out.
        if (!label->isVisibleTo(root) || label->wordWrap() || label->text().isEmpty() || Qt::mightBeRichText(label->text())) continue;
        if (auto* elided = qobject_cast<app::CWElidedLabel*>(label)) {
            if (elided->isElided() && !elided->shownText().endsWith(QChar(0x2026))) cut << label->text();
        } else if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width()) {
            cut << label->text();
        }
    }
    for (auto* button : root->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty()) continue;
        if (button->width() < button->sizeHint().width()) cut << button->text();
    }
    for (auto* area : root->findChildren<QAbstractScrollArea*>()) {
        if (area->isVisibleTo(root) && area->horizontalScrollBar()->isVisibleTo(root)) {
            cut << QStringLiteral("horizontal scroll bar of %1").arg(area->objectName().isEmpty() ? area->accessibleName() : area->objectName());
        }
    }
    return cut;
}

QStringList rowsPastViewport(const QAbstractItemView* list) {
    QApplication::processEvents();  // pending layouts
    QStringList cut;
    const QRect viewport = list->viewport()->rect();
    const QAbstractItemModel* model = list->model();
    for (int row = 0; model && row < model->rowCount(list->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, list->rootIndex());
        const QRect rect = list->visualRect(index);
        // QRect::right() is the last pixel inside, so a row exactly as wide as the viewport
        // passes: in a viewport 200 wide, a row from 0 to 199 fits and one reaching 200 is cut.
        if (rect.left() < viewport.left() || rect.right() > viewport.right()) cut << index.data().toString();
    }
    return cut;
}

PaneRoom::PaneRoom(QWidget* view, QSize size) : room_(std::make_unique<QWidget>()), view_(view) {
    room_->setFixedSize(size);
    auto* layout = new QVBoxLayout(room_.get());  // owned by the room
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    view->show();
    room_->show();
    QApplication::processEvents();
}

PaneRoom::~PaneRoom() {
    // The QPointer is null if the view was deleted in the meantime. Otherwise the view must leave
    // room_ here, since a QWidget deletes its children.
    if (!view_) return;
    view_->hide();
    view_->setParent(nullptr);
}

}  // namespace app_testing
