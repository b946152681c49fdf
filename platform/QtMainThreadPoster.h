// Carries engine messages to the Qt main thread, in order, without the poster waiting.
#pragma once

#include <QMetaMethod>
#include <QObject>
#include <atomic>
#include <functional>

#include "common/MessageQueue.h"

namespace corvilux {

class QtMainThreadPoster final : public QObject, public MainThreadPoster {
    Q_OBJECT
public:
    // handler runs on the thread that owns this object (the main thread) for every message.
    explicit QtMainThreadPoster(std::function<void(const EngineMessage&)> handler, QObject* parent = nullptr);

    void post(const EngineMessage& message) override; // any thread; lock-free hand-off

    // Runs every message waiting now (the main thread only).
    Q_INVOKABLE void drain();

private:
    std::function<void(const EngineMessage&)> handler_;
    QMetaMethod drainMethod_; // the queued wake-up
    MessageQueue queue_;
    std::atomic<bool> wakePending_{false};
};

} // namespace corvilux
