#pragma once

#include <QVariantMap>

#include <functional>

class QObject;

// The application-wide notices that the shell's screens send and follow (the default
// notification centre), so that the screens themselves stay off the centre.
namespace app::notices {

// Posts the notice at once, from sender (may be none).
void post(const char* name, const void* sender = nullptr, const QVariantMap& userInfo = {});

// Calls handler with the user info of each notice of that name (from sender only, when given) on
// the context's thread: at once when posted there, queued when posted on another thread, and
// never once the context is destroyed. Deleting the returned object on the context's thread ends
// it earlier. Call it on the context's thread.
QObject* follow(QObject* context, const char* name, std::function<void(const QVariantMap& userInfo)> handler,
                const void* sender = nullptr);

}  // namespace app::notices
