#include "common/MessageQueue.h"

#include <cstring>

namespace corvilux {

namespace {

EngineMessage message(MessageKind kind, EngineEvent event, int64_t value) {
    EngineMessage m;
    m.kind = kind;
    m.event = event;
    m.value = value;
    m.text[0] = '\0';
    m.path[0] = '\0';
    return m;
}

void copyText(char* to, size_t room, const char* text) {
    std::strncpy(to, text, room - 1);
    to[room - 1] = '\0';
}

} // namespace

void MainThreadPoster::postKind(MessageKind kind, EngineEvent event) { post(message(kind, event, 0)); }

void MainThreadPoster::postTitle(const char* text, EngineEvent event, int64_t value) {
    EngineMessage m = message(MessageKind::SetSSTVTitle, event, value);
    copyText(m.text, sizeof m.text, text);
    post(m);
}

void MainThreadPoster::postEvent(EngineEvent event, int64_t value) {
    post(message(MessageKind::EngineEventOnly, event, value));
}

void MainThreadPoster::postSaved(const char* text, bool ok, const char* path) {
    EngineMessage m = message(MessageKind::SetSSTVTitle, ok ? EngineEvent::PictureSaved : EngineEvent::Error, 0);
    copyText(m.text, sizeof m.text, text);
    // A path cut short would name another file: none rather than a wrong one.
    if (ok && std::strlen(path) < sizeof m.path) copyText(m.path, sizeof m.path, path);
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
