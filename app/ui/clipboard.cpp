#include "app/ui/clipboard.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

#include <functional>

#include "platform/core/wipe.h"

namespace app::ui {

namespace {

// Empties the X11 selection when it holds what its owner's selection reads.
void takeBackSelection(QObject* owner, std::function<QString()> selected) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    QObject::connect(clipboard, &QClipboard::selectionChanged, owner, [clipboard, selected = std::move(selected)] {
        const QString text = selected();
        if (text.isEmpty() || !clipboard->ownsSelection()) return;
        if (clipboard->text(QClipboard::Selection) == text) clipboard->clear(QClipboard::Selection);
    });
}

// A text shown as bullets is never copied.
bool showsText(const QLineEdit* field) { return field->echoMode() == QLineEdit::Normal; }

void copySelection(QLineEdit* field) {
    if (!showsText(field) || !field->hasSelectedText()) return;
    copySecretToClipboard(field->selectedText());
}

void cutSelection(QLineEdit* field) {
    if (field->isReadOnly() || !field->hasSelectedText()) return;
    copySelection(field);
    field->del();
}

// Handles the keys and the context menu of a field that copies only as a secret.
class SecretCopyFilter final : public QObject {
public:
    explicit SecretCopyFilter(QLineEdit* field) : QObject(field), field_(field) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != field_) return false;
        if (event->type() == QEvent::KeyPress) return takeSecretCopyKey(field_, static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::ContextMenu) {
            QMenu* menu = secretContextMenu(field_);
            menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            event->accept();
            return true;
        }
        return false;
    }

private:
    QLineEdit* field_;  // the parent
};

// Handles the keys and the context menu of a selectable label that copies only as a secret.
class SecretLabelCopyFilter final : public QObject {
public:
    explicit SecretLabelCopyFilter(QLabel* label) : QObject(label), label_(label) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != label_) return false;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event) == QKeySequence::Copy) {
            copy(label_);
            event->accept();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            // A press on the selection would make it ready to be dragged: the selection goes
            // first, so the press places the caret and a move selects anew.
            const auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton && press->modifiers() != Qt::ShiftModifier && label_->hasSelectedText()) {
                label_->setSelection(0, 0);
            }
            return false;
        }
        if (event->type() == QEvent::ContextMenu) {
            if (label_->textInteractionFlags() == Qt::NoTextInteraction) return false;
            showMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
            event->accept();
            return true;
        }
        return false;
    }

private:
    static void copy(QLabel* label) {
        if (label->hasSelectedText()) copySecretToClipboard(label->selectedText());
    }
    // The items of a label's own menu that can reach its text, Copy going through the secret copy.
    void showMenu(const QPoint& at) {
        auto* menu = new QMenu(label_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const auto withKeys = [](const char* text, QKeySequence::StandardKey keys) {
            const QString shortcut = QKeySequence(keys).toString(QKeySequence::NativeText);
            return shortcut.isEmpty() ? QLineEdit::tr(text) : QLineEdit::tr(text) + QLatin1Char('\t') + shortcut;
        };
        QPointer<QLabel> target(label_);
        QAction* copyItem = menu->addAction(withKeys("&Copy", QKeySequence::Copy), label_, [target] {
            if (target) copy(target);
        });
        copyItem->setEnabled(label_->hasSelectedText());
        menu->addSeparator();
        menu->addAction(withKeys("Select All", QKeySequence::SelectAll), label_, [target] {
            if (target) target->setSelection(0, int(target->text().size()));
        });
        menu->popup(at);
    }

    QLabel* label_;  // the parent
};

// The secret the program offers on the clipboard: its text shares its buffer with the clipboard's
// data, so wiping it here overwrites what the clipboard's data held. It is wiped and let go as soon
// as the clipboard holds anything else (another program took it: the X server tells Qt, which
// reports a change), whether or not Qt has deleted that data by then.
class ClipboardSecret final : public QObject {
public:
    static ClipboardSecret& shared() {
        static QPointer<ClipboardSecret> instance;
        if (!instance) instance = new ClipboardSecret(qApp);  // owned by the application
        return *instance;
    }

    void offer(const QString& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        QString secret = platform::ownCopy(text);
        auto* data = new QMimeData;  // owned by the clipboard
        data->setText(secret);
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
        clipboard->setMimeData(data);
        drop();
        data_ = data;
        secret_ = std::move(secret);
    }
    bool holds() const { return !secret_.isNull(); }

private:
    explicit ClipboardSecret(QObject* parent) : QObject(parent) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        connect(clipboard, &QClipboard::dataChanged, this, [this, clipboard] {
            // Whether the program still owns it is asked first: the data of another owner is
            // never fetched.
            if (holds() && (!data_ || !clipboard->ownsClipboard() || clipboard->mimeData() != data_)) drop();
        });
    }
    void drop() {
        platform::wipe(secret_);
        secret_ = QString();
        data_ = nullptr;
    }

    QString secret_;
    QPointer<const QMimeData> data_;  // the clipboard's, while it keeps it
};

}  // namespace

void copySecretToClipboard(const QString& text) { ClipboardSecret::shared().offer(text); }

bool holdsClipboardSecret() { return ClipboardSecret::shared().holds(); }

void keepSelectionPrivate(QLineEdit* field) {
    takeBackSelection(field, [field] { return showsText(field) ? field->selectedText() : QString(); });
}

void keepSelectionPrivate(QLabel* label) {
    takeBackSelection(label, [label] { return label->selectedText(); });
}

void keepFromInputMethod(QLineEdit* field) {
    field->setInputMethodHints(field->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
}

void copyOnlyAsSecret(QLineEdit* field) {
    keepSelectionPrivate(field);
    keepFromInputMethod(field);
    field->setDragEnabled(false);
    field->installEventFilter(new SecretCopyFilter(field));  // owned by the field
}

void copyOnlyAsSecret(QLabel* label) {
    keepSelectionPrivate(label);
    label->installEventFilter(new SecretLabelCopyFilter(label));  // owned by the label
}

bool takeSecretCopyKey(QLineEdit* field, QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copySelection(field);
    } else if (event == QKeySequence::Cut) {
        cutSelection(field);
    } else if (event == QKeySequence::DeleteEndOfLine) {
        // A read-only field deletes nothing, and Qt's line edit copies nothing then either.
        if (field->isReadOnly()) return false;
        field->setSelection(field->cursorPosition(), int(field->text().size()) - field->cursorPosition());
        cutSelection(field);
    } else {
        return false;
    }
    event->accept();
    return true;
}

QMenu* secretContextMenu(QLineEdit* field) {
    QMenu* menu = field->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The line edit's own Copy and Cut put the text on the clipboard without the secret mark. Its
    // items are known by the texts it gives them (not every Qt version names them), shortcut
    // after a tab.
    const auto isItem = [](const QAction* action, const char* text) {
        return action->text().section(QLatin1Char('\t'), 0, 0) == QLineEdit::tr(text);
    };
    QPointer<QLineEdit> target(field);
    for (QAction* action : menu->actions()) {
        if (isItem(action, "&Copy")) {
            action->disconnect(field);
            QObject::connect(action, &QAction::triggered, field, [target] {
                if (target) copySelection(target);
            });
        } else if (isItem(action, "Cu&t")) {
            action->disconnect(field);
            QObject::connect(action, &QAction::triggered, field, [target] {
                if (target) cutSelection(target);
            });
        }
    }
    return menu;
}

}  // namespace app::ui
