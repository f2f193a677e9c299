// The list-screen template's pane: placeholder, rows, errors and the keyboard (the model and its
// updater are tested in test_list_updater.cpp).
#include <QApplication>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/list_model.h"
#include "app/ui/list_pane.h"
#include "tests/app/ui/list_entries.h"

using app::ui::ListModel;
using app::ui::ListPane;
namespace ListRole = app::ui::ListRole;
using list_testing::entries;
using list_testing::Entry;
using list_testing::entryData;

// The pane: a placeholder while empty, the list with the first row current once rows arrive,
// Enter on a row activates it, a read error shows above the list.
TEST(ListPane, EmptyRowsErrorAndTheKeyboard) {
    ListModel<Entry> model(entryData);
    ListPane pane;
    pane.setEmptyText(QStringLiteral("Nothing saved yet"));
    pane.setModel(&model);
    pane.resize(400, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_TRUE(pane.isShowingPlaceholder());

    model.apply(entries("a b c"));
    EXPECT_FALSE(pane.isShowingPlaceholder());
    pane.setFocus();
    EXPECT_TRUE(pane.listView()->hasFocus() || QApplication::focusWidget() == pane.listView());
    EXPECT_EQ(pane.listView()->currentIndex().row(), 0);

    QSignalSpy activated(&pane, &ListPane::rowActivated);
    QTest::keyClick(pane.listView(), Qt::Key_Down);
    QTest::keyClick(pane.listView(), Qt::Key_Return);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.front().front().toString(), QStringLiteral("b"));

    // The current row survives an update that inserts above it.
    model.apply(entries("z a b c"));
    EXPECT_EQ(pane.listView()->currentIndex().data(ListRole::id).toString(), QStringLiteral("b"));

    pane.showError(QStringLiteral("Could not read your saved logins."));
    EXPECT_EQ(pane.errorText(), QStringLiteral("Could not read your saved logins."));
    pane.clearError();
    EXPECT_TRUE(pane.errorText().isEmpty());

    model.apply({});
    EXPECT_TRUE(pane.isShowingPlaceholder());
}
