// The list-screen template with example rows: what every list screen (saved logins, breaches,
// cards, allowed sites) is written on.
#include <QIcon>
#include <QVBoxLayout>

#include "app/ui/list_model.h"
#include "app/ui/list_pane.h"
#include "tests/app/gallery/gallery.h"

namespace gallery {

namespace {

struct ExampleRow {
    QString id;
    QString title;
    QString subtitle;
    QString icon;
    bool operator==(const ExampleRow&) const = default;
};

QVariant exampleData(const ExampleRow& row, int role) {
    switch (role) {
    case Qt::DisplayRole: return row.title;
    case app::ui::ListRole::subtitle: return row.subtitle;
    case Qt::DecorationRole: return QIcon(row.icon);
    case Qt::AccessibleTextRole: return row.title + QStringLiteral(", ") + row.subtitle;
    default: return {};
    }
}

// A pane with its model; the model is a child of the pane.
std::unique_ptr<QWidget> examplePane(std::vector<ExampleRow> rows, const QString& error = {}) {
    auto holder = std::make_unique<QWidget>();
    holder->setFixedSize(420, 300);
    auto* layout = new QVBoxLayout(holder.get());  // owned by the holder
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = new app::ui::ListPane(holder.get());
    auto* model = new app::ui::ListModel<ExampleRow>(exampleData, pane);
    pane->setEmptyText(QStringLiteral("Nothing here yet.\nItems you add appear in this list."));
    pane->setModel(model);
    model->apply(std::move(rows));
    if (!error.isEmpty()) pane->showError(error);
    layout->addWidget(pane);
    return holder;
}

std::vector<ExampleRow> exampleRows() {
    const QString icon = QStringLiteral(":/utils/images/WebServerDefaultIcon.png");
    return {
        {QStringLiteral("1"), QStringLiteral("example.com"), QStringLiteral("ada@example.com"), icon},
        {QStringLiteral("2"), QStringLiteral("mail.example.org"), QStringLiteral("a.lovelace"), QStringLiteral(":/utils/images/Gmail.png")},
        {QStringLiteral("3"), QStringLiteral("a-very-long-domain-name-that-does-not-fit-the-row.example.net"),
         QStringLiteral("someone.with.a.long.address@example.net"), icon},
        {QStringLiteral("4"), QStringLiteral("shop.example"), QStringLiteral("ada"), icon},
    };
}

}  // namespace

void addLists() {
    add(QStringLiteral("list_pane"), QStringLiteral("rows"), [] { return examplePane(exampleRows()); });
    add(QStringLiteral("list_pane"), QStringLiteral("empty"), [] { return examplePane({}); });
    add(QStringLiteral("list_pane"), QStringLiteral("read_failed"), [] {
        return examplePane(exampleRows(), QStringLiteral("Could not read your saved logins. The list shows what was read before."));
    });
}

}  // namespace gallery
