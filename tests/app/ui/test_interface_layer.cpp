/*
 * Runs the windows, view controllers, sheets, alerts, storyboard, single-instance check, bindings
 * and tray icon through real Qt windows and key events. Journaled and Form write their calls and
 * clicks into a list owned by the test, which lets a whole order of events be compared at once;
 * that list is declared before the controllers pointing to it, so it outlives them. Results that
 * need the window system or the event loop are awaited with waitFor. Alerts run with runModal are
 * answered by a zero timer started beforehand, because the call blocks until the alert is
 * answered.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QSignalSpy>
#include <QTest>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWindow>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#ifdef QUILLON_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include <memory>
#include <optional>
#include <thread>

#include "app/ui/alert.h"
#include "app/ui/controls/button.h"
#include "app/ui/application.h"
#include "app/ui/bindings.h"
#include "app/ui/status_item.h"
#include "app/ui/storyboard.h"
#include "app/ui/tab_view_controller.h"
#include "app/ui/window_controller.h"
#include "tests/support/qt_wait.h"

using app::ui::Alert;
using app::ui::Application;
using app::ui::Segue;
using app::ui::Storyboard;
using app::ui::TabViewController;
using app::ui::ViewController;
using app::ui::WindowController;
using testing_support::waitFor;

namespace {

// Writes every life-cycle call into a shared journal as "<name>.<call>".
class Journaled : public ViewController {
public:
    Journaled(QString name, QStringList* journal) : name_(std::move(name)), journal_(journal) {}
    // Read once, when the view is made. A test that wants another size must set it before anything
    // asks for the view.
    QSize sheetSize{200, 120};
    QString preparedSegue;
    ViewController* preparedDestination = nullptr;

protected:
    QWidget* loadView() override {
        auto* view = new QWidget;  // owned by the controller
        view->setMinimumSize(sheetSize);
        log("load");
        return view;
    }
    void viewDidLoad() override { log("didLoad"); }
    void viewWillAppear() override { log("willAppear"); }
    void viewDidAppear() override { log("didAppear"); }
    void viewWillDisappear() override { log("willDisappear"); }
    void viewDidDisappear() override { log("didDisappear"); }
    // Notes the segue's name and destination for the test to compare. The destination pointer is
    // borrowed, so it is good only while the presented controller lives.
    void prepareForSegue(const Segue& segue, QObject*) override {
        preparedSegue = segue.identifier;
        preparedDestination = segue.destination;
    }

private:
    void log(const char* call) { journal_->push_back(name_ + '.' + QLatin1String(call)); }
    QString name_;
    QStringList* journal_;
};

// A window controller that records its delegate calls and shifts sheets right by 40.
class RecordingWindowController : public WindowController {
public:
    QStringList calls;

protected:
    void windowWillClose() override { calls << QStringLiteral("close"); }
    void windowWillMiniaturize() override { calls << QStringLiteral("minimize"); }
    void windowWillBeginSheet() override { calls << QStringLiteral("beginSheet"); }
    void windowDidEndSheet() override { calls << QStringLiteral("endSheet"); }
    QRect willPositionSheet(QRect proposed) override { return proposed.translated(40, 0); }
};

}  // namespace

// The journal is compared as a whole list, so a call that is missing, repeated or out of order
// fails the test.
TEST(ViewControllerTest, TheViewLoadsOnceAndTheWindowDrivesAppearanceInOrder) {
    QStringList journal;
    RecordingWindowController windowController;
    auto* content = new Journaled(QStringLiteral("content"), &journal);  // owned by the window controller
    EXPECT_FALSE(content->isViewLoaded());
    windowController.setContentViewController(content);
    // Setting the content loads the view at once, before the window is shown.
    EXPECT_EQ(journal, (QStringList{"content.load", "content.didLoad"}));
    journal.clear();

    windowController.showWindow();
    windowController.showWindow();  // already shown: no second appearance
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windowController.window()));
    EXPECT_TRUE(content->isAppeared());
    windowController.close();
    // One set of four calls for two showWindow calls and one close.
    EXPECT_EQ(journal, (QStringList{"content.willAppear", "content.didAppear", "content.willDisappear",
                                    "content.didDisappear"}));
    EXPECT_EQ(windowController.calls, QStringList{"close"});
    EXPECT_EQ(WindowController::of(content->view()), &windowController);
}

TEST(ViewControllerTest, AnEmbeddedChildsAppearanceRunsInsideItsContainersAndAnUnnamedOneIsLeftAlone) {
    // A container whose child is named only while `named` is set.
    class Container : public Journaled {
    public:
        using Journaled::Journaled;
        ViewController* child = nullptr;
        bool named = true;

    protected:
        // With `named` off the list holds one null entry instead of being empty, so the
        // container's appearance has to step over a null child.
        QList<ViewController*> embeddedChildren() const override { return {named ? child : nullptr}; }
    };

    QStringList journal;
    RecordingWindowController windowController;
    auto* outer = new Container(QStringLiteral("outer"), &journal);  // owned by the window controller
    outer->child = new Journaled(QStringLiteral("inner"), &journal);  // owned by outer
    outer->child->setParent(outer);
    windowController.setContentViewController(outer);
    windowController.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windowController.window()));
    // Drives the disappearance by hand, without closing the window, so the list below covers both
    // directions. The child's own pair of calls falls between the container's "will" and "did"
    // each time, and its view is loaded only when the container first appears.
    outer->beginAppearance(false);
    outer->endAppearance();
    EXPECT_EQ(journal, (QStringList{"outer.load", "outer.didLoad", "outer.willAppear", "inner.load", "inner.didLoad",
                                    "inner.willAppear", "inner.didAppear", "outer.didAppear", "outer.willDisappear",
                                    "inner.willDisappear", "inner.didDisappear", "outer.didDisappear"}));

    journal.clear();
    outer->named = false;
    // The child disappeared along with the container above. Now that it is not named, it must stay
    // that way while the container appears again.
    outer->beginAppearance(true);
    outer->endAppearance();
    EXPECT_EQ(journal, (QStringList{"outer.willAppear", "outer.didAppear"}));
    EXPECT_FALSE(outer->child->isAppeared());
}

TEST(TabViewControllerTest, ChildrenAppearAroundTheSelectionAndAnOverrideCanHoldTheCompletion) {
    // A tab controller whose transition waits until the test releases it.
    class HeldTabs : public TabViewController {
    public:
        std::function<void()> release;
        QStringList selected;

    protected:
        void transitionFromViewController(ViewController* from, ViewController* to, unsigned options,
                                          std::function<void()> completion) override {
            // Keeps the arguments and the completion for later and starts nothing. Until the test
            // calls `release`, the switch stays half done, which makes the state between the two
            // halves visible.
            release = [this, from, to, options, completion] { baseTransition(from, to, options, completion); };
        }
        void didSelectTab(const QString& identifier) override { selected << identifier; }
    };

    QStringList journal;
    RecordingWindowController windowController;
    auto* tabs = new HeldTabs;  // owned by the window controller
    tabs->addChild(QStringLiteral("first"), new Journaled(QStringLiteral("first"), &journal));
    tabs->addChild(QStringLiteral("second"), new Journaled(QStringLiteral("second"), &journal));
    windowController.setContentViewController(tabs);
    windowController.window()->resize(400, 300);
    windowController.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windowController.window()));
    // Drops the loading and the first tab's appearance, so the lists below hold just the calls
    // made by the switch.
    journal.clear();

    // An unknown identifier is ignored: no transition starts and didSelectTab is not called, as
    // the single entry in `selected` shows.
    tabs->selectTabWithIdentifier(QStringLiteral("nothing"));
    tabs->selectTabWithIdentifier(QStringLiteral("second"));
    EXPECT_EQ(tabs->selected, QStringList{"second"});
    // The selection changes as soon as the switch is asked for, even though the transition is
    // still held.
    EXPECT_EQ(tabs->selectedIdentifier(), QStringLiteral("second"));
    EXPECT_EQ(journal, (QStringList{"first.willDisappear", "second.willAppear"}));
    ASSERT_TRUE(tabs->release);
    // Runs the base transition and with it the completion. The old tab's didDisappear comes before
    // the new tab's didAppear, and the views are judged only after this.
    tabs->release();
    EXPECT_EQ(journal, (QStringList{"first.willDisappear", "second.willAppear", "first.didDisappear", "second.didAppear"}));
    EXPECT_TRUE(tabs->childWithIdentifier(QStringLiteral("second"))->view()->isVisible());
    EXPECT_FALSE(tabs->childWithIdentifier(QStringLiteral("first"))->view()->isVisible());
}

namespace {

// A form as screens build them: optional text fields, a check box, a second push button and the
// declared primary and back buttons; every click is journaled.
class Form : public ViewController {
public:
    Form(QStringList fieldNames, QStringList* journal) : fieldNames_(std::move(fieldNames)), journal_(journal) {}
    QList<QLineEdit*> fields;
    QCheckBox* check = nullptr;
    QPushButton* other = nullptr;
    QPushButton* primary = nullptr;
    QPushButton* back = nullptr;

protected:
    // Fills the public widget pointers, which stay null until the view is loaded. A test has to
    // give the form to a window or a tab controller that loads it before using them.
    QWidget* loadView() override {
        auto* view = new QWidget;  // owned by the controller
        auto* layout = new QVBoxLayout(view);  // owned by the view
        for (const QString& name : fieldNames_) {
            auto* field = new QLineEdit(view);  // owned by the view
            field->setPlaceholderText(name);
            layout->addWidget(field);
            fields << field;
        }
        check = new QCheckBox(QStringLiteral("Remember"), view);  // owned by the view
        other = button(QStringLiteral("other"), view);
        primary = button(QStringLiteral("primary"), view);
        back = button(QStringLiteral("back"), view);
        for (QWidget* widget : std::initializer_list<QWidget*>{check, other, primary, back}) layout->addWidget(widget);
        // Declaring the two buttons is what ties Return and Escape to them; their place in the
        // layout plays no part in it.
        setPrimaryButton(primary);
        setBackButton(back);
        return view;
    }

private:
    // Each click is journaled under the button's own text, so an expected list such as {"primary"}
    // names exactly the buttons pressed, once per click.
    QPushButton* button(const QString& name, QWidget* view) {
        auto* made = new QPushButton(name, view);  // owned by the view
        QObject::connect(made, &QPushButton::clicked, [this, name] { journal_->push_back(name); });
        return made;
    }
    QStringList fieldNames_;
    QStringList* journal_;
};

}  // namespace

TEST(KeyboardTest, ReturnPressesThePrimaryButtonEscapeTheBackButtonAndFocusStartsInTheFirstField) {
    QStringList journal;
    WindowController windowController;
    auto* form = new Form({QStringLiteral("Name"), QStringLiteral("Code")}, &journal);  // owned by the window controller
    // Loads the form's view, so the fields and buttons exist from here on.
    windowController.setContentViewController(form);
    form->fields[0]->setReadOnly(true);  // not a place to type: focus skips it
    windowController.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windowController.window()));
    windowController.window()->activateWindow();
    // Waits because focus comes with activation, which the window system reports later.
    ASSERT_TRUE(waitFor([&] { return form->fields[1]->hasFocus(); }));
    EXPECT_EQ(form->fields[0]->accessibleName(), QStringLiteral("Name")) << "a field is named by its placeholder";
    EXPECT_TRUE(form->primary->isDefault());

    struct Case {
        const char* what;
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QStringList clicked;
    };
    // Two rows need a second look. The keypad's Enter arrives with the keypad flag set and still
    // presses the primary button, while Control with Return presses nothing. Return on another
    // push button presses that button and not the primary one.
    const Case cases[] = {
        {"Return in a field", form->fields[1], Qt::Key_Return, Qt::NoModifier, {"primary"}},
        {"Enter on the keypad", form->fields[1], Qt::Key_Enter, Qt::KeypadModifier, {"primary"}},
        {"Return on a check box", form->check, Qt::Key_Return, Qt::NoModifier, {"primary"}},
        {"Return on another push button", form->other, Qt::Key_Return, Qt::NoModifier, {"other"}},
        {"Escape in a field", form->fields[1], Qt::Key_Escape, Qt::NoModifier, {"back"}},
        {"Return with a modifier", form->fields[1], Qt::Key_Return, Qt::ControlModifier, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        journal.clear();
        // Remembers the tick so that a key pressed on the check box is seen to press the button
        // without also toggling the box.
        const bool checked = form->check->isChecked();
        c.focus->setFocus();
        QTest::keyClick(c.focus, c.key, c.modifiers);
        EXPECT_EQ(journal, c.clicked);
        EXPECT_EQ(form->check->isChecked(), checked);
    }

    // A disabled button is not pressed, and the key goes no further.
    journal.clear();
    form->primary->setEnabled(false);
    form->back->setEnabled(false);
    QTest::keyClick(form->fields[1], Qt::Key_Return);
    QTest::keyClick(form->fields[1], Qt::Key_Escape);
    EXPECT_EQ(journal, QStringList{});

    // A button working on its request (busy, still enabled) is not pressed again by Return.
    app::CWButton* working = app::makeBevelButton(QStringLiteral("Create"), app::bevel::filledBlue, form->view());
    // This click is journaled directly, as the button was made outside the form.
    QObject::connect(working, &QAbstractButton::clicked, [&journal] { journal << "working"; });
    form->view()->layout()->addWidget(working);
    // Takes over from the primary button that was disabled above, so Return now has an enabled
    // target again.
    form->setPrimaryButton(working);
    working->show();
    // The button joins a window that is already on screen. It must be visible first, or Return
    // could be ignored for that reason and not for being busy.
    ASSERT_TRUE(waitFor([&] { return working->isVisible(); }));
    working->setBusy(true);
    QTest::keyClick(form->fields[1], Qt::Key_Return);
    EXPECT_EQ(journal, QStringList{}) << "pressed while busy";
    working->setBusy(false);
    // The same key works once the work is over, which shows that being busy was what held it back.
    QTest::keyClick(form->fields[1], Qt::Key_Return);
    EXPECT_EQ(journal, QStringList{QStringLiteral("working")});
}

TEST(KeyboardTest, FocusGoesToThePrimaryButtonWithoutFieldsAndToEachTabThatAppears) {
    QStringList journal;
    WindowController windowController;
    auto* tabs = new TabViewController;  // owned by the window controller
    // With no text field the primary button is the place for the first focus.
    auto* buttonsOnly = new Form({}, &journal);
    auto* withField = new Form({QStringLiteral("Email")}, &journal);
    tabs->addChild(QStringLiteral("buttons"), buttonsOnly);
    tabs->addChild(QStringLiteral("field"), withField);
    windowController.setContentViewController(tabs);
    windowController.window()->resize(400, 300);
    windowController.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windowController.window()));
    windowController.window()->activateWindow();
    // Return on the focused button must press it once; the single "primary" entry below would be
    // doubled if the window's key handling pressed it as well.
    ASSERT_TRUE(waitFor([&] { return buttonsOnly->primary->hasFocus(); }));
    QTest::keyClick(buttonsOnly->primary, Qt::Key_Return);
    EXPECT_EQ(journal, QStringList{"primary"});

    tabs->selectTabWithIdentifier(QStringLiteral("field"));
    // Choosing a tab moves the focus with no click or Tab key from the user.
    ASSERT_TRUE(waitFor([&] { return withField->fields[0]->hasFocus(); })) << "focus follows the screen that appeared";
    journal.clear();
    // Both forms write to the same journal and both have a back button, so two answers would show
    // as two entries.
    QTest::keyClick(withField->fields[0], Qt::Key_Escape);
    EXPECT_EQ(journal, QStringList{"back"}) << "only the visible screen answers";
}

TEST(SheetTest, ASheetIsPlacedByTheWindowOverAnOverlayAndEndsWithIt) {
    QStringList journal;
    RecordingWindowController windowController;
    auto* content = new Journaled(QStringLiteral("content"), &journal);  // owned by the window controller
    windowController.setContentViewController(content);
    windowController.window()->resize(600, 400);
    windowController.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windowController.window()));

    // A guarded pointer, because the sheet is destroyed after its dismissal and the test has to
    // see that happen.
    QPointer<ViewController> sheet = new Journaled(QStringLiteral("sheet"), &journal);
    ASSERT_TRUE(content->presentAsSheet(sheet));
    Journaled refused(QStringLiteral("refused"), &journal);  // a refused sheet stays the caller's
    EXPECT_FALSE(content->presentAsSheet(&refused)) << "a second sheet at once is refused";
    EXPECT_EQ(refused.parent(), nullptr);
    EXPECT_TRUE(windowController.hasAttachedSheet());
    ASSERT_NE(windowController.sheetOverlay(), nullptr);
    EXPECT_TRUE(windowController.sheetOverlay()->isVisible());
    // The overlay covers the window's whole area, in the window's own coordinates.
    EXPECT_EQ(windowController.sheetOverlay()->geometry(), windowController.window()->rect());
    QWidget* host = sheet->sheetWindow();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->windowModality(), Qt::WindowModal);
    const QPoint origin = windowController.window()->mapToGlobal(QPoint(0, 0));
    // The sheet is centred and then moved by willPositionSheet. A host 200 wide in this window of
    // 600 would start 200 from the left edge, and the shift of 40 puts it at 240.
    EXPECT_EQ(host->x(), origin.x() + (600 - host->width()) / 2 + 40);
    EXPECT_EQ(sheet->presentingViewController(), content);
    EXPECT_TRUE(sheet->isAppeared());

    sheet->dismiss();
    EXPECT_FALSE(windowController.hasAttachedSheet());
    EXPECT_FALSE(windowController.sheetOverlay()->isVisible());
    // One pair of calls: the refused sheet did not announce a beginning.
    EXPECT_EQ(windowController.calls, (QStringList{"beginSheet", "endSheet"}));
    EXPECT_TRUE(journal.contains("sheet.didDisappear"));
    // Delivers the waiting deferred deletions now, as no event loop is running here that would do
    // it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull()) << "a dismissed sheet is destroyed";
    // The refusal comes before the sheet's view is made, so nothing was loaded for it.
    EXPECT_FALSE(journal.contains("refused.load"));
}

// Two windows, with two sheets stacked in the first and one in the second, so a dismissal that
// reaches just one window or just the top sheet fails.
TEST(SheetTest, DismissingAllSheetsEndsEverySheetOfEveryWindowTheInnerOneFirst) {
    QStringList journal;
    RecordingWindowController first, second;
    auto* firstContent = new Journaled(QStringLiteral("first"), &journal);  // owned by the window controllers
    auto* secondContent = new Journaled(QStringLiteral("second"), &journal);
    first.setContentViewController(firstContent);
    second.setContentViewController(secondContent);
    for (WindowController* window : {static_cast<WindowController*>(&first), static_cast<WindowController*>(&second)}) {
        window->window()->resize(500, 300);
        window->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    }
    QPointer<ViewController> outer = new Journaled(QStringLiteral("outer"), &journal);
    QPointer<ViewController> inner = new Journaled(QStringLiteral("inner"), &journal);
    QPointer<ViewController> other = new Journaled(QStringLiteral("other"), &journal);
    ASSERT_TRUE(firstContent->presentAsSheet(outer));
    // The second sheet is presented by the first one and not by the content, since the content
    // already has a sheet and would refuse another.
    ASSERT_TRUE(outer->presentAsSheet(inner));
    ASSERT_TRUE(secondContent->presentAsSheet(other));
    // Leaves out the appearance calls, so the positions compared below belong to the dismissal.
    journal.clear();

    ViewController::dismissAllSheets();
    EXPECT_FALSE(first.hasAttachedSheet() || second.hasAttachedSheet());
    EXPECT_FALSE(firstContent->presentedSheet() || secondContent->presentedSheet());
    // Both entries must be present before their places are compared: indexOf gives -1 for a
    // missing entry, and -1 would count as earlier than any place.
    ASSERT_TRUE(journal.contains("inner.didDisappear") && journal.contains("outer.willDisappear"));
    EXPECT_LT(journal.indexOf(QStringLiteral("inner.didDisappear")), journal.indexOf(QStringLiteral("outer.willDisappear")));
    EXPECT_TRUE(journal.contains("other.didDisappear"));
    // Runs the deferred deletions, so the guarded pointers can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(outer.isNull() && inner.isNull() && other.isNull());
    // The windows take sheets again afterwards.
    EXPECT_TRUE(firstContent->presentAsSheet(new Journaled(QStringLiteral("next"), &journal)));
}

// A window controller whose sheets go `shift` to the right of the proposed place.
class ShiftingWindowController : public WindowController {
public:
    // Used the next time the sheet is placed. Changing the number moves nothing by itself; the
    // test below resizes the window afterwards.
    int shift = 0;

protected:
    QRect willPositionSheet(QRect proposed) override { return proposed.translated(shift, 0); }
};

// A sheet follows its window when the window moves and changes size, centred under the top of the
// content and never past the window's edges; under it is the window as it is now, not a picture
// taken when the sheet opened.
TEST(SheetTest, ASheetStaysWithItsWindowInsideItOverTheLiveContent) {
    // The steps build on each other: place, move, shrink, push past the edge, then redraw beneath.
    // The sheet stays open throughout.
    QStringList journal;
    ShiftingWindowController windowController;
    windowController.setSheetEffect(app::ui::SheetEffect::blur);
    auto* content = new Journaled(QStringLiteral("content"), &journal);  // owned by the window controller
    windowController.setContentViewController(content);
    auto* swatch = new QWidget(content->view());  // owned by the content's view
    // Lies at the left, from 250 down to 310: below the 160 high sheet and still inside the window
    // after it shrinks to a height of 330.
    swatch->setGeometry(10, 250, 60, 60);
    swatch->setAutoFillBackground(true);
    QPalette white = swatch->palette();
    // White at the time the sheet opens, so a picture taken then would show no red later.
    white.setColor(QPalette::Window, Qt::white);
    swatch->setPalette(white);
    QWidget* window = windowController.window();
    window->setGeometry(100, 100, 600, 400);
    windowController.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    auto* sheet = new Journaled(QStringLiteral("sheet"), &journal);  // owned by the content once presented
    // Set before the sheet is presented, because the view takes its size when it loads.
    sheet->sheetSize = {240, 160};
    ASSERT_TRUE(content->presentAsSheet(sheet));
    QWidget* host = sheet->sheetWindow();
    ASSERT_NE(host, nullptr);
    // Taken once, so each later comparison also checks that the sheet has not grown or shrunk with
    // its window.
    const QSize sheetSize = host->size();
    // The expected place, worked out afresh from the window's current geometry. A sheet 240 wide
    // would start 180 from the left in a window of 600, and 130 from the left in one of 500. Its
    // top is the top of the content.
    const auto centred = [&] {
        const QPoint origin = window->mapToGlobal(QPoint(0, 0));
        return QRect(origin.x() + (window->width() - sheetSize.width()) / 2, origin.y(), sheetSize.width(), sheetSize.height());
    };
    // Writes both geometries into the failure message. It is called when an expectation fails, so
    // the numbers are those of that moment.
    const auto describe = [&] {
        const QRect r = host->geometry();
        const QPoint o = window->mapToGlobal(QPoint(0, 0));
        return QStringLiteral("sheet %1,%2 %3x%4 in window %5,%6 %7x%8")
            .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
            .arg(o.x()).arg(o.y()).arg(window->width()).arg(window->height())
            .toStdString();
    };
    EXPECT_EQ(host->geometry(), centred()) << describe();

    // Moves go through the window system, so the sheet may follow a little later; hence the wait.
    window->move(window->pos() + QPoint(57, 33));
    EXPECT_TRUE(waitFor([&] { return host->geometry() == centred(); })) << "after a move: " << describe();
    window->resize(500, 330);
    // The width is part of the condition so that a sheet still centred in the old window size does
    // not pass.
    EXPECT_TRUE(waitFor([&] { return window->width() == 500 && host->geometry() == centred(); })) << "after a resize: " << describe();

    // A place past the right edge is moved in; the sheet keeps its size.
    windowController.shift = 200;
    // The resize makes the sheet be placed again with the new shift. If it is 240 wide, its
    // centred left edge is 140, and the shift makes that 340, so it would end at 580 in a window
    // of 520. It has to be pulled back to start at 280.
    window->resize(520, 330);
    // Besides lying inside, the sheet must touch the right edge. One that went back to the centre
    // or became narrower would also be inside, but wrong.
    const auto inside = [&] {
        const QRect bounds(window->mapToGlobal(QPoint(0, 0)), window->size());
        return window->width() == 520 && bounds.contains(host->geometry()) && host->geometry().right() == bounds.right() &&
               host->size() == sheetSize;
    };
    EXPECT_TRUE(waitFor(inside)) << describe();

    // The content goes on drawing itself under the overlay.
    QPalette red = swatch->palette();
    red.setColor(QPalette::Window, Qt::red);
    swatch->setPalette(red);
    // The grab draws the window as it is now, with its child widgets and so with the overlay on
    // top.
    const QColor shown = window->grab().toImage().pixelColor(swatch->mapTo(window, swatch->rect().center()));
    // The overlay changes the colour, so pure red cannot be expected. Red well above green is
    // enough: the earlier white would give about equal amounts of both.
    EXPECT_GT(shown.red(), shown.green() + 60) << "drawn " << shown.name().toStdString();
    EXPECT_TRUE(windowController.sheetOverlay()->isVisible());
}

// In a window with a menu bar a sheet hangs under the bar, as from a title bar: it covers no menu
// title.
TEST(SheetTest, ASheetHangsUnderTheWindowsMenuBar) {
    QStringList journal;
    RecordingWindowController windowController;
    auto* content = new Journaled(QStringLiteral("content"), &journal);  // owned by the window controller
    windowController.setContentViewController(content);
    QWidget* window = windowController.window();
    auto* bar = new QMenuBar;  // owned by the window's layout
    bar->addMenu(QStringLiteral("&Program"));
    // Setting the bar on the layout places it above the content, so the content's top and the
    // window's top are no longer the same.
    window->layout()->setMenuBar(bar);
    window->setGeometry(100, 100, 600, 400);
    windowController.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* sheet = new Journaled(QStringLiteral("sheet"), &journal);  // owned by the content once presented
    sheet->sheetSize = {240, 160};
    ASSERT_TRUE(content->presentAsSheet(sheet));
    QWidget* host = sheet->sheetWindow();
    ASSERT_NE(host, nullptr);
    // A hidden or flat bar would make the check below pass without proving anything.
    ASSERT_TRUE(bar->isVisible() && bar->height() > 0);
    // QRect::bottom is the last row inside the rectangle, hence the added 1. A bar 24 high at 100
    // covers rows 100 to 123, and the sheet starts at 124.
    const auto underTheBar = [&] {
        const QRect barOnScreen(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        const QRect windowOnScreen(window->mapToGlobal(QPoint(0, 0)), window->size());
        return host->geometry().top() == barOnScreen.bottom() + 1 && windowOnScreen.contains(host->geometry());
    };
    EXPECT_TRUE(underTheBar()) << host->geometry().top() << " under a bar at " << bar->mapToGlobal(QPoint(0, 0)).y();
}

// A click on the dimmed window (the window manager makes the window active) gives the keyboard
// back to the sheet, and the window's own keys work over the sheet.
TEST(SheetTest, TheSheetKeepsTheKeyboardAndTheWindowsKeysWorkOverIt) {
    QStringList journal;
    WindowController windowController;
    auto* content = new Journaled(QStringLiteral("content"), &journal);  // owned by the window controller
    windowController.setContentViewController(content);
    QWidget* window = windowController.window();
    // Lives on the stack and is only added to the window, which does not take ownership of it. The
    // sheet must find the shortcut through the window's list of actions.
    QAction quit(QStringLiteral("Quit"));
    quit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    window->addAction(&quit);
    QSignalSpy quits(&quit, &QAction::triggered);
    window->resize(600, 400);
    windowController.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    auto* sheet = new Journaled(QStringLiteral("sheet"), &journal);  // owned by the content once presented
    // Asking for the view loads it early, so the button exists and can be named as the first focus
    // before the sheet opens.
    auto* next = new QPushButton(QStringLiteral("Next"), sheet->view());  // owned by the sheet's view
    sheet->setInitialFocusWidget(next);
    ASSERT_TRUE(content->presentAsSheet(sheet));
    QWidget* host = sheet->sheetWindow();
    // The starting point for the rest: the sheet's window is active and its chosen button has the
    // focus.
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == host && next->hasFocus(); }));

    // Records that the window really did get the keyboard for a moment. Without it, the later wait
    // would pass at once if the activation had done nothing.
    bool windowWasActive = false;
    // The focus window can be null, as can the handle of a window not yet created, so a null must
    // not count as a match.
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, window,
                     [&](QWindow* focused) { windowWasActive |= focused && focused == window->windowHandle(); });
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return windowWasActive; }));
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == host && QApplication::focusWidget() == next; }))
        << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");

    // The key goes to the button on the sheet, a different top-level window from the one holding
    // the action.
    QTest::keyClick(next, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.count(), 1) << "the window's key works over its sheet";
    sheet->dismiss();
    // The actions were lent to the sheet for as long as it was open and have to be taken back when
    // it closes.
    EXPECT_TRUE(host->actions().isEmpty()) << "a closed sheet keeps none of the window's actions";
}

// A sheet opened while the user works the window by keyboard shows where its keyboard is at once,
// as the window did: its first control draws its focus ring before any Tab.
TEST(SheetTest, ASheetOpenedFromTheKeyboardShowsItsFocusAtOnce) {
    QStringList journal;
    WindowController windowController;
    auto* content = new Journaled(QStringLiteral("content"), &journal);  // owned by the window controller
    windowController.setContentViewController(content);
    QWidget* window = windowController.window();
    auto* first = new QPushButton(QStringLiteral("First"), content->view());  // owned by the view
    auto* open = new QPushButton(QStringLiteral("Open"), content->view());  // owned by the view
    open->move(0, 40);
    window->resize(600, 400);
    windowController.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Sets the focus for a neutral reason, so the keyboard mark on the window comes from the Tab
    // key below and not from this line.
    first->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(first, Qt::Key_Tab);
    // Two preconditions: Tab moved the focus, and Qt marked the window as worked by keyboard.
    // Without the mark there would be nothing for the sheet to take over.
    ASSERT_TRUE(open->hasFocus());
    ASSERT_TRUE(window->testAttribute(Qt::WA_KeyboardFocusChange));

    auto* sheet = new Journaled(QStringLiteral("sheet"), &journal);  // owned by the content once presented
    auto* understood = new QCheckBox(QStringLiteral("I understand"), sheet->view());  // owned by the sheet's view
    sheet->setInitialFocusWidget(understood);
    ASSERT_TRUE(content->presentAsSheet(sheet));
    ASSERT_TRUE(waitFor([&] { return understood->hasFocus(); }));
    QStyleOptionButton option;
    // initFrom reads the keyboard mark from the window the check box is in, which is the sheet's
    // own. No Tab was pressed there, so the mark must have come with the opening of the sheet.
    option.initFrom(understood);
    EXPECT_TRUE(option.state & QStyle::State_KeyboardFocusChange) << "the check box draws its focus ring";
    sheet->dismiss();
}

TEST(SheetTest, ASegueMakesItsDestinationThroughTheStoryboardAndPreparesIt) {
    QStringList journal;
    // The shared storyboard serves the whole process. The segue added here stays registered after
    // the test, which is why it goes under a name of its own.
    Storyboard& storyboard = Storyboard::shared();
    storyboard.addSegue(QStringLiteral("Test"), QStringLiteral("showDetails"), QStringLiteral("Details"));
    // The replacement lasts as long as the returned object, so it has to be kept in a variable
    // until the segue has been performed.
    auto substitution = storyboard.substitute(QStringLiteral("Test"), QStringLiteral("Details"), [&] {
        return std::make_unique<Journaled>(QStringLiteral("details"), &journal);
    });

    RecordingWindowController windowController;
    auto* source = new Journaled(QStringLiteral("source"), &journal);  // owned by the window controller
    // Tells the controller in which storyboard to look for its segues.
    source->setStoryboardName(QStringLiteral("Test"));
    windowController.setContentViewController(source);
    windowController.showWindow();

    // An unknown segue gives false and presents nothing, so the next one finds the place for a
    // sheet free.
    EXPECT_FALSE(source->performSegue(QStringLiteral("unknown")));
    ASSERT_TRUE(source->performSegue(QStringLiteral("showDetails")));
    EXPECT_EQ(source->preparedSegue, QStringLiteral("showDetails"));
    ASSERT_NE(source->presentedSheet(), nullptr);
    // The controller handed over for preparation is the very one that is shown, so values set on
    // it in prepareForSegue reach the screen.
    EXPECT_EQ(source->preparedDestination, source->presentedSheet());
    EXPECT_EQ(source->presentedSheet()->identifier(), QStringLiteral("Details"));
    EXPECT_TRUE(journal.contains("details.didAppear"));
}

// Uses a storyboard of its own and leaves the shared one alone. Two cases: a replacement over an
// existing entry gives the earlier factory back, and one with nothing beneath it leaves no entry
// behind.
TEST(StoryboardTest, ASubstitutionRestoresTheEarlierFactory) {
    Storyboard storyboard;
    storyboard.add(QStringLiteral("Main"), QString(), [] { return std::make_unique<WindowController>(); });
    {
        auto substitution =
            storyboard.substitute(QStringLiteral("Main"), QString(), [] { return std::make_unique<ViewController>(); });
        // Asking for a type that the factory does not make gives null instead of a wrongly typed
        // pointer.
        EXPECT_EQ(storyboard.instantiateInitial<WindowController>(QStringLiteral("Main")), nullptr)
            << "the substitute is not a window controller";
        EXPECT_NE(storyboard.instantiateInitial<ViewController>(QStringLiteral("Main")), nullptr);
    }
    EXPECT_NE(storyboard.instantiateInitial<WindowController>(QStringLiteral("Main")), nullptr);
    {
        // `contains` is about the entry and not about what its factory makes, so a factory
        // returning null is enough here.
        auto substitution = storyboard.substitute(QStringLiteral("New"), QStringLiteral("x"), [] { return nullptr; });
        EXPECT_TRUE(storyboard.contains(QStringLiteral("New"), QStringLiteral("x")));
    }
    EXPECT_FALSE(storyboard.contains(QStringLiteral("New"), QStringLiteral("x")));
}

TEST(AlertTest, ButtonsKeepAppKitsOrderDefaultEscapeAndResponses) {
    struct Case {
        QStringList titles;
        // Index into `titles` of the button that Escape presses.
        int escapeIndex;  // -1: none
    };
    // Escape goes to the button titled "Cancel" or "Don’t Allow", wherever it stands. "Don’t
    // Save", "Keep" and a lone "OK" do not get it.
    const Case cases[] = {
        {{"OK"}, -1},
        {{"Allow", "Don’t Allow"}, 1},
        {{"Save", "Cancel", "Don’t Save"}, 1},
        {{"Delete", "Keep", "Cancel"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.join('|').toStdString());
        Alert alert;
        for (const QString& title : c.titles) alert.addButton(title);
        auto panel = alert.makePanel();
        const auto buttons = panel->buttons();
        ASSERT_EQ(buttons.size(), c.titles.size());
        EXPECT_EQ(panel->defaultButton()->text(), c.titles[0]);
        EXPECT_EQ(panel->escapeButton() ? panel->escapeButton()->text() : QString(), c.escapeIndex >= 0 ? c.titles[c.escapeIndex] : QString());
        // The buttons get their real positions when the panel is laid out, so it has to be shown
        // before their x values are compared.
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        // The list runs from right to left on screen: button 1 stands left of button 0, and Tab
        // from button 1 goes to button 0.
        for (int i = 1; i < buttons.size(); ++i) {
            EXPECT_LT(buttons[i]->x(), buttons[i - 1]->x()) << "the first button is rightmost";
            EXPECT_EQ(buttons[i]->nextInFocusChain(), buttons[i - 1]) << "Tab goes left to right";
        }
        for (int i = 0; i < c.titles.size(); ++i) {
            // A click answers a panel for good, so each button gets a fresh one. The third title,
            // for example, must give firstButtonReturn + 2.
            auto clicked = alert.makePanel();
            clicked->buttons()[i]->click();
            EXPECT_EQ(clicked->response(), Alert::firstButtonReturn + i);
        }
    }
}

TEST(AlertTest, ReturnPressesTheDefaultButtonAndEscapeOnlyACancelButton) {
    Alert question;
    question.messageText = QStringLiteral("Keep going?");
    question.showsSuppressionButton = true;
    question.addButton(QStringLiteral("Allow"));
    question.addButton(QStringLiteral("Don’t Allow"));
    // No button is added here, yet the cases below press a default one: the panel supplies it, and
    // it counts as the first button.
    Alert notice;
    notice.messageText = QStringLiteral("Done.");
    // A question Escape takes back: it presses neither button.
    Alert takeBack = question;
    // The copy has the same two buttons as `question`, so this flag alone makes Escape give
    // `cancelled` instead of the second button's answer.
    takeBack.escapeCancels = true;

    struct Case {
        const char* what;
        Alert* alert;
        // Moves the focus off the default button first, to show that Return still reaches it from
        // the check box.
        bool focusCheckBox;
        Qt::Key key;
        int response;  // 0: still open
    };
    const Case cases[] = {
        {"Return on the default button", &question, false, Qt::Key_Return, Alert::firstButtonReturn},
        {"Return on the check box", &question, true, Qt::Key_Return, Alert::firstButtonReturn},
        {"Escape", &question, false, Qt::Key_Escape, Alert::secondButtonReturn},
        {"Escape without a cancel button", &notice, false, Qt::Key_Escape, 0},
        {"Return with one button", &notice, false, Qt::Key_Return, Alert::firstButtonReturn},
        {"Escape that cancels", &takeBack, false, Qt::Key_Escape, Alert::cancelled},
        {"Return where Escape cancels", &takeBack, false, Qt::Key_Return, Alert::firstButtonReturn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto panel = c.alert->makePanel();
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        panel->activateWindow();
        // The focus arrives with activation. Sending a key earlier could reach no widget at all.
        ASSERT_TRUE(waitFor([&] { return panel->focusWidget() == panel->defaultButton(); })) << "focus starts on the default button";
        if (c.focusCheckBox) panel->suppressionButton()->setFocus();
        // `notice` has no check box, so the pointer is tested before it is used, here and below.
        const bool checked = panel->suppressionButton() && panel->suppressionButton()->isChecked();
        QTest::keyClick(panel->focusWidget(), c.key);
        EXPECT_EQ(panel->response(), c.response);
        // An expected 0 means the panel is still open, except for `takeBack`: both of its keys
        // must close it, whatever number `cancelled` stands for.
        EXPECT_EQ(panel->isVisible(), c.response == 0 && c.alert != &takeBack);
        if (panel->suppressionButton()) { EXPECT_EQ(panel->suppressionButton()->isChecked(), checked); }
    }
}

// A top-level window that closes gives the keyboard back to the window that was active when it
// opened (without a window manager no one else would): an alert over the window, then a dialog
// of its own.
TEST(KeyboardTest, TheWindowGetsTheKeyboardBackWhenAWindowOverItCloses) {
    QStringList journal;
    WindowController windowController;
    auto* form = new Form({QStringLiteral("Name")}, &journal);  // owned by the window controller
    windowController.setContentViewController(form);
    windowController.showWindow();
    QWidget* window = windowController.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    form->fields[0]->setFocus();
    // Checks the window and the field separately: the window may be active again while the focus
    // inside it has gone elsewhere.
    const auto keyboardIsBack = [&] { return QApplication::activeWindow() == window && QApplication::focusWidget() == form->fields[0]; };

    Alert alert;
    alert.messageText = QStringLiteral("Continue?");
    alert.addButton(QStringLiteral("Continue"));
    // Fires once runModal has started its event loop, when the panel is the active modal widget.
    // Started after the call, it would come too late, as runModal returns only when the alert is
    // answered.
    QTimer::singleShot(0, [] {
        auto* panel = qobject_cast<app::ui::AlertPanel*>(QApplication::activeModalWidget());
        ASSERT_NE(panel, nullptr);
        panel->buttons()[0]->click();
    });
    EXPECT_EQ(alert.runModal(window), Alert::firstButtonReturn);
    EXPECT_TRUE(waitFor(keyboardIsBack));

    auto* dialog = new QDialog(window);  // owned by the window
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    // Makes sure that the dialog really took the keyboard. Otherwise the check after closing would
    // pass with nothing given back.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    dialog->close();
    EXPECT_TRUE(waitFor(keyboardIsBack));
}

namespace {

// The window that has the X server's keyboard; 0 off X11.
quintptr x11KeyboardWindow() {
#ifdef QUILLON_HAVE_XCB
    // The interface pointer is null when Qt runs on another platform, and then 0 is returned as
    // well.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return 0;
    // Asks the X server directly, since Qt's own idea of the active window can differ from where
    // the server sends the keys. The call waits for the reply, which is null on failure.
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const quintptr window = reply ? reply->focus : 0;
    // An xcb reply is allocated with malloc and belongs to the caller.
    std::free(reply);
    return window;
#else
    return 0;
#endif
}

}  // namespace

// The sign-out's failure opens while its progress window still shows, and that window closes
// right after: where no window manager hands the keyboard out, the alert has it at once, and once
// answered the keyboard goes back to the window under it (the progress window it opened over is
// gone by then). Return works each time without a click.
TEST(AlertTest, AnAlertOverAClosingWindowHasTheKeyboardAndGivesItBackX11) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    WindowController controller;
    controller.window()->resize(400, 300);
    controller.showWindow();
    QWidget* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QPointer<QDialog> progress = new QDialog(window);  // owned by the window until it deletes itself
    progress->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(progress.data()));
    // Hands the keyboard over explicitly, as there may be no window manager to do it for a newly
    // shown dialog.
    WindowController::giveKeyboardTo(progress);
    // The server and Qt must agree, so the test starts from a settled state with the progress
    // window holding the keyboard.
    ASSERT_TRUE(waitFor([&] { return x11KeyboardWindow() == progress->winId() && QApplication::activeWindow() == progress; }));

    Alert alert;
    alert.messageText = QStringLiteral("You are still signed in");
    alert.addButton(QStringLiteral("OK"));
    // The panel leaves its unique_ptr because it deletes itself on closing, as the attribute below
    // arranges. The guarded pointer then turns null, which is awaited further down.
    QPointer<app::ui::AlertPanel> panel = alert.makePanel(window).release();
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once, unlike runModal, so the test can close the progress window while the alert
    // is up.
    panel->open();
    // The window that held the keyboard when the alert opened goes away here, and it can no longer
    // be the one to give it back to.
    progress->hide();
    progress->deleteLater();
    // The panel is tested first on every turn, since it could close and be deleted during the
    // wait.
    EXPECT_TRUE(waitFor([&] { return panel && x11KeyboardWindow() == panel->winId() && QApplication::activeWindow() == panel; }))
        << "the keyboard is on window " << x11KeyboardWindow() << " main " << window->winId() << " panel " << (panel ? panel->winId() : 0)
        << " active " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    ASSERT_TRUE(panel);
    // The key goes to whatever has the focus in the panel; nothing is clicked beforehand.
    QTest::keyClick(panel->focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return !panel; }));
    EXPECT_TRUE(waitFor([&] { return x11KeyboardWindow() == window->winId() && QApplication::activeWindow() == window; }))
        << "the keyboard is on window " << x11KeyboardWindow();
}

// An alert over a window is modal over that window alone (an alert of the preferences leaves the
// main window as it is); one without a window holds the whole application.
TEST(AlertTest, ModalOverItsWindowOrOverTheWholeApplication) {
    WindowController controller;
    controller.window()->resize(300, 200);
    controller.showWindow();
    for (QWidget* parent : {controller.window(), static_cast<QWidget*>(nullptr)}) {
        SCOPED_TRACE(parent ? "over a window" : "without a window");
        Alert alert;
        alert.messageText = QStringLiteral("Log out?");
        alert.addButton(QStringLiteral("Cancel"));
        // Stays empty if the timer does not get as far as the panel, and an empty value equals
        // neither kind of modality.
        std::optional<Qt::WindowModality> modality;
        QWidget* over = nullptr;
        QTimer::singleShot(0, [&] {
            auto* panel = qobject_cast<app::ui::AlertPanel*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            // Read inside the timer, while the panel is up; after runModal returns there is no
            // open panel left to ask.
            modality = panel->windowModality();
            over = panel->parentWidget();
            panel->buttons()[0]->click();
        });
        EXPECT_EQ(alert.runModal(parent), Alert::firstButtonReturn);
        EXPECT_EQ(over, parent);
        // With a parent the expected value is WindowModal, and with null it is ApplicationModal.
        EXPECT_EQ(modality, parent ? Qt::WindowModal : Qt::ApplicationModal);
    }
}

TEST(AlertTest, RunModalGivesTheClickedButtonAndTheSuppressionBox) {
    Alert alert;
    alert.messageText = QStringLiteral("Keep going?");
    alert.addButton(QStringLiteral("Allow"));
    alert.addButton(QStringLiteral("Don’t Allow"));
    alert.showsSuppressionButton = true;
    QTimer::singleShot(0, [] {
        auto* panel = qobject_cast<app::ui::AlertPanel*>(QApplication::activeModalWidget());
        ASSERT_NE(panel, nullptr);
        // The tick is set before the answer. The alert must still report it once runModal has
        // returned and the panel is closed.
        panel->suppressionButton()->setChecked(true);
        panel->buttons()[1]->click();
    });
    EXPECT_EQ(alert.runModal(), Alert::secondButtonReturn);
    EXPECT_TRUE(alert.suppressionButtonChecked());
}

// At sign-out the session's questions close, each answered as by its cancel button; the
// application's own alerts stay.
TEST(AlertTest, SessionAlertsCloseAsCancelledAndOtherAlertsStay) {
    struct Case {
        const char* name;
        QStringList buttons;
        // When set, names the button for Escape by its index. When left empty, the titles decide,
        // as in the first two rows, where "Cancel" is found in second and in first place.
        std::optional<int> escapeButtonIndex;
        int answer;
    } cases[] = {
        {"Cancel second", {"Delete", "Cancel"}, std::nullopt, Alert::secondButtonReturn},
        {"Cancel first", {"Cancel", "Log Out", "Save Key"}, std::nullopt, Alert::firstButtonReturn},
        {"only OK, named for Escape", {"OK"}, 0, Alert::firstButtonReturn},
        {"only OK, no escape", {"OK"}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        Alert alert;
        alert.messageText = QString::fromLatin1(c.name);
        for (const QString& title : c.buttons) alert.addButton(title);
        alert.escapeButtonIndex = c.escapeButtonIndex;
        // Marks the alert as one of the session, which is what makes closeSessionAlerts pick it.
        alert.closesAtSignOut = true;
        QTimer::singleShot(0, [] {
            auto* panel = qobject_cast<app::ui::AlertPanel*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            Alert::closeSessionAlerts();
            // For the last row this click would give firstButtonReturn. The expected 0 therefore
            // shows that the alert was closed without any button being pressed.
            if (panel->isVisible()) panel->buttons()[0]->click();  // left open: answered by hand
        });
        EXPECT_EQ(alert.runModal(), c.answer) << c.name;
    }

    // An alert of the application (not of the session) is left to the user.
    Alert application;
    application.messageText = QStringLiteral("A new version is available");
    application.addButton(QStringLiteral("Open Download Page"));
    application.addButton(QStringLiteral("Not Now"));
    bool stayed = false;
    QTimer::singleShot(0, [&stayed] {
        // This alert did not set closesAtSignOut, so the call must pass it by. Its visibility is
        // noted before the click that ends it.
        Alert::closeSessionAlerts();
        auto* panel = qobject_cast<app::ui::AlertPanel*>(QApplication::activeModalWidget());
        ASSERT_NE(panel, nullptr);
        stayed = panel->isVisible();
        panel->buttons()[0]->click();
    });
    EXPECT_EQ(application.runModal(), Alert::firstButtonReturn);
    EXPECT_TRUE(stayed);
}

TEST(ApplicationTest, ALaterInstanceAsksTheFirstToComeForward) {
    // The process number is part of the key, so test runs at the same time on one machine do not
    // find each other's instance.
    const QString key = QStringLiteral("quillon-test-%1").arg(QCoreApplication::applicationPid());
    Application first(key);
    QSignalSpy requests(&first, &Application::activationRequested);
    ASSERT_TRUE(first.claimSingleInstance());
    // The later instance runs its probe on another thread, as another process would, while this
    // thread's loop serves the first instance.
    std::optional<bool> laterClaimed;
    std::thread later([&] {
        // Created on the thread that uses it, as a socket belongs to the thread it was made on.
        // That thread has no event loop, so the blocking wait calls do the work.
        QLocalSocket probe;
        probe.connectToServer(first.serverPath());
        // No connection would mean that no first instance was found and the later one could claim
        // the place; a connection gives false.
        laterClaimed = !probe.waitForConnected(5000);
        probe.write("activate\n");
        probe.waitForBytesWritten(5000);
    });
    // The wait keeps this thread's event loop turning, so the first instance can take the
    // connection and read the request. Joining first would leave it unserved while the other
    // thread runs.
    EXPECT_TRUE(waitFor([&] { return requests.count() == 1; }));
    later.join();
    EXPECT_EQ(laterClaimed, false);

    // A second Application object of the same key sees the first and does not claim.
    Application second(key);
    std::optional<bool> secondClaimed;
    // Runs from the event loop that the next line turns. The optional tells "not run yet" apart
    // from an answer of false.
    QTimer::singleShot(0, [&] { secondClaimed = second.claimSingleInstance(); });
    EXPECT_TRUE(waitFor([&] { return secondClaimed.has_value(); }));
    EXPECT_EQ(secondClaimed, false);
}

// Our windows (a window controller's, a sheet on it, an alert) hide; a top-level window that is
// not ours, like the tray icon's own window that Qt keeps on X11, stays, or the tray icon would go.
TEST(ApplicationTest, AccessoryHidesOurWindowsAndUnhideShowsWhatHideHid) {
    Application application(QStringLiteral("quillon-test-policy"));
    WindowController controller;
    QWidget* window = controller.window();
    window->resize(300, 200);
    window->show();
    auto* sheet = new QWidget(window, Qt::Dialog | Qt::FramelessWindowHint);  // owned by the window
    sheet->show();
    // The alert is a temporary that is gone after this line, so the panel has to work without it.
    const std::unique_ptr<app::ui::AlertPanel> alert = Alert().makePanel();
    alert->setModal(false);
    alert->show();
    QWidget trayIconWindow(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    trayIconWindow.setObjectName(QStringLiteral("QSystemTrayIconSys"));
    trayIconWindow.show();
    // Visibility in the order window, sheet, alert, so a failure shows which one differs.
    const auto ours = [&] { return std::vector<bool>{window->isVisible(), sheet->isVisible(), alert->isVisible()}; };

    application.hide();
    EXPECT_EQ(ours(), std::vector<bool>(3, false));
    EXPECT_TRUE(trayIconWindow.isVisible());
    application.unhide();
    EXPECT_EQ(ours(), std::vector<bool>(3, true));
    application.activateIgnoringOtherApps();
    // Becoming an accessory hides our windows too, but by another route than hide(), and that
    // difference is checked below.
    application.setActivationPolicy(Application::ActivationPolicy::accessory);
    EXPECT_EQ(ours(), std::vector<bool>(3, false));
    EXPECT_TRUE(trayIconWindow.isVisible()) << "the tray icon's window is not ours to hide";
    EXPECT_EQ(application.activationPolicy(), Application::ActivationPolicy::accessory);
    application.unhide();
    // unhide brings back what an earlier hide() put away. That set was already restored above, so
    // nothing is left for it to show.
    EXPECT_FALSE(window->isVisible()) << "accessory is not a hide to undo";
    // An accessory has no window open, so closing the last one must not end the program.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
}

TEST(BindingTest, APropertyFollowsItsValueWritesBackAndEndsWithTheWidget) {
    platform::Observable<bool> enabled(false);
    std::vector<bool> written;
    auto box = std::make_unique<QCheckBox>();
    // The last argument is the way back from the widget to the value, called for changes made by
    // the user. It sets `enabled` again, so a binding that also reported its own updates would go
    // round in a circle.
    app::ui::bind<bool>(box.get(), "checked", enabled, [&](const bool& value) {
        written.push_back(value);
        enabled.set(value);
    });
    EXPECT_FALSE(box->isChecked());
    enabled.set(true);
    // On the widget's own thread the change arrives during set(), with no wait.
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(written.empty()) << "the binding's own change is not written back";
    box->click();
    // The box was ticked, so the click unticks it, and a single false is written back.
    EXPECT_EQ(written, std::vector<bool>{false});

    // The thread has ended before the wait begins. The new value therefore reaches the box through
    // this thread's event loop and not from the other thread directly.
    std::thread([&] { enabled.set(true); }).join();
    EXPECT_TRUE(waitFor([&] { return box->isChecked(); })) << "a change on another thread arrives on the widget's";
    // Destroys the box while the value lives on, so the binding has to end together with the
    // widget.
    box.reset();
    enabled.set(false);  // must not reach the destroyed box
}

TEST(StatusItemTest, TheIconFollowsThePanelLightness) {
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // the tests that follow.
    const QPalette original = QApplication::palette();
    app::ui::StatusItem item;
    QPixmap dark(16, 16), light(16, 16);
    dark.fill(Qt::black);
    light.fill(Qt::white);
    // The black picture is for light panels and the white one for dark panels.
    const QIcon forLight(dark), forDark(light);
    item.setIcons(forLight, forDark);
    QSignalSpy changes(&item, &app::ui::StatusItem::darkPanelChanged);
    // Grey 30 has a lightness of about 0.12 and counts as dark; grey 240 has about 0.94 and counts
    // as light. The limit used below is 0.5.
    for (const QColor& window : {QColor(30, 30, 30), QColor(240, 240, 240)}) {
        QPalette palette = original;
        palette.setColor(QPalette::Window, window);
        QApplication::setPalette(palette);
        const bool dark = window.lightnessF() < 0.5;
        EXPECT_TRUE(waitFor([&] { return item.darkPanel() == dark; }));
        // Copies of a QIcon share their cache key, so equal keys mean the same icon without
        // comparing pixels.
        EXPECT_EQ(item.icon().cacheKey(), (dark ? forDark : forLight).cacheKey());
    }
    QApplication::setPalette(original);
    // At least one and not exactly two: if the panel was dark to begin with, the first colour
    // changes nothing and just the second is reported.
    EXPECT_GE(changes.count(), 1);
}
