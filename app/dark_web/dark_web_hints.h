#pragma once

#include <QPointer>
#include <QString>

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
// other widgets: the side it stands on is the first, from the content's own edge, on which the
// whole hint lies inside the window (else it is pushed inside), and it follows the view when the
// view or the window moves or resizes. Being part of the window, its buttons come right after the
// view in the window's Tab order.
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
    void closeHint();

private:
    class Placement;

    Settings& settings_;
    std::unique_ptr<Placement> popover_;
};

// A confirmation sheet with a remove and a cancel button. Remove (the primary button, Enter)
// dismisses the sheet and then reports confirmed(); cancel (Escape) only dismisses it.
class RemovalConfirmationViewController : public ui::ViewController {
    Q_OBJECT

public:
    RemovalConfirmationViewController(QString title, QString message, QString removeTitle = QStringLiteral("Remove"),
                                      QObject* parent = nullptr);

    void removeButtonClicked();

signals:
    void confirmed(app::dark_web::RemovalConfirmationViewController* sheet);

protected:
    QWidget* loadView() override;

private:
    const QString title_;
    const QString message_;
    const QString removeTitle_;
};

}  // namespace app::dark_web
