#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Overwrites the characters of a secret where they are and empties text. The overwrite reaches
// the buffer itself, not a private copy: every QString that shares the buffer reads zeros
// afterwards (all of them are copies of the same secret). Text in read-only memory (a literal) is
// only released. Copies made elsewhere (a QByteArray from toUtf8(), a marshalled D-Bus message)
// are separate buffers that this cannot reach.
void wipe(QString& text);
// The same for bytes: every QByteArray that shares the buffer reads zeros afterwards.
void wipe(QByteArray& bytes);

// A copy of a secret in a buffer of its own (QString's copies share one): wiping either leaves
// the other whole. For a secret that one side wipes while another (the caller, the clipboard)
// still holds it.
inline QString ownCopy(const QString& text) { return QString(text.constData(), text.size()); }

}  // namespace platform
