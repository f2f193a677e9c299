#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "app/ui/view_controller.h"

class QWidget;

namespace app {
class CWPopoverView;
class Settings;
}  // namespace app

namespace app::dark_web {

// The one-time hint pop-overs of the dark-web screens (the breaches hint of the main screen and
// the details hint of the details screen), and whether each is still due, remembered in the
// settings. Without a due hint it makes no pop-over and every operation on it does nothing.
//
// A hint is shown inside the window of the view it points at, as a child of that window over its
// other widgets: beside the view, on the first side, from the content's own edge, on which the
// whole hint lies inside the window and hides none of the window's controls and texts (the menu
// bar too); else beside it on the first side where it hides none of them outside a list's rows;
// on either pushed along that side as far as its pointer still reaches the view. Else under the
// view, level with its right edge, at the first height where it hides none, without a pointer;
// else on its own side, pushed inside the window. A list's rows count as its texts, the list's
// empty room below them does not. It follows the view when the view or the window moves,
// resizes or is laid out again. Being part of the window, its buttons come right after the view in
// the window's Tab order. While it shows, its keys (setUpHintKeys) work wherever the keyboard is in
// that window.
class DarkWebHintsController {
public:
    explicit DarkWebHintsController(Settings& settings);
    ~DarkWebHintsController();

    bool shouldShowBreachesHint() const;
    void setShouldShowBreachesHint(bool show);
    bool shouldShowDetailsHint() const;
    void setShouldShowDetailsHint(bool show);

    bool hasPopover() const { return popover_ != nullptr; }
    bool hintVisible() const;
    // Shows the content beside the view (closing a shown hint first). The content goes back to its
    // earlier parent, hidden, when the hint closes.
    void showHint(CWPopoverView* content, QWidget* relativeTo);
    // Places the shown hint again beside its view: for a view that moved without a move event of
    // its own (a hidden anchor set over a part of a painted row).
    void placeHintAgain();
    void closeHint();

private:
    class Placement;

    Settings& settings_;
    std::unique_ptr<Placement> popover_;
};

// Which keys close a shown hint wherever the keyboard is in its window.
enum class HintKeys { escape, escapeAndReturn };

// The keyboard of a hint's content while the hints controller shows it: Return and Enter press the
// hint's button that has the keyboard; Escape (and with escapeAndReturn, Return and Enter too)
// closes it as its Close button does (close), wherever the keyboard is in the hint's window, and
// the key goes nowhere else.
void setUpHintKeys(CWPopoverView* content, const std::function<void()>& close, HintKeys keys = HintKeys::escape);

// A confirmation sheet with a remove and a cancel button. Remove (the primary button, Enter)
// dismisses the sheet and then reports confirmed(); cancel (Escape) only dismisses it. An address
// named in the message (address) is shown whole, broken at any character where it is long.
class RemovalConfirmationViewController : public ui::ViewController {
    Q_OBJECT

public:
    RemovalConfirmationViewController(QString title, QString message, QString removeTitle = QStringLiteral("Remove"),
                                      QString address = {}, QObject* parent = nullptr);

    void removeButtonClicked();

signals:
    void confirmed(app::dark_web::RemovalConfirmationViewController* sheet);

protected:
    QWidget* loadView() override;

private:
    const QString title_;
    const QString message_;
    const QString removeTitle_;
    const QString address_;
};

}  // namespace app::dark_web
