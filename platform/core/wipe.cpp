#include "platform/core/wipe.h"

#include "common/bytes.h"

namespace platform {

void wipe(QString& text) {
    // data() would detach a shared buffer and overwrite the fresh copy, leaving the secret in the
    // buffer the other holders still have; the buffer is written through the pointer they share.
    if (!text.isEmpty() && text.data_ptr().isMutable()) {
        shared::secureZero(const_cast<QChar*>(text.constData()), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
    text = QString();
}

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty() && bytes.data_ptr().isMutable()) {
        shared::secureZero(const_cast<char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    }
    bytes = QByteArray();
}

}  // namespace platform
