#include <QLayout>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/anti_tracking/anti_tracking_view_controller.h"
#include "app/cards/card_masking_details.h"
#include "app/cards/card_masking_pane_maker.h"
#include "app/dark_web/breach_details_view_controller.h"
#include "app/dark_web/dark_web_pane_maker.h"
#include "app/passwords/saved_logins_pane.h"
#include "app/secure_connection/vpn_info_view_controller.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_switching.h"
#include "app/ui/alert.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/palette.h"
#include "tests/app/support/contrast.h"
#include "app/ui/pane_header.h"
#include "app/ui/window_controller.h"
#include "tests/support/qt_wait.h"

// The program's screens look like one program: the panes share one header and one button style,
// and what marks a sheet or the keyboard's place can be seen in both looks.
using namespace app;
using testing_support::contrastRatio;
using testing_support::waitFor;

namespace {

// The visible widget of that object name in root, if there is one.
template <class T>
T* visibleChild(QWidget* root, const QString& name) {
    for (T* child : root->findChildren<T*>(name)) {
        if (child->isVisibleTo(root)) return child;
    }
    return nullptr;
}

// The panes of the sidebar, and of those the ones that list the user's things.
const char* const kPanes[] = {FeatureTab::darkWeb, FeatureTab::accountManager, FeatureTab::vpn, FeatureTab::antiTracking,
                              FeatureTab::creditCardMasking};
bool listsThings(const char* tab) { return QLatin1String(tab) != QLatin1String(FeatureTab::vpn); }

CWMainViewController::Environment realPanes() {
    CWMainViewController::Environment environment;
    environment.panes.darkWeb =
        dark_web::makeDarkWebPaneMaker().forUser<FeaturePaneUser>([](const FeaturePaneUser& user) { return user.darkWebViewModel; });
    environment.panes.creditCardMasking = makeCardMaskingPaneMaker().forUser<FeaturePaneUser>(
        [](const FeaturePaneUser&) { return std::shared_ptr<CWCardMaskingAccessObject>(); });
    environment.panes.accountManager = ui::makePaneMaker<SavedLoginsPane>([] { return new SavedLoginsPane; });
    environment.panes.antiTracking = ui::makePaneMaker<anti_tracking::CWAntiTrackingViewController>(
        [] { return new anti_tracking::CWAntiTrackingViewController; });
    environment.panes.vpn = ui::makePaneMaker<CWVPNInfoViewController>([] { return new CWVPNInfoViewController; });
    return environment;
}

}  // namespace

// Over the five panes and at the window's default and minimum sizes: each title stands at the
// same place in the window, every sort control is the one sort button, and the list panes use
// the program's buttons only.
TEST(OneLook, ThePanesShareOneHeaderAndOneButtonStyle) {
    CWMainViewController main(realPanes());
    main.setPresented(true);
    QWidget* window = main.view();
    main.featuresTabViewController()->setTransitionOptions(0);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    main.beginAppearance(true);
    main.endAppearance();

    for (const QSize size : {QSize(1280, 800), QSize(800, 560)}) {
        window->resize(size);
        std::optional<QPoint> firstCorner;
        for (const char* tab : kPanes) {
            SCOPED_TRACE(testing::Message() << tab << " at " << size.width() << "x" << size.height());
            std::optional<bool> selected;
            main.selectTabWithIdentifier(QString::fromLatin1(tab), [&](bool ok) { selected = ok; });
            ASSERT_TRUE(waitFor([&] { return selected.has_value(); }));
            ASSERT_TRUE(*selected);
            QWidget* view = main.featurePane(QString::fromLatin1(tab))->view();
            ASSERT_TRUE(waitFor([&] { return view->isVisible(); }));
            window->layout()->activate();
            QApplication::processEvents();

            QLabel* title = nullptr;
            ASSERT_TRUE(waitFor([&] { return (title = visibleChild<QLabel>(view, QStringLiteral("paneTitle"))) != nullptr; }));
            const QRect inWindow(title->mapTo(window, QPoint(0, 0)), title->size());
            EXPECT_TRUE(window->rect().contains(inWindow)) << "the title lies inside the window";
            EXPECT_GE(title->height(), title->fontMetrics().height()) << "the title has room for its line";
            if (!firstCorner) firstCorner = inWindow.topLeft();
            EXPECT_EQ(inWindow.topLeft(), *firstCorner) << "the title's top-left corner";

            if (!listsThings(tab)) continue;
            auto* sort = view->findChild<QWidget*>(QStringLiteral("sortButton"));
            ASSERT_NE(sort, nullptr);
            EXPECT_STREQ(sort->metaObject()->className(), ui::SortButton::staticMetaObject.className());
            EXPECT_TRUE(view->findChildren<QPushButton*>().isEmpty()) << "only the program's own buttons";
        }
    }
}

