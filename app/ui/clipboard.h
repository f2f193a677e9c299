#pragma once

#include <QString>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;

namespace app::ui {

// Puts text on the clipboard as plain text marked as a secret ("x-kde-passwordManagerHint" =
// "secret"), so clipboard managers that honour the mark keep no history of it. For passwords and
// card numbers. The clipboard gets a copy of its own, which outlives whatever text shared its
// buffer with (a wiped field leaves the clipboard whole). The program keeps that copy only while
// it offers it: once another program (or another copy of ours) takes the clipboard, the copy is
// overwritten and let go; what the clipboard holds then is left alone. Main thread only.
void copySecretToClipboard(const QString& text);
// Whether the program still holds the copy of a secret it put on the clipboard.
bool holdsClipboardSecret();

// A field that holds a secret uses copyOnlyAsSecret (CWTextField::markAsSecret for the program's
// text fields), so that Copy, a drag, the X11 selection and the input method handle it the same
// way everywhere.

// Keeps what is selected in the field off the X11 selection (PRIMARY): Qt puts a selection there
// as it is made, where every program of the session reads it and a middle click pastes it, with
// no secret mark. Whatever the field put there is emptied before the event loop runs again, so no
// request for it is answered. For fields that hold secrets, card data or one-time codes; nothing
// happens on a platform without that selection. Main thread only; lasts as long as the field.
void keepSelectionPrivate(QLineEdit* field);
void keepSelectionPrivate(QLabel* label);

// Tells the input method that the field holds sensitive data: it predicts nothing, and learns and
// keeps nothing of what is typed (a text shown as bullets is marked hidden too, by the field's
// echo mode). A change of the echo mode sets these hints anew: a field that changes it calls this
// again. Main thread only.
void keepFromInputMethod(QLineEdit* field);

// The field's Copy, Cut and Delete to end of line copy only through copySecretToClipboard, from
// the keys and from the context menu; nothing is dragged out of it; its selection is kept private
// and the input method told to keep nothing (keepFromInputMethod); a text the field shows as
// bullets is not copied at all, as in any password entry. Main thread only.
void copyOnlyAsSecret(QLineEdit* field);
// The same for a label whose text can be selected: Copy, from the keys and from its context menu
// (Copy and Select All), copies what is selected only through copySecretToClipboard, as plain
// text, never as the rich text a label's own copy adds; and the selection is never dragged (a
// drag would carry it as plain and rich text without the mark): a press on it starts a new
// selection, as in a field that drags nothing. Main thread only.
void copyOnlyAsSecret(QLabel* label);
// The pieces of that, for a field that handles its own keys or menu: takes a Copy, Cut or Delete
// to end of line key (true when taken), and makes the field's standard context menu with Copy
// and Cut rewired (the caller shows it; it deletes itself when closed).
bool takeSecretCopyKey(QLineEdit* field, QKeyEvent* event);
QMenu* secretContextMenu(QLineEdit* field);

}  // namespace app::ui
