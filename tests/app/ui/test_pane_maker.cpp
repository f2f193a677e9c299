#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <memory>

#include "app/ui/pane_maker.h"

using app::ui::makePaneMaker;
using app::ui::NoUser;
using app::ui::PaneMaker;
using app::ui::ViewController;

namespace {

// A feature's pane, which takes a name from its user.
class PaneMakerNamedPane final : public ViewController {};

// A pane of another type, as a substitute in the named pane's place.
class PaneMakerOtherPane final : public ViewController {};

// The objects a screen hands all its panes; the named pane takes only the name.
struct PaneMakerScreenUser {
    QString name;
    int other = 0;
};

// Its maker, writing what its panes are handed into calls.
PaneMaker<QString, PaneMakerNamedPane> namedPaneMaker(QStringList& calls) {
    return makePaneMaker<PaneMakerNamedPane, QString>(
        [] { return new PaneMakerNamedPane; }, [&calls](PaneMakerNamedPane&, const QString& name) { calls << "user " + name; },
        [&calls](PaneMakerNamedPane&, bool presented) { calls << (presented ? "presented" : "hidden"); });
}

}  // namespace

// A feature's maker, adapted to the screen's user and kept in a slot of its own type, of a base
// type or of an unrelated type: the pane gets only its part of the user, and is reached by the
// slot's type where it is one; a pane that takes no user fits a slot of any user.
TEST(PaneMakerTest, AFeaturesPaneGetsItsPartOfTheUserAndIsReachedByItsType) {
    QStringList calls;
    const PaneMaker<PaneMakerScreenUser, PaneMakerNamedPane> own =
        namedPaneMaker(calls).forUser<PaneMakerScreenUser>([](const PaneMakerScreenUser& user) { return user.name; });
    const PaneMaker<PaneMakerScreenUser> base = own;
    const PaneMaker<PaneMakerScreenUser, PaneMakerOtherPane> unrelated = own;

    auto made = own.make();
    std::unique_ptr<ViewController> owner(made.pane);
    ASSERT_TRUE(made.pane && made.setUser && made.setPresented);
    EXPECT_EQ(made.handle, made.pane.data());
    made.setUser({QStringLiteral("first"), 1});
    made.setPresented(true);
    EXPECT_EQ(calls, (QStringList{"user first", "presented"}));

    auto asBase = base.make();
    std::unique_ptr<ViewController> baseOwner(asBase.pane);
    EXPECT_EQ(asBase.handle, asBase.pane.data());
    auto asUnrelated = unrelated.make();
    std::unique_ptr<ViewController> unrelatedOwner(asUnrelated.pane);
    ASSERT_TRUE(asUnrelated.pane);
    EXPECT_EQ(asUnrelated.handle, nullptr) << "a pane of another type has no handle of the slot's type";
    asUnrelated.setUser({QStringLiteral("second"), 2});
    EXPECT_EQ(calls.last(), "user second");

    const PaneMaker<PaneMakerScreenUser, PaneMakerOtherPane> plain = makePaneMaker<PaneMakerOtherPane>([] { return new PaneMakerOtherPane; });
    auto withoutUser = plain.make();
    std::unique_ptr<ViewController> plainOwner(withoutUser.pane);
    EXPECT_TRUE(withoutUser.handle && !withoutUser.setUser && !withoutUser.setPresented);

    EXPECT_FALSE((PaneMaker<PaneMakerScreenUser>(PaneMaker<NoUser, PaneMakerOtherPane>())))
        << "an empty maker stays empty";
    EXPECT_FALSE(PaneMaker<PaneMakerScreenUser>().make().pane);
}

// A pane that is gone is handed nothing more.
TEST(PaneMakerTest, APaneThatIsGoneIsHandedNothing) {
    QStringList calls;
    auto made = namedPaneMaker(calls).forUser<PaneMakerScreenUser>([](const PaneMakerScreenUser& user) { return user.name; }).make();
    delete made.pane.data();
    EXPECT_FALSE(made.pane);
    made.setUser({QStringLiteral("late"), 0});
    made.setPresented(false);
    EXPECT_TRUE(calls.isEmpty());
}
