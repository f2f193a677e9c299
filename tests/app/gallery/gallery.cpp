#include "tests/app/gallery/gallery.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

#include "app/ui/controls/palette.h"

namespace gallery {

namespace {

struct Entry {
    QString control;
    QString state;
    Factory factory;
    std::chrono::milliseconds settle;
};

std::vector<Entry>& entries() {
    static std::vector<Entry> list;
    return list;
}

void spin(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < duration.count());
}

QString appearanceName(app::Appearance appearance) {
    return appearance == app::Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// The widget on its window background with a margin round it, as it would sit in a screen.
QImage grabState(const Entry& entry, app::Appearance appearance) {
    QApplication::setPalette(app::standardPalette(appearance));
    std::unique_ptr<QWidget> widget = entry.factory();
    if (!widget) return {};
    QWidget stage;
    stage.setAttribute(Qt::WA_DontShowOnScreen);
    // Not activated, so no field takes the keyboard focus unless its state says so.
    stage.setAttribute(Qt::WA_ShowWithoutActivating);
    stage.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&stage);  // owned by the stage
    layout->setContentsMargins(16, 16, 16, 16);
    QWidget* raw = widget.get();
    raw->setParent(&stage);
    layout->addWidget(raw, 0, Qt::AlignCenter);
    stage.show();
    spin(entry.settle + std::chrono::milliseconds(30));
    // A window's grab leaves its background transparent; put the window colour under it.
    const QImage grabbed = stage.grab().toImage();
    QImage image(grabbed.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(grabbed.devicePixelRatio());
    image.fill(stage.palette().color(QPalette::Window));
    {
        QPainter painter(&image);
        painter.drawImage(0, 0, grabbed);
    }
    stage.hide();
    raw->setParent(nullptr);  // widget still owns it and deletes it
    return image;
}

// All states of one control in two columns, light then dark, each with its state's name above it.
QImage sheetOf(const QString& control, const std::vector<std::pair<QString, std::pair<QImage, QImage>>>& states) {
    const int labelHeight = 18;
    const int gap = 8;
    int columnWidth = 0;
    int height = labelHeight + gap;
    for (const auto& [state, images] : states) {
        columnWidth = std::max({columnWidth, images.first.width(), images.second.width()});
        height += labelHeight + std::max(images.first.height(), images.second.height()) + gap;
    }
    QImage sheet(columnWidth * 2 + gap * 3, height, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    QPainter painter(&sheet);
    QFont font;
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(gap, 0, sheet.width(), labelHeight), Qt::AlignVCenter, control + QStringLiteral(": light | dark"));
    int y = labelHeight + gap;
    for (const auto& [state, images] : states) {
        painter.drawText(QRect(gap, y, sheet.width(), labelHeight), Qt::AlignVCenter, state);
        y += labelHeight;
        painter.drawImage(gap, y, images.first);
        painter.drawImage(gap * 2 + columnWidth, y, images.second);
        y += std::max(images.first.height(), images.second.height()) + gap;
    }
    return sheet;
}

}  // namespace

void add(const QString& control, const QString& state, Factory factory, std::chrono::milliseconds settle) {
    entries().push_back(Entry{control, state, std::move(factory), settle});
}

int run(const QString& outputFolder) {
    const QDir out(outputFolder);
    if (!out.mkpath(QStringLiteral("sheets"))) {
        std::fprintf(stderr, "gallery: cannot make %s\n", qPrintable(out.filePath(QStringLiteral("sheets"))));
        return 1;
    }
    const QPalette original = QApplication::palette();
    int failures = 0;
    int written = 0;
    QString currentControl;
    std::vector<std::pair<QString, std::pair<QImage, QImage>>> states;
    const auto flushSheet = [&] {
        if (states.empty()) return;
        const QString path = out.filePath(QStringLiteral("sheets/%1.png").arg(currentControl));
        if (!sheetOf(currentControl, states).save(path)) ++failures;
        states.clear();
    };
    for (const Entry& entry : entries()) {
        if (entry.control != currentControl) {
            flushSheet();
            currentControl = entry.control;
        }
        out.mkpath(entry.control);
        std::pair<QImage, QImage> images;
        for (const app::Appearance appearance : {app::Appearance::light, app::Appearance::dark}) {
            const QImage image = grabState(entry, appearance);
            const QString path =
                out.filePath(QStringLiteral("%1/%2-%3.png").arg(entry.control, entry.state, appearanceName(appearance)));
            if (image.isNull() || !image.save(path)) {
                std::fprintf(stderr, "gallery: could not draw or write %s\n", qPrintable(path));
                ++failures;
                continue;
            }
            ++written;
            (appearance == app::Appearance::light ? images.first : images.second) = image;
        }
        states.emplace_back(entry.state, images);
    }
    flushSheet();
    QApplication::setPalette(original);
    std::printf("gallery: %d pictures in %s\n", written, qPrintable(out.absolutePath()));
    return failures == 0 ? 0 : 1;
}

}  // namespace gallery
