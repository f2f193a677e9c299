#include "platform/qt/shared_context.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace platform {

std::shared_ptr<QObject> makeSharedContext() {
    auto* context = new QObject;
    if (auto* application = QCoreApplication::instance(); application && context->thread() != application->thread()) {
        context->moveToThread(application->thread());
    }
    return std::shared_ptr<QObject>(context, [](QObject* object) {
        // A QObject is destroyed on its own thread; the last holder may be an answer's copy on a
        // worker. Queued work (unlike deleteLater()) runs at the next turn of any event loop.
        if (object->thread() == QThread::currentThread()) {
            delete object;
        } else {
            QMetaObject::invokeMethod(object, [object] { delete object; }, Qt::QueuedConnection);
        }
    });
}

}  // namespace platform
