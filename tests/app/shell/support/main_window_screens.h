#pragma once

// Stand-ins for the main window's screens that the application delegate registers (sign-in,
// welcome, main screen, start at login), for tests and pictures of the screen switcher without a
// delegate: each is its title on an empty page; the main screen has an empty sidebar beside an
// empty feature pane.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>
#include <vector>

#include "app/shell/screen_switching.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/storyboard.h"

namespace shell_testing {

inline QLabel* standInLabel(const QString& title, QWidget* parent) {
    auto* label = new QLabel(parent);  // owned by parent
    label->setTextFormat(Qt::PlainText);
    label->setText(QStringLiteral("%1\nThis screen is not built yet.").arg(title));
    label->setFont(app::corvaneFontOfSize(15));
    label->setAlignment(Qt::AlignCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

class StandInScreen final : public app::ui::ViewController {
public:
    explicit StandInScreen(QString title) : title_(std::move(title)) {}

protected:
    QWidget* loadView() override {
        auto* view = new QWidget;  // owned by this controller
        view->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(view);  // owned by the view
        layout->addWidget(standInLabel(title_, view));
        return view;
    }

private:
    QString title_;
};

class StandInMainScreen final : public app::CWMainScreen {
public:
    static constexpr double sidebarWidth = 220;
    double navigationViewWidth() const override { return sidebarWidth; }

protected:
    QWidget* loadView() override {
        auto* view = new QWidget;  // owned by this controller
        view->setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(view);  // owned by the view
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* sidebar = new QFrame(view);  // owned by the view
        sidebar->setObjectName(QStringLiteral("sidebar"));
        sidebar->setFixedWidth(int(sidebarWidth));
        sidebar->setAutoFillBackground(true);
        sidebar->setBackgroundRole(QPalette::Base);
        auto* sideLayout = new QVBoxLayout(sidebar);                  // owned by the sidebar
        auto* name = new QLabel(QStringLiteral("Quillon"), sidebar);  // owned by the sidebar
        name->setFont(app::boldCorvaneFontOfSize(18));
        sideLayout->addWidget(name);
        sideLayout->addStretch(1);
        auto* separator = new QWidget(view);  // owned by the view
        separator->setFixedWidth(1);
        separator->setAutoFillBackground(true);
        if (const auto& line = app::Color::Common::separator()) {
            QPalette palette = separator->palette();
            palette.setColor(QPalette::Window, line->resolved(view));
            separator->setPalette(palette);
        }
        layout->addWidget(sidebar);
        layout->addWidget(separator);
        layout->addWidget(standInLabel(QStringLiteral("Features"), view), 1);
        return view;
    }
};

// Puts the stand-ins in the shared storyboard until the returned substitutions go.
[[nodiscard]] inline std::vector<app::ui::Storyboard::Substitution> substituteMainWindowScreens() {
    namespace board = app::MainWindowStoryboard;
    const QString storyboard = QString::fromLatin1(board::name);
    std::vector<app::ui::Storyboard::Substitution> substitutions;
    const auto titled = [&](const char* identifier, const char* title) {
        substitutions.push_back(app::ui::Storyboard::shared().substitute(storyboard, QString::fromLatin1(identifier), [title] {
            return std::make_unique<StandInScreen>(QString::fromLatin1(title));
        }));
    };
    titled(board::userAuthorization, "Sign in");
    titled(board::onboarding, "Welcome");
    titled(board::autoLaunchConsent, "Start at login");
    substitutions.push_back(app::ui::Storyboard::shared().substitute(storyboard, QString::fromLatin1(board::main),
                                                                     [] { return std::make_unique<StandInMainScreen>(); }));
    return substitutions;
}

}  // namespace shell_testing
