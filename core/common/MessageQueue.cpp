#include "common/MessageQueue.h"

#include <cstring>

namespace corvilux {

void MainThreadPoster::postKind(MessageKind kind) {
    EngineMessage m;
    m.kind = kind;
    m.text[0] = '\0';
    post(m);
}

void MainThreadPoster::postTitle(const char* text) {
    EngineMessage m;
    m.kind = MessageKind::SetSSTVTitle;
    std::strncpy(m.text, text, sizeof m.text - 1);
    m.text[sizeof m.text - 1] = '\0';
    post(m);
}

void MessageQueue::post(const EngineMessage& message) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    const uint32_t tail = tail_.load(std::memory_order_acquire);
    if (head - tail >= kCapacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    slots_[head % kCapacity] = message;
    head_.store(head + 1, std::memory_order_release);
}

bool MessageQueue::pop(EngineMessage& out) {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    const uint32_t head = head_.load(std::memory_order_acquire);
    if (tail == head) return false;
    out = slots_[tail % kCapacity];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

} // namespace corvilux
