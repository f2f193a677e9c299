#pragma once

#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <memory>

class QAbstractItemView;

namespace app_testing {

// What a screen shows cut where it is laid out in root, once pending layouts ran: the texts of
// shown one-line labels wider than their label (a label that elides counts only when it shows no
// ellipsis), of buttons narrower than their text wants, and "horizontal scroll bar of NAME" for a
// shown sideways scroll bar.
QStringList clippedTexts(QWidget* root);

// The texts (Qt::DisplayRole) of a list's rows that run past its viewport's left or right edge,
// where what they paint at that side is cut.
QStringList rowsPastViewport(const QAbstractItemView* list);

// Shows a pane's view in a window of exactly size, as the main window lays a pane out in the room
// it leaves it (squeezed when the pane wants more); gives the view back, hidden and without a
// parent, when it goes.
class PaneRoom {
public:
    PaneRoom(QWidget* view, QSize size);
    ~PaneRoom();
    PaneRoom(const PaneRoom&) = delete;
    PaneRoom& operator=(const PaneRoom&) = delete;

private:
    std::unique_ptr<QWidget> room_;
    QPointer<QWidget> view_;
};

}  // namespace app_testing
