// Hands engine messages to the owner's thread: a lock-free queue plus at most one
// queued wake-up waiting in the event loop at any time.
#include "platform/QtMainThreadPoster.h"

#include <QMetaObject>

namespace corvilux {

QtMainThreadPoster::QtMainThreadPoster(std::function<void(const EngineMessage&)> handler, QObject* parent)
    : QObject(parent),
      handler_(std::move(handler)),
      drainMethod_(staticMetaObject.method(staticMetaObject.indexOfMethod("drain()"))) {}

void QtMainThreadPoster::post(const EngineMessage& message) {
    queue_.post(message);
    // acq_rel pairs with drain()'s exchange: a drain that clears the flag sees this message.
    if (!wakePending_.exchange(true, std::memory_order_acq_rel)) {
        // Through the meta-method, the queued call is made and delivered inside Qt, whose
        // event queue orders it; a functor's slot object would be made here and read there.
        drainMethod_.invoke(this, Qt::QueuedConnection);
    }
}

void QtMainThreadPoster::drain() {
    // Cleared before popping: a message posted from here on either is popped below or
    // queues a wake-up of its own.
    wakePending_.exchange(false, std::memory_order_acq_rel);
    EngineMessage message;
    while (queue_.pop(message)) {
        if (handler_) handler_(message);
    }
}

} // namespace corvilux
