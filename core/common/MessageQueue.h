// Messages the engines post to the main thread, and a plain queue that carries them
// for the command-line tool and the tests.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace corvilux {

enum class MessageKind : uint8_t {
    SetSSTVTitle,           // text: the new status line
    setStartButtonToStop,   // a picture began
    DoSetVISMenu,           // visCode changed: show the mode's name, re-evaluate Tx
    DoTheSetNeedsDisplay,   // the canvas changed: redraw the view
    ShowPhaseZero,          // a picture began: the phase control shows 0
    switchToRxMode,         // a transmission has ended
    cleanUpFromSendingSSTV, // release the picture buffer of the ended transmission
    EngineEventOnly,        // nothing for the window to do: an event without a status text
};

// What happened, next to what the window does with a message: listeners without a window
// (the command-line tool, tests) act on these and never on the status texts.
enum class EngineEvent : uint8_t {
    None,             // a redraw, a menu update, or a status text that reports no event
    WaitingForHeader, // the receiver listens for a header ("Waiting for VIS Start")
    HeaderRead,       // value: the code read (capped at 255), whether or not Auto Mode adopts it
    PictureStarted,   // "Mode: SSTV Decode: Getting Picture"
    LineProgress,     // value: the lines shown so far; the progress line
    PictureComplete,  // "Mode: SSTV Decode: Reception Done", after Auto Save's own message
    PictureSaved,     // path: the file written
    TransmissionDone, // the transmission has been played to its end
    CallsignRead,     // text: "FSK ID: CALL", the FSK ID after a picture, after its PictureComplete
    Error,            // text: what went wrong (a picture that could not be saved)
    PictureAbandoned, // "Picture abandoned: no line syncs": no picture, the receiver waits again
    PictureMeasured,  // text: what was measured of the picture just completed (offset, clock)
};

struct EngineMessage {
    MessageKind kind;
    EngineEvent event = EngineEvent::None;
    int64_t value = 0;  // see EngineEvent
    char text[256];     // zero-terminated, used by SetSSTVTitle only
    char path[1024];    // zero-terminated, PictureSaved only; empty when the path is longer
};

// Delivers messages to the main thread in the order posted, without the poster waiting.
// post() must not block: it runs on the worker thread.
class MainThreadPoster {
public:
    virtual ~MainThreadPoster() = default;
    virtual void post(const EngineMessage& message) = 0;

    void postKind(MessageKind kind, EngineEvent event = EngineEvent::None);
    void postTitle(const char* text, EngineEvent event = EngineEvent::None, int64_t value = 0);
    void postEvent(EngineEvent event, int64_t value);
    // The status text of a save, with PictureSaved and its path, or Error.
    void postSaved(const char* text, bool ok, const char* path);
};

// Lock-free single-producer, single-consumer queue of messages with fixed room.
// The producer is the thread running the engine; the consumer drains with pop().
// When it is full, new messages are dropped and counted (the consumer fell far behind).
class MessageQueue final : public MainThreadPoster {
public:
    static constexpr uint32_t kCapacity = 1024;

    void post(const EngineMessage& message) override;
    bool pop(EngineMessage& out);
    uint32_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::array<EngineMessage, kCapacity> slots_{};
    std::atomic<uint32_t> head_{0}; // next slot to write (producer)
    std::atomic<uint32_t> tail_{0}; // next slot to read (consumer)
    std::atomic<uint32_t> dropped_{0};
};

} // namespace corvilux
