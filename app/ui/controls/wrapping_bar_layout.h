#pragma once

#include <QLayout>

#include <memory>

namespace app::ui {

// A tool bar of two groups, the leading one (a filter, tabs) and the trailing one (the actions):
// on one line, the leading group at the left and the trailing one at the right, while both fit at
// their preferred widths; else the trailing group on a line of its own under the leading one, each
// line as wide as the bar. Its height follows its width (heightForWidth), so the layout holding it
// makes room for the second line. Holds at most two items: the first added leads.
class WrappingBarLayout final : public QLayout {
public:
    explicit WrappingBarLayout(QWidget* parent = nullptr);
    ~WrappingBarLayout() override;

    // Adds a group that is a layout of its own (a row of buttons).
    void addLayout(QLayout* layout);
    // True while the groups share one line at width (the bar's whole width, margins included).
    bool fitsOnOneLine(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::unique_ptr<QLayoutItem> items_[2];
};

}  // namespace app::ui
