#include "processing/sessions/SnapshotPublisher.h"

#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/logging/Logger.h"

#include <future>
#include <gtest/gtest.h>

namespace velnote {
namespace {

using namespace std::chrono_literals;
using Snapshots = SnapshotPublisher::Snapshots;

SessionStatusSnapshot snapshot(const std::string& name) {
    SessionStatusSnapshot s;
    s.id = "/w/" + name;
    s.dirName = name;
    return s;
}

class SnapshotPublisherTest : public ::testing::Test {
  protected:
    ~SnapshotPublisherTest() override { publisher.stopWaiting(); }

    // Builds `list` and counts builds; returns what reached the main thread.
    bool push(SnapshotPush how) {
        return publisher.push(how, [this] {
            ++builds;
            return list;
        });
    }

    void request(SnapshotPush how) {
        publisher.request(
            how,
            [this] {
                ++builds;
                return list;
            },
            executor);
    }
    // Whether the build executor has run everything posted so far within `limit`.
    bool drained(std::chrono::milliseconds limit = 10s) {
        if (!pendingDrain.valid())
            pendingDrain = executor.submit([] {});
        if (pendingDrain.wait_for(limit) != std::future_status::ready)
            return false;
        pendingDrain = {};
        return true;
    }

    platform::ManualClock clock;
    platform::MainDispatcher main;
    std::vector<Snapshots> published;
    SnapshotPublisher publisher{{.clock = &clock, .mainDispatcher = &main, .publish = [this](Snapshots s) {
                                     published.push_back(std::move(s));
                                 }}};
    Snapshots list{snapshot("a")};
    int builds = 0;
    std::future<void> pendingDrain;
    platform::SerialExecutor executor; // last: drains before the members above go
};

TEST_F(SnapshotPublisherTest, FirstRequestPublishesAndUnforcedOnesWithinTheIntervalAreDropped) {
    EXPECT_TRUE(push(SnapshotPush::throttled));
    main.runPending();
    clock.advance(1s);
    list.push_back(snapshot("b"));
    EXPECT_FALSE(push(SnapshotPush::throttled)); // dropped without building
    EXPECT_EQ(builds, 1);
    EXPECT_TRUE(push(SnapshotPush::forced)); // forced: always builds and publishes
    clock.advance(1400ms);
    EXPECT_FALSE(push(SnapshotPush::throttled)); // within 1.5 s of the forced build's start

    main.runPending();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].size(), 2u);
}

TEST_F(SnapshotPublisherTest, UnchangedFingerprintPublishesNothingButStillMovesTheInterval) {
    push(SnapshotPush::throttled);
    main.runPending();
    clock.advance(2s);
    EXPECT_FALSE(push(SnapshotPush::throttled)); // built, same list
    EXPECT_EQ(builds, 2);
    clock.advance(1s);
    list[0].hasLock = true;
    EXPECT_FALSE(push(SnapshotPush::throttled)); // dropped: the last build was 1 s ago
    EXPECT_EQ(builds, 2);
    clock.advance(1s);
    EXPECT_TRUE(push(SnapshotPush::throttled));
    main.runPending();
    EXPECT_EQ(published.size(), 2u);
}

// Hundreds of sessions finishing within a second, each asking for a publication: one build at
// once, the rest together in one build after the spacing, and the main thread handed one list at a
// time. (The builds run on the executor; the test reads the count only once it has drained.)
TEST_F(SnapshotPublisherTest, ABurstOfFinishedSessionsCoalescesIntoOneBuildAfterTheSpacing) {
    request(SnapshotPush::finished);
    ASSERT_TRUE(drained());
    for (int i = 0; i < 500; ++i)
        request(i % 2 == 0 ? SnapshotPush::finished : SnapshotPush::throttled);
    clock.advance(1400ms);
    ASSERT_FALSE(drained(100ms)); // still waiting out the spacing
    clock.advance(100ms);
    ASSERT_TRUE(drained());
    EXPECT_EQ(builds, 2);

    main.runPending();
    ASSERT_EQ(published.size(), 1u); // the first list was replaced before the main thread took it
}

// A finished request waiting out the spacing builds at once when the user forces a publication
// (a refresh, a close) or the publisher stops waiting (its owner going away).
TEST_F(SnapshotPublisherTest, AForcedRequestOrAStopEndsTheWait) {
    for (const bool stop : {false, true}) {
        push(SnapshotPush::forced);
        request(SnapshotPush::finished);
        if (stop)
            publisher.stopWaiting();
        else
            request(SnapshotPush::forced);
        EXPECT_TRUE(drained()) << stop;
    }
    EXPECT_EQ(builds, 4);
}

TEST_F(SnapshotPublisherTest, FingerprintCoversWhatTheListShowsOnly) {
    const auto base = SnapshotPublisher::fingerprint(list);
    const std::function<void(SessionStatusSnapshot&)> shown[] = {
        [](auto& s) { s.id = "/w/other"; },
        [](auto& s) { s.createdAt += std::chrono::seconds(1); },
        [](auto& s) { s.summary.status = StepStatus::failed; },
        [](auto& s) { s.transcription.error = "boom"; },
        [](auto& s) { s.isClosed = true; },
        [](auto& s) { s.summaryHeadline = "h"; },
        [](auto& s) { s.recordingDuration = 1.0; },
        [](auto& s) { s.config.transcription.numberOfSpeakers = 2; },
        [](auto& s) { s.config.outputLanguage = "ja"; },
        [](auto& s) { s.damage = "read-only"; },
        [](auto& s) { s.recoverable = true; },
    };
    for (std::size_t i = 0; i < std::size(shown); ++i) {
        auto changed = list;
        shown[i](changed[0]);
        EXPECT_NE(SnapshotPublisher::fingerprint(changed), base) << i;
    }
    const std::function<void(SessionStatusSnapshot&)> hidden[] = {
        [](auto& s) { s.dirName = "x"; },
        [](auto& s) { s.manuallyStopped = true; },
        [](auto& s) { s.summary.retryCount = 2; },
        [](auto& s) { s.config.summary.userNote = "n"; },
    };
    for (const auto& change : hidden) {
        auto changed = list;
        change(changed[0]);
        EXPECT_EQ(SnapshotPublisher::fingerprint(changed), base);
    }
}

TEST_F(SnapshotPublisherTest, IdsAreLoggedForAtMostTwentySnapshots) {
    for (std::size_t count : {20u, 21u}) {
        platform::LogCapture log;
        list.assign(count, snapshot("s"));
        push(SnapshotPush::forced);
        EXPECT_EQ(log.contains("pushSnapshotsToAppState ids="), count == 20) << count;
    }
}

} // namespace
} // namespace velnote