// The ways back read their own words after one arrow, drawn alike.
TEST(OneLook, BackLinksShareOneArrowAndStyle) {
    dark_web::BreachInformationDetailsViewController breach;
    CWCardMaskingDetailsViewController card;
    std::vector<CWButton*> links;
    const std::pair<QWidget*, QString> screens[] = {{breach.view(), QStringLiteral("Back")}, {card.view(), QStringLiteral("Back to Cards")}};
    for (const auto& [view, words] : screens) {
        CWButton* link = nullptr;
        for (CWButton* button : view->findChildren<CWButton*>()) {
            if (button->accessibleName() == words) link = button;
        }
        ASSERT_NE(link, nullptr) << words.toStdString();
        links.push_back(link);
    }
    EXPECT_EQ(links[0]->title(), QStringLiteral("\u2039 Back"));
    EXPECT_EQ(links[1]->title(), QStringLiteral("\u2039 Back to Cards"));
    EXPECT_EQ(links[0]->font(), links[1]->font());
    EXPECT_EQ(links[0]->height(), links[1]->height());
}

namespace {

// A sheet with a surface of the window's colour.
class PlainSheet final : public ui::ViewController {
protected:
    QWidget* loadView() override {
        auto* view = new QWidget;
        view->setAutoFillBackground(true);
        view->setFixedSize(240, 160);
        return view;
    }
};

}  // namespace

// In the dark look a sheet's surface is nearly the colour of the dimmed window behind it: its edge
// stands out from that backdrop at 3:1 or more.
TEST(OneLook, ASheetHasAVisibleEdgeInTheDarkLook) {
    const QPalette before = QApplication::palette();
    QApplication::setPalette(standardPalette(Appearance::dark));
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });

    ui::WindowController controller;
    auto* content = new ui::ViewController;  // owned by the window controller
    controller.setContentViewController(content);
    controller.window()->resize(600, 400);
    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    auto* sheet = new PlainSheet;  // owned by content once presented
    ASSERT_TRUE(content->presentAsSheet(sheet));
    QWidget* host = sheet->sheetWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));

    const QImage surface = host->grab().toImage();
    const QImage backdrop = controller.window()->grab().toImage();
    const int left = host->x() - controller.window()->mapToGlobal(QPoint(0, 0)).x();
    ASSERT_GT(left, 2);
    const QColor behind = backdrop.pixelColor(left - 2, 40);
    EXPECT_GE(contrastRatio(surface.pixelColor(0, surface.height() / 2), behind), 3.0) << "the left edge";
    EXPECT_GE(contrastRatio(surface.pixelColor(surface.width() / 2, surface.height() - 1), behind), 3.0) << "the bottom edge";
    sheet->dismiss();
}

// An alert draws its own edge, which stands out at 3:1 or more from its surface and from the
// screen or sheet behind it, in both looks (no window manager frames it).
TEST(OneLook, AnAlertHasAVisibleEdgeInBothLooks) {
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        QApplication::setPalette(standardPalette(look));
        ui::Alert alert;
        alert.messageText = QStringLiteral("Your account could not be deleted.");
        alert.addButton(QStringLiteral("OK"));
        const auto panel = alert.makePanel();
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        const QImage drawn = panel->grab().toImage();
        const QColor surface = drawn.pixelColor(6, drawn.height() / 2);
        for (const QPoint edge : {QPoint(0, drawn.height() / 2), QPoint(drawn.width() / 2, drawn.height() - 1)}) {
            const QColor line = drawn.pixelColor(edge);
            EXPECT_GE(contrastRatio(line, surface), 3.0) << "against its surface";
            EXPECT_GE(contrastRatio(line, panel->palette().color(QPalette::Window)), 3.0) << "against the window behind";
            EXPECT_GE(contrastRatio(line, Color::Common::background()->resolved(look)), 3.0) << "against a sheet behind";
        }
    }
}

