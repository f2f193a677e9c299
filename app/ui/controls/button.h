#pragma once

#include <QAbstractButton>
#include <QPushButton>

#include <QString>

#include <cstdint>
#include <memory>

#include "app/ui/controls/button_cells.h"

class QPainter;

namespace app {

class CWUndeterminedSpinner;

// A push button drawn by its cell. The cell reads the button's pressed and enabled state and its
// font each time it draws; its title, image and state are set through the button or the cell.
// A click changes the state only for the toggling button types, through the cell's
// setNextState(). Main thread only.
class CWButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CWButton(QWidget* parent = nullptr);
    // The button takes the cell (a plain ButtonCell when null).
    CWButton(std::unique_ptr<ButtonCell> cell, QWidget* parent = nullptr);
    ~CWButton() override;

    ButtonCell* cell() const { return cell_.get(); }
    void setCell(std::unique_ptr<ButtonCell> cell);
    // The cell as T, or nullptr when it is of another kind.
    template <typename T>
    T* cellAs() const {
        return dynamic_cast<T*>(cell_.get());
    }

    QString title() const { return cell_->title(); }
    // Sets the title; an accessible name that was the old title follows it, another stays.
    void setTitle(const QString& title);
    void setImage(const QPixmap& image);
    CellState state() const { return cell_->state(); }
    void setState(CellState state);
    ButtonType buttonType() const { return buttonType_; }
    void setButtonType(ButtonType type);

    // A button whose action waits for a server says so: while busy a small spinner turns left of
    // its title (the title stays where it is and as readable as before) and no click or key
    // presses it. The enabled state the screen sets is its own and applies again when busy ends.
    // A button too narrow for the spinner beside its title asks for the room in its size hint.
    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    // The spinner shown while busy; null until the button was first busy.
    CWUndeterminedSpinner* busySpinner() const { return spinner_; }
    // Where the title's text is drawn, in the button's coordinates.
    QRectF titleTextRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void syncCell();
    int spinnerSize() const;
    void placeSpinner();
    void colorSpinner();

    std::unique_ptr<ButtonCell> cell_;
    ButtonType buttonType_ = ButtonType::momentaryPushIn;
    bool busy_ = false;
    CWUndeterminedSpinner* spinner_ = nullptr;  // child
};

// The program's keyboard-focus ring round button's rectangle, as CWButton draws it.
void paintButtonFocusRing(QPainter& painter, const QWidget& button);

// A stock push button that shows the keyboard focus with the program's ring (the stock style's
// focus line is faint), for a button that keeps the stock look.
class FocusRingPushButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The numbers the screens' bevel buttons share: the ready-made looks of
// CWBevelButtonCell::setStyle, the title sizes and the fixed heights.
namespace bevel {
inline constexpr std::uint64_t borderedGray = 1;  // a secondary action
inline constexpr std::uint64_t filledBlue = 2;    // the primary action
inline constexpr std::uint64_t borderless = 3;    // a quiet action, a filter, a way back
inline constexpr std::uint64_t filledRed = 4;     // a destructive action
inline constexpr std::uint64_t textOnly = 8;      // a link
inline constexpr int fontSize = 13;
inline constexpr int smallFontSize = 12;
inline constexpr int rowHeight = 32;     // the buttons in a pane's header and tool rows
inline constexpr int actionHeight = 34;  // the action buttons of panes and sheets
}  // namespace bevel

// A button with a bevel cell in one of its ready-made styles (CWBevelButtonCell::setStyle), its
// title in the medium face at fontSize points, named for assistive technology by its title,
// reachable with Tab and showing the pointing hand; height > 0 fixes its height. Owned by parent.
CWButton* makeBevelButton(const QString& title, std::uint64_t style, QWidget* parent, int fontSize = bevel::fontSize,
                          int height = 0);

}  // namespace app
