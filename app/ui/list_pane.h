#pragma once

#include <QAbstractItemModel>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

#include "app/ui/controls/palette.h"

class QLabel;
class QStackedWidget;

namespace app::ui {

// The hover and selection background of a list row, as ListRowDelegate paints it; for delegates
// that paint rows of their own.
void paintListRowBackground(QPainter* painter, const QStyleOptionViewItem& option);

// Paints one list row: the icon (Qt::DecorationRole) at the left, the title (Qt::DisplayRole) and
// under it the subtitle (ListRole::subtitle), a separator under the row, and the hover and
// selection backgrounds, in the colours and fonts of the application's controls.
class ListRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int rowHeight = 56;
    static constexpr int iconSize = 32;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A list screen's body: the list of a model with ListRowDelegate rows, a placeholder text when the
// list is empty, and a line above the list when the last read failed (the rows read before stay).
// The keyboard works as in any list: arrows move, Enter (or a double click) activates a row.
class ListPane : public QWidget {
    Q_OBJECT

public:
    explicit ListPane(QWidget* parent = nullptr);
    ~ListPane() override;

    // The model is not owned; it must outlive the pane or be replaced first.
    void setModel(QAbstractItemModel* model);
    void setEmptyText(const QString& text);
    // Shows error over the list until clearError() or the next successful read.
    void showError(const QString& error);
    void clearError();

    QListView* listView() const { return list_; }
    bool isShowingPlaceholder() const;
    QString errorText() const;

signals:
    // Enter or a double click on a row: its ListRole::id.
    void rowActivated(const QString& id);

private:
    void updatePlaceholder();

    QLabel* error_;
    QStackedWidget* stack_;
    QListView* list_;
    QLabel* placeholder_;
    QAbstractItemModel* model_ = nullptr;
};

}  // namespace app::ui
