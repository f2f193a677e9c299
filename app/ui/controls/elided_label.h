#pragma once

#include <QLabel>

namespace app {

// A one-line label that never cuts its text silently: when the text is wider than the label, it
// ends in "…" and the whole text is its tool tip (and always its accessible name), so a layout
// may give it less than its text's width. Set the text with setText() of this class. Main thread
// only.
class CWElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit CWElidedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    // Whether the label shows less than its whole text now.
    bool isElided() const;
    // The text as drawn at the current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();
};

// text with a zero-width space between its characters, so that a word-wrapped label may break it
// anywhere: an address has no spaces to wrap at, and a long one would otherwise be cut at the
// label's edge. Set the plain text as the label's accessible name.
QString breakableAnywhere(const QString& text);

}  // namespace app
