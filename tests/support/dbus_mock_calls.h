#pragma once

#include <QDBusArgument>
#include <QDBusMessage>
#include <QVariantList>

#include <vector>

namespace testing_support {

// The argument lists of a python-dbusmock object's "GetMethodCalls" answer, oldest first; none
// when the call failed.
inline std::vector<QVariantList> mockMethodCalls(const QDBusMessage& reply) {
    std::vector<QVariantList> calls;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return calls;
    const QDBusArgument log = reply.arguments().at(0).value<QDBusArgument>();
    log.beginArray();
    while (!log.atEnd()) {
        log.beginStructure();
        qulonglong timestamp = 0;
        QVariantList args;
        log >> timestamp >> args;
        log.endStructure();
        calls.push_back(args);
    }
    log.endArray();
    return calls;
}

}  // namespace testing_support
