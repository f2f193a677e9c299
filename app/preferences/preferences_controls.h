#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "app/ui/controls/button.h"

// The pieces the preferences window's tabs and sheets are built from, in one look.
namespace app::preferences {

enum class ButtonLook : std::uint64_t { secondary = bevel::borderedGray, primary = bevel::filledBlue, destructive = bevel::filledRed };

CWButton* makeButton(const QString& title, ButtonLook look, QWidget* parent);
QLabel* makeTitle(const QString& text, QWidget* parent);
// Word-wrapped explanatory text in the secondary colour.
QLabel* makeNote(const QString& text, QWidget* parent);
QCheckBox* makeCheckBox(const QString& title, QWidget* parent);
// The root view of a sheet: the window background, fixed width, margins for the content.
QWidget* makeSheetView(int width);

}  // namespace app::preferences