// The banners' buttons are the program's buttons: drawn as one of the same look, title and size,
// and they show the keyboard as the program's buttons do: the same ring, as thick, in the same
// colour.
TEST(OneLook, TheBannerButtonsAreTheProgramsButtons) {
    CWMainViewController main(CWMainViewController::Environment{});
    QWidget* window = main.view();
    window->resize(1000, 640);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    main.showInstallBrowserExtensionBanner();
    QAbstractButton* banner = nullptr;
    for (QAbstractButton* button : main.bannerBox()->findChildren<QAbstractButton*>()) {
        if (button->text().remove(QLatin1Char('&')) == QStringLiteral("Install Extension")) banner = button;
    }
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(banner->isVisible());
    for (const bool survey : {false, true}) {
        if (survey) main.showNPSBanner();
        else main.showInstallBrowserExtensionBanner();
        // Once the banner's own layout has given the button its room for the new title.
        ASSERT_TRUE(waitFor([&] { return banner->width() >= banner->minimumWidth() && banner->width() >= banner->sizeHint().width(); }));
        QCoreApplication::processEvents();
        banner->clearFocus();
        const QString title = banner->text().remove(QLatin1Char('&'));
        SCOPED_TRACE(title.toStdString());
        CWButton* same = makeBevelButton(title, bevel::borderedGray, main.bannerBox(), bevel::fontSize, bevel::rowHeight);
        same->setFixedSize(banner->size());
        same->show();
        EXPECT_EQ(banner->grab().toImage(), same->grab().toImage()) << "drawn as the program's button";
        delete same;
    }
    main.showInstallBrowserExtensionBanner();
    banner->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return banner->hasFocus(); }));

    CWButton* reference = makeBevelButton(QStringLiteral("Reference"), bevel::borderedGray, main.bannerBox());
    reference->setFixedSize(banner->size());
    reference->show();
    reference->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return reference->hasFocus(); }));
    const QImage referenceImage = reference->grab().toImage();
    banner->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return banner->hasFocus(); }));
    const QImage bannerImage = banner->grab().toImage();

    const QColor ring = Color::TextField::Default::focusedBorder()->resolved(banner);
    auto ringColumns = [&](const QImage& image) {
        int count = 0;
        for (int x = 0; x < 6; ++x) {
            const QColor pixel = image.pixelColor(x, image.height() / 2);
            if (std::abs(pixel.red() - ring.red()) + std::abs(pixel.green() - ring.green()) + std::abs(pixel.blue() - ring.blue()) < 60)
                ++count;
        }
        return count;
    };
    EXPECT_GE(ringColumns(referenceImage), 2);
    EXPECT_EQ(ringColumns(bannerImage), ringColumns(referenceImage));
}

// Small grey text on the screens reaches 4.5:1 against what it lies on, in both looks: the
// sidebar's "Privacy status" caption and the breach table's column titles.
TEST(OneLook, SmallGreyTextOnTheScreensCanBeRead) {
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        QApplication::setPalette(standardPalette(look));
        CWMainViewController main(CWMainViewController::Environment{});
        QWidget* sidebar = main.view()->findChild<QWidget*>(QStringLiteral("sidebar"));
        ASSERT_NE(sidebar, nullptr);
        QLabel* caption = nullptr;
        for (QLabel* label : sidebar->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Privacy status")) caption = label;
        }
        ASSERT_NE(caption, nullptr);
        EXPECT_GE(contrastRatio(caption->palette().color(caption->foregroundRole()), sidebar->palette().color(sidebar->backgroundRole())), 4.5)
            << "Privacy status";

        dark_web::BreachInformationDetailsViewController details;
        QWidget* view = details.view();
        int titles = 0;
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (label->text() != QStringLiteral("Breached Service") && label->text() != QStringLiteral("Leaked Login")) continue;
            ++titles;
            EXPECT_GE(contrastRatio(label->palette().color(label->foregroundRole()), view->palette().color(view->backgroundRole())), 4.5)
                << label->text().toStdString();
        }
        EXPECT_EQ(titles, 2);
    }
}
