// The main-thread poster: messages from another thread arrive in order on the owner's
// thread, never inside post(), with one wake-up for a burst.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/QtMainThreadPoster.h"

namespace corvilux {
namespace {

// Counts the queued calls delivered to an object.
class MetaCallCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++count;
        return false;
    }
};

void processEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

TEST(QtMainThreadPoster, MessagesFromTheWorkerArriveInOrderOnTheMainThread) {
    std::vector<std::string> received;
    bool allOnMainThread = true;
    const auto mainThread = std::this_thread::get_id();
    QtMainThreadPoster poster([&](const EngineMessage& m) {
        allOnMainThread = allOnMainThread && std::this_thread::get_id() == mainThread;
        received.push_back(m.kind == MessageKind::SetSSTVTitle ? std::string(m.text) : "redraw");
    });

    constexpr int kMessages = 500; // two messages each: within the queue's room even if the main thread waits
    std::thread worker([&] {
        char title[32];
        for (int i = 0; i < kMessages; ++i) {
            std::snprintf(title, sizeof title, "line %d", i);
            poster.postTitle(title);
            poster.postKind(MessageKind::DoTheSetNeedsDisplay);
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    processEventsUntil([&] { return received.size() >= 2 * kMessages; });
    worker.join();
    processEventsUntil([&] { return received.size() >= 2 * kMessages; }, 100);

    ASSERT_EQ(received.size(), size_t(2 * kMessages));
    EXPECT_TRUE(allOnMainThread);
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(received[2 * i], "line " + std::to_string(i));
        ASSERT_EQ(received[2 * i + 1], "redraw");
    }
}

TEST(QtMainThreadPoster, ABurstQueuesOneWakeUpAndNothingRunsInsidePost) {
    int handled = 0;
    QtMainThreadPoster poster([&](const EngineMessage&) { ++handled; });
    MetaCallCounter counter;
    poster.installEventFilter(&counter);

    for (int i = 0; i < 100; ++i) poster.postKind(MessageKind::DoTheSetNeedsDisplay);
    EXPECT_EQ(handled, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 100);
    EXPECT_EQ(counter.count, 1);

    poster.postKind(MessageKind::switchToRxMode); // the next burst wakes again
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 101);
    EXPECT_EQ(counter.count, 2);
}

TEST(QtMainThreadPoster, AMessagePostedWhileDrainingIsNotLost) {
    std::vector<MessageKind> kinds;
    QtMainThreadPoster* self = nullptr;
    QtMainThreadPoster poster([&](const EngineMessage& m) {
        kinds.push_back(m.kind);
        if (m.kind == MessageKind::switchToRxMode) self->postKind(MessageKind::cleanUpFromSendingSSTV);
    });
    self = &poster;
    poster.postKind(MessageKind::switchToRxMode);
    processEventsUntil([&] { return kinds.size() >= 2; }, 1000);
    EXPECT_EQ(kinds, (std::vector<MessageKind>{MessageKind::switchToRxMode, MessageKind::cleanUpFromSendingSSTV}));
}

} // namespace
} // namespace corvilux
