#pragma once

#include <QStringList>
#include <QWidget>

namespace app {

// A payment card drawn as a rounded box in the wallet colour of an open or a closed card, with
// up to three lines of text (the first one larger) in white, or in black on a light fill.
class CWSafeCardPicture final : public QWidget {
    Q_OBJECT

public:
    explicit CWSafeCardPicture(QWidget* parent = nullptr);
    void setClosed(bool closed);
    bool isClosed() const { return closed_; }
    void setLines(const QStringList& lines);
    // The fill in use (the palette's "CardMaskingWalletEnabled" or "...Disabled").
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool closed_ = false;
    QStringList lines_;
};

}  // namespace app
