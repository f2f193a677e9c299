#pragma once

#include <cassert>

#include "platform/dispatch/dispatch_queue.h"

// Debug-build checks of thread affinity, for the first line of a public entry point.
// QUILLON_ASSERT_MAIN_THREAD(): the class may only be used on the Qt main thread.
// QUILLON_ASSERT_ON_QUEUE(queue): the class is confined to `queue` (a DispatchQueue pointer or
// shared pointer) and this call must run on it.
// Both compile to nothing when NDEBUG is defined.
#ifdef NDEBUG
#define QUILLON_ASSERT_MAIN_THREAD() ((void)0)
#define QUILLON_ASSERT_ON_QUEUE(queue) ((void)0)
#else
#define QUILLON_ASSERT_MAIN_THREAD() assert(::platform::isMainThread() && "must run on the main thread")
#define QUILLON_ASSERT_ON_QUEUE(queue) assert((queue)->isCurrent() && "must run on the object's own queue")
#endif
