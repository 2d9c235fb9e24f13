#include "context/screen/DefaultScreenCaptureMonitor.h"

#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/fs/Files.h"
#include "platform/image/Jpeg.h"
#include "platform/json/Json.h"
#include "platform/logging/Logger.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/l10n/L10n.h"
#include "support/HeldPool.h"
#include "support/LinkRace.h"
#include "support/TempDir.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace velnote {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A screenshot of one grey level: thumbnails of two levels differ by exactly their difference.
platform::RgbImage solid(std::uint8_t level) {
    return platform::RgbImage{64, 36, std::vector<std::uint8_t>(64 * 36 * 3, level)};
}

class FakeGrabber final : public ScreenGrabber {
  public:
    std::optional<platform::RgbImage> captureDisplayImage(std::uint32_t displayID,
                                                          const std::optional<ScreenRect>& region) override {
        std::lock_guard lock(mutex);
        requests.emplace_back(displayID, region);
        if (failing)
            return std::nullopt;
        if (levels.empty())
            return solid(current);
        current = levels.front();
        levels.erase(levels.begin());
        return solid(current);
    }
    std::size_t captures() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    CaptureFailure lastFailure() const override { return failure; }

    std::atomic<CaptureFailure> failure = CaptureFailure::noScreen; // when failing
    std::mutex mutex;
    std::vector<std::uint8_t> levels; // the next screens; the last one stays
    std::uint8_t current = 0;
    bool failing = false;
    std::vector<std::pair<std::uint32_t, std::optional<ScreenRect>>> requests;
};

// Reads a screenshot's "text" from its grey level.
class FakeOCR final : public VisionOCRServiceProtocol {
  public:
    std::vector<OCRResult> extractImportantTextWithVision(const platform::RgbImage& image,
                                                          const platform::RgbImage*,
                                                          const platform::RgbImage*, std::int64_t maxChars,
                                                          const std::vector<std::string>& languages,
                                                          const std::stop_token&) override {
        {
            std::unique_lock gate(gateMutex);
            const int mine = ++started;
            gateChanged.notify_all();
            gateChanged.wait(gate, [&] { return mine <= allowed; });
        }
        std::lock_guard lock(mutex);
        calls.push_back({image.pixels.empty() ? 0 : image.pixels[0], maxChars, languages});
        // JPEG may move a grey level by one: look for the nearest.
        for (int d = 0; d <= 2; ++d) {
            for (int level : {image.pixels[0] - d, image.pixels[0] + d}) {
                if (auto it = texts.find(level); it != texts.end())
                    return it->second;
            }
        }
        return {};
    }
    std::string recognizeTextOnEntireImage(const platform::RgbImage&, const std::vector<std::string>&,
                                           const std::stop_token&) override {
        return fullText;
    }
    std::pair<std::vector<StructuredTextRegion>, std::int64_t>
    extractStructuredTextRegions(const platform::RgbImage&, const platform::RgbImage*,
                                 const platform::RgbImage*, std::int64_t, std::int64_t,
                                 const std::stop_token&) override {
        return {};
    }

    // Holds each recognition from the count given on, as a slow machine would; open by default.
    void letThrough(int count) {
        std::lock_guard lock(gateMutex);
        allowed = count;
        gateChanged.notify_all();
    }
    void awaitStarted(int count) {
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [&] { return started >= count; });
    }

    struct Call {
        int level;
        std::int64_t maxChars;
        std::vector<std::string> languages;
    };
    std::mutex mutex;
    std::map<int, std::vector<OCRResult>> texts;
    std::string fullText;
    std::vector<Call> calls;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    int started = 0;
    int allowed = std::numeric_limits<int>::max();
};

std::vector<OCRResult> lines(std::initializer_list<std::string> texts) {
    std::vector<OCRResult> results;
    for (const std::string& text : texts)
        results.push_back(OCRResult{text, PixelRect{0, 0, 10, 10}, 0.9});
    return results;
}

class MonitorTest : public ::testing::Test {
  protected:
    std::shared_ptr<DefaultScreenCaptureMonitor> make(ScreenCaptureMonitorSettings settings = {}) {
        settings.sessionDir = dir.path();
        settings.sessionStartedAt = clock->now();
        settings.displayID = 7;
        ScreenCaptureMonitorDependencies deps{
            .grabber = grabber,
            .ocrService = ocr,
            .clock = clock,
            .thermalState = [this] { return thermal; },
            .activeSessionConfig =
                [this] {
                    ++languageReads;
                    return activeConfig;
                },
            .randomSuffix = [] { return 42; },
            .writeJPEG = nullptr,
            .writeOCRBatch = writeOCRBatch,
            .capturesUnavailable =
                [this](CaptureFailure failure) {
                    toldWhy = failure;
                    ++toldUnavailable;
                },
            .ownWindowInFront = [this] { return ownWindowInFront.load(); },
        };
        if (writeJpeg)
            deps.writeJPEG = writeJpeg;
        if (slowJpeg) {
            deps.writeJPEG = [](const platform::RgbImage& image, const fs::path& path) {
                std::this_thread::sleep_for(200ms); // the OCR pass must wait for the file
                return DefaultScreenCaptureMonitor::saveJPEG(image, path);
            };
        }
        return std::make_shared<DefaultScreenCaptureMonitor>(settings, std::move(deps));
    }
    // A started monitor whose own loop does not wake while the test moves the clock.
    static ScreenCaptureMonitorSettings quietLoop() {
        ScreenCaptureMonitorSettings settings;
        settings.pollNormal = settings.pollVideo = 1e6;
        return settings;
    }
    // Starts the loop and waits for the capture it takes at once, which is always saved.
    void started(DefaultScreenCaptureMonitor& monitor) {
        const std::size_t before = saves();
        monitor.start().get();
        for (int i = 0; i < 3000 && saves() == before; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(saves(), before + 1) << "the first screen was not saved";
    }
    // One capture of each grey level, `step` apart on the clock.
    void captureLevels(DefaultScreenCaptureMonitor& monitor, std::vector<std::uint8_t> levels,
                       std::chrono::milliseconds step = 5s) {
        for (std::uint8_t level : levels) {
            clock->advance(step);
            grabber->levels = {level};
            monitor.captureOnce().get();
        }
    }
    std::vector<platform::Json> logLines() {
        std::vector<platform::Json> result;
        const auto text = platform::readFileIfPresent(dir / "ocr_context.jsonl");
        if (!text)
            return result;
        std::size_t start = 0;
        while (start < text->size()) {
            const std::size_t end = text->find('\n', start);
            result.push_back(platform::parseJson(text->substr(start, end - start)));
            start = end + 1;
        }
        return result;
    }
    // Shots the monitor decided to save (their files are written in the background).
    std::size_t saves() const {
        std::size_t n = 0;
        for (const auto& record : log.records())
            n += record.message.starts_with("screenshot saved") ? 1 : 0;
        return n;
    }
    std::vector<std::string> captureFiles() {
        std::vector<std::string> names;
        for (const auto& p : platform::listDirectory(dir / "screencaptures", platform::HiddenEntries::skip))
            names.push_back(p.filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    platform::LogCapture log;
    testing::TempDir dir;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
        platform::Clock::SteadyTime(100s), platform::Clock::WallTime(1'738'314'900s));
    std::shared_ptr<FakeGrabber> grabber = std::make_shared<FakeGrabber>();
    std::shared_ptr<FakeOCR> ocr = std::make_shared<FakeOCR>();
    platform::ThermalState thermal = platform::ThermalState::nominal;
    std::optional<SessionConfig> activeConfig;
    bool slowJpeg = false;
    std::function<bool(const platform::RgbImage&, const fs::path&)> writeJpeg; // none: the real one
    OCRBatchWriter::BatchWrite writeOCRBatch;
    std::atomic<int> toldUnavailable = 0;
    std::atomic<CaptureFailure> toldWhy = CaptureFailure::noScreen;
    std::atomic<bool> ownWindowInFront = false;
    std::atomic<int> languageReads = 0; // an OCR pass asks for them once it has taken its shots
};

// Holds each write of "ocr_context.jsonl" until it is let through, as a stalled disk would.
class StalledLineWrites {
  public:
    OCRBatchWriter::BatchWrite write() {
        return [this](const std::vector<std::string>& entries, const fs::path& file) {
            {
                std::unique_lock lock(mutex_);
                const int mine = ++started_;
                changed_.notify_all();
                changed_.wait(lock, [&] { return mine <= allowed_; });
            }
            return OCRContextLog::writeBatch(entries, file);
        };
    }
    void awaitWrites(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }
    void letThrough(int count) {
        std::lock_guard lock(mutex_);
        allowed_ = count;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int allowed_ = 0;
};

TEST_F(MonitorTest, SavesTheFirstScreenAndAChangedOneAndLogsTheirText) {
    ocr->texts[50] = lines({"Kickoff agenda"});
    ocr->texts[100] = lines({"Quarterly budget review"});
    grabber->current = 50;
    auto monitor = make(quietLoop());
    started(*monitor);                  // the first screen, at once
    captureLevels(*monitor, {50, 100}); // still, changed by 50
    monitor->waitForOCR().get();
    monitor->stop().get();

    // 2025-01-31T09:15:00Z is the wall clock's start; the third capture came 10 s later.
    EXPECT_EQ(captureFiles(),
              (std::vector<std::string>{"0001_2025-01-31T09-15-00Z.jpg", "0002_2025-01-31T09-15-10Z.jpg"}));
    const auto log = logLines();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0]["text"], "Kickoff agenda");
    EXPECT_EQ(log[0]["timestamp"], "00:00");
    EXPECT_EQ(log[1]["filename"], "0002_2025-01-31T09-15-10Z.jpg");
    EXPECT_EQ(log[1]["text"], "Quarterly budget review");
    EXPECT_EQ(log[1]["timestamp"], "00:10");
    EXPECT_EQ(log[1]["is_manual"], false);
    ASSERT_EQ(ocr->calls.size(), 2U);
    EXPECT_EQ(ocr->calls[1].maxChars, 800);
    EXPECT_EQ(grabber->requests.back().first, 7U);
}

// The log's times are the recording's, as the transcript's: a wall clock set back or forward
// meanwhile (a correction from the network, a manual change) moves only the pictures' names.
TEST_F(MonitorTest, TheLogCountsTheRecordingsTimeWhateverTheWallClockSays) {
    ocr->texts[50] = lines({"Kickoff agenda"});
    ocr->texts[100] = lines({"Quarterly budget review"});
    ocr->texts[77] = lines({"Contract draft"});
    grabber->current = 50;
    auto monitor = make(quietLoop());
    started(*monitor);
    clock->setWallTime(clock->wallNow() - 1h);
    captureLevels(*monitor, {100});
    monitor->waitForOCR().get();
    clock->setWallTime(clock->wallNow() + 2h);
    clock->advance(5s);
    grabber->current = 77;
    ASSERT_TRUE(monitor->captureManualScreenshotOCR().get());
    monitor->waitForOCR().get();
    monitor->stop().get();

    const auto log = logLines();
    ASSERT_EQ(log.size(), 3U);
    EXPECT_EQ(log[1]["filename"], "0002_2025-01-31T08-15-05Z.jpg");
    EXPECT_EQ(log[1]["timestamp"], "00:05");
    EXPECT_EQ(log[2]["filename"], "manual_2025-01-31T10-15-10Z_42.jpg");
    EXPECT_EQ(log[2]["timestamp"], "00:10");
}

// A recording of hours saves thousands of shots: the monitor remembers which of the listed ones
// it has read, not every shot it ever took.
TEST_F(MonitorTest, OnlyTheListedShotsStayMarkedAsRead) {
    ScreenCaptureMonitorSettings settings = quietLoop();
    settings.maxCapturedScreenshots = 3;
    auto monitor = make(settings);
    for (int i = 0; i < 12; ++i) // far enough apart to be saved in video mode too
        captureLevels(*monitor, {static_cast<std::uint8_t>(i % 2 == 0 ? 40 : 160)}, 21s);
    monitor->waitForOCR().get();
    EXPECT_EQ(saves(), 12U);
    EXPECT_LE(monitor->markedShots().get(), 3U);
    // The shot saved next is still read.
    ocr->texts[90] = lines({"Release checklist"});
    captureLevels(*monitor, {90}, 21s);
    monitor->waitForOCR().get();
    monitor->stop().get();
    EXPECT_EQ(logLines().back()["text"], "Release checklist");
}

TEST_F(MonitorTest, StillScreensStretchTheWaitAndASaveResetsIt) {
    auto monitor = make();
    EXPECT_DOUBLE_EQ(monitor->nextWait().get(), 2);
    thermal = platform::ThermalState::serious;
    EXPECT_DOUBLE_EQ(monitor->nextWait().get(), 3.2);
    thermal = platform::ThermalState::nominal;
    captureLevels(*monitor, {10}); // reference only
    const std::pair<int, double> expected[] = {{4, 2}, {5, 4}, {14, 4}, {15, 8}, {29, 8}, {30, 16}, {60, 16}};
    int still = 0;
    for (const auto& [count, wait] : expected) {
        while (still < count) {
            captureLevels(*monitor, {10});
            ++still;
        }
        EXPECT_DOUBLE_EQ(monitor->nextWait().get(), wait) << count << " still captures";
    }
    captureLevels(*monitor, {200});
    EXPECT_DOUBLE_EQ(monitor->nextWait().get(), 2);
}

TEST_F(MonitorTest, AChangeTooSoonIsNeitherSavedNorStill) {
    auto monitor = make();
    captureLevels(*monitor, {10, 60});  // the first screen and a change: saved
    captureLevels(*monitor, {110}, 2s); // 2 s after the save: too soon
    EXPECT_EQ(saves(), 2U);
    captureLevels(*monitor, {110, 110, 110, 110}, 1s); // 4 still: the too-soon change did not count
    EXPECT_DOUBLE_EQ(monitor->nextWait().get(), 2);
    captureLevels(*monitor, {110}, 1s);
    EXPECT_DOUBLE_EQ(monitor->nextWait().get(), 4);
    // A slow drift below 15 a capture is never saved.
    for (std::uint8_t level = 120; level < 250; level += 10)
        captureLevels(*monitor, {level});
    EXPECT_EQ(saves(), 2U);
}

TEST_F(MonitorTest, VideoModeSlowsPollingAndSaving) {
    auto monitor = make();
    captureLevels(*monitor, {0});
    std::uint8_t level = 0;
    for (int i = 0; i < 11; ++i) {
        level = static_cast<std::uint8_t>(level == 0 ? 30 : 0);
        captureLevels(*monitor, {level}, 1s); // moving, but too soon to save after the first
    }
    EXPECT_DOUBLE_EQ(monitor->nextWait().get(), 2); // 11 scores: undecided
    captureLevels(*monitor, {static_cast<std::uint8_t>(level == 0 ? 30 : 0)}, 1s);
    EXPECT_DOUBLE_EQ(monitor->nextWait().get(), 4); // video: pollVideo
    const auto saved = saves();
    captureLevels(*monitor, {90}, 10s); // 10 s is enough normally, not in video mode (20 s)
    EXPECT_EQ(saves(), saved);
    captureLevels(*monitor, {150}, 21s);
    EXPECT_EQ(saves(), saved + 1);
}

TEST_F(MonitorTest, RepeatedAndFixedTextsAreLeftOut) {
    ocr->texts[20] = lines({"Inbox", "Weekly planning meeting notes"});
    ocr->texts[60] = lines({"Inbox", "Weekly planning meeting notes!"}); // near the first: skipped
    ocr->texts[100] = lines({"Inbox", "Design review agenda"});
    ocr->texts[140] = lines({"Inbox", "Hiring pipeline status"});
    ocr->texts[180] = lines({"Inbox"}); // "Inbox" is in 3 recorded shots by now: nothing left
    auto monitor = make(quietLoop());
    started(*monitor); // a first screen without text
    for (std::uint8_t level : {20, 60, 100, 140, 180}) {
        captureLevels(*monitor, {level});
        monitor->waitForOCR().get();
    }
    monitor->stop().get();
    const auto log = logLines();
    ASSERT_EQ(log.size(), 5U);
    EXPECT_EQ(log[1]["text"], "Inbox Weekly planning meeting notes");
    EXPECT_EQ(log[2]["text"], "Inbox Design review agenda");
    EXPECT_EQ(log[3]["text"], "Inbox Hiring pipeline status");
    EXPECT_EQ(log[4]["text"], "");
    EXPECT_EQ(log[4]["results"], platform::Json::array());
    EXPECT_EQ(captureFiles().size(), 6U); // the skipped shot's file stays
}

TEST_F(MonitorTest, OCRPassWaitsForTheScreenshotFile) {
    slowJpeg = true;
    ocr->texts[100] = lines({"Release checklist"});
    auto monitor = make();
    captureLevels(*monitor, {0, 100});
    monitor->waitForOCR().get();
    monitor->stop().get();
    const auto log = logLines();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[1]["text"], "Release checklist");
}

TEST_F(MonitorTest, LinesAreWrittenFiveAtATimeAndAtStop) {
    auto monitor = make(quietLoop());
    started(*monitor); // its line is the first
    std::uint8_t level = 0;
    for (int i = 1; i <= 6; ++i) {
        level = static_cast<std::uint8_t>(i * 40);
        ocr->texts[level] = lines({"Distinct text number " + std::string(static_cast<std::size_t>(i), 'x') +
                                   "yz" + std::to_string(i * 1111)});
        captureLevels(*monitor, {level});
        monitor->waitForOCR().get();
    }
    EXPECT_EQ(monitor->ocrContextJsonl(0).get().empty(), false);
    EXPECT_EQ(logLines().size(), 5U); // the last two wait for the next batch
    monitor->stop().get();
    EXPECT_EQ(logLines().size(), 7U);
}

TEST_F(MonitorTest, TuningComesFromTheSettings) {
    ScreenCaptureMonitorSettings settings;
    settings.pollNormal = 1000; // the loop stays asleep while the test moves the clock
    settings.diffThreshold = 60;
    settings.noChangeBackoffThreshold = 2;
    settings.ocrWriteBatchSize = 2;
    settings.thumbW = 0; // makes no sense: the default is used
    auto monitor = make(settings);
    started(*monitor);             // the first screen (level 0)
    captureLevels(*monitor, {50}); // a change of 50 is still below 60
    EXPECT_DOUBLE_EQ(monitor->nextWait().get(), 1000);
    captureLevels(*monitor, {50}); // the second still capture doubles the wait
    EXPECT_DOUBLE_EQ(monitor->nextWait().get(), 2000);
    EXPECT_EQ(saves(), 1U);

    ocr->texts[120] = lines({"Budget spreadsheet totals"});
    ocr->texts[190] = lines({"Vendor contract renewal"});
    captureLevels(*monitor, {120});
    monitor->waitForOCR().get();
    captureLevels(*monitor, {190});
    monitor->waitForOCR().get();
    EXPECT_EQ(saves(), 3U);
    for (int i = 0; i < 200 && logLines().size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(logLines().size(), 2U); // a batch of two, before stop()
    monitor->stop().get();
}

// Timings that make no sense take the defaults: a poll of 0 or of a few microseconds would
// capture back to back for the whole recording, a save interval that is no number would save no
// change.
TEST_F(MonitorTest, TimingsOutOfRangeTakeTheDefaults) {
    for (const double bad : {0.0, -1.0, 1e-6, std::numeric_limits<double>::quiet_NaN()}) {
        ScreenCaptureMonitorSettings settings;
        settings.pollNormal = settings.pollVideo = bad;
        settings.saveMinNormal = settings.saveMinVideo = bad;
        auto monitor = make(settings);
        EXPECT_DOUBLE_EQ(monitor->nextWait().get(), 2) << bad;
        const std::size_t before = saves();
        captureLevels(*monitor, {10, 60}); // the first screen and a change 5 s later
        EXPECT_EQ(saves(), before + 2) << bad;
    }
}

// A batch that cannot be written is kept and written with the next one, not lost.
TEST_F(MonitorTest, LinesOfAFailedWriteAreWrittenLater) {
    fs::create_directory(dir / "ocr_context.jsonl"); // in the way of the first batch
    auto monitor = make(quietLoop());
    started(*monitor); // a first line without text
    for (int i = 1; i <= 5; ++i) {
        const auto level = static_cast<std::uint8_t>(i * 40);
        ocr->texts[level] = lines({"Agenda item " + std::string(static_cast<std::size_t>(i), 'q') + "z" +
                                   std::to_string(i * 7777)});
        captureLevels(*monitor, {level});
        monitor->waitForOCR().get();
    }
    monitor->waitForOCR().get();
    for (int i = 0; i < 200 && !log.contains("lines kept for the next write"); ++i)
        std::this_thread::sleep_for(10ms);
    fs::remove(dir / "ocr_context.jsonl");
    monitor->stop().get();
    const auto written = logLines();
    ASSERT_EQ(written.size(), 6U);
    EXPECT_EQ(written[1]["text"], "Agenda item qz7777");
    EXPECT_EQ(written[5]["text"], "Agenda item qqqqqz38885");
}

TEST_F(MonitorTest, ContextReaderReadsTheShotsSavedSoFar) {
    auto monitor = make();
    EXPECT_EQ(monitor->ocrContextJsonl(0).get(), ""); // no file yet
    ocr->texts[100] = lines({"Roadmap for next quarter"});
    captureLevels(*monitor, {0, 100}, 700s);
    monitor->waitForOCR().get();
    monitor->stop().get(); // writes the line, taken at 23:20
    EXPECT_NE(monitor->ocrContextJsonl(0).get().find("Roadmap"), std::string::npos);
    EXPECT_NE(monitor->ocrContextJsonl(1400).get().find("Roadmap"), std::string::npos);
    EXPECT_EQ(monitor->ocrContextJsonl(1401).get(), "");
}

// While recording, the live summary must see the latest screen text, not only whole batches.
TEST_F(MonitorTest, ContextReaderIncludesTheLinesWaitingForTheirBatch) {
    auto monitor = make(quietLoop());
    started(*monitor);
    ocr->texts[100] = lines({"Roadmap for next quarter"});
    ocr->texts[200] = lines({"Hiring plan spreadsheet"});
    captureLevels(*monitor, {100});
    monitor->waitForOCR().get();
    EXPECT_FALSE(fs::exists(dir / "ocr_context.jsonl"));
    const std::string one = monitor->ocrContextJsonl(0).get();
    EXPECT_NE(one.find("Roadmap"), std::string::npos) << one;

    fs::create_directory(dir / "ocr_context.jsonl"); // the batch of the first three lines fails
    ScreenCaptureMonitorSettings small = quietLoop();
    small.ocrWriteBatchSize = 1;
    auto failing = make(small);
    grabber->current = 0;
    started(*failing);
    captureLevels(*failing, {200});
    failing->waitForOCR().get();
    for (int i = 0; i < 200 && !log.contains("lines kept for the next write"); ++i)
        std::this_thread::sleep_for(10ms);
    const std::string held = failing->ocrContextJsonl(0).get();
    EXPECT_NE(held.find("Hiring plan"), std::string::npos) << held;
    fs::remove(dir / "ocr_context.jsonl");
    failing->stop().get();
    monitor->stop().get();
}

TEST_F(MonitorTest, ManualScreenshotWritesItsTextAndALine) {
    ocr->texts[77] = lines({"Contract draft", "Signature page"});
    grabber->current = 77;
    auto monitor = make();
    const auto saved = monitor->captureManualScreenshotOCR().get();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->filename(), "manual_2025-01-31T09-15-00Z_42.txt");
    EXPECT_EQ(platform::readFile(*saved), "Contract draft Signature page");
    const auto log = logLines(); // written before the shot returns, not at stop()
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["is_manual"], true);
    EXPECT_EQ(log[0]["filename"], "manual_2025-01-31T09-15-00Z_42.jpg");
    monitor->stop().get();
}

// Two manual shots in one second drawing the same number: the second takes the next free one
// rather than replace the first's picture and text.
TEST_F(MonitorTest, ManualScreenshotsInOneSecondKeepTheirOwnFiles) {
    ocr->texts[77] = lines({"Contract draft"});
    ocr->texts[150] = lines({"Budget sheet totals"});
    auto monitor = make();
    std::vector<fs::path> saved;
    for (const int level : {77, 150}) {
        grabber->current = level;
        saved.push_back(monitor->captureManualScreenshotOCR().get().value());
    }
    monitor.reset(); // its pictures are written
    EXPECT_EQ(saved[0].filename(), "manual_2025-01-31T09-15-00Z_42.txt");
    EXPECT_EQ(saved[1].filename(), "manual_2025-01-31T09-15-00Z_43.txt");
    EXPECT_EQ(platform::readFile(saved[0]), "Contract draft");
    EXPECT_EQ(platform::readFile(saved[1]), "Budget sheet totals");
    const auto log = logLines();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0]["filename"], "manual_2025-01-31T09-15-00Z_42.jpg");
    EXPECT_EQ(log[1]["filename"], "manual_2025-01-31T09-15-00Z_43.jpg");
    for (const auto& [name, level] : {std::pair{"manual_2025-01-31T09-15-00Z_42.jpg", 77},
                                      std::pair{"manual_2025-01-31T09-15-00Z_43.jpg", 150}}) {
        const auto picture = platform::decodeJpeg(platform::readFile(dir / "screencaptures" / name));
        EXPECT_NEAR(picture.pixels.at(0), level, 2) << name;
    }
}

// On a loaded machine whose recognition is slower than the screen changes, the live summary's read
// takes the shots saved before it and returns; those saved while it reads get a pass of their own.
// (The wait is far longer than the monitor needs; it ends early unless the read waits for them.)
TEST_F(MonitorTest, AContextReadWaitsForTheShotsSavedBeforeItNotForThoseSavedMeanwhile) {
    ocr->texts[100] = lines({"Roadmap for next quarter"});
    ocr->texts[200] = lines({"Hiring plan spreadsheet"});
    ocr->letThrough(0);
    auto monitor = make(quietLoop());
    testing::HeldPool pool; // the shot's own pass cannot begin before the read takes the shot
    captureLevels(*monitor, {100});
    auto read = monitor->ocrContextJsonl(0);
    while (languageReads == 0)
        std::this_thread::sleep_for(1ms);
    pool.release();
    ocr->awaitStarted(1);
    captureLevels(*monitor, {200}); // saved while the read's pass recognises the first
    ocr->letThrough(1);
    const std::future_status status = read.wait_for(30s);
    ocr->letThrough(2);
    EXPECT_EQ(status, std::future_status::ready) << "the read waited for a shot saved after it";
    EXPECT_NE(read.get().find("Roadmap"), std::string::npos);
    monitor->waitForOCR().get();
    monitor->stop().get();
    const auto written = logLines();
    ASSERT_EQ(written.size(), 2U);
    EXPECT_EQ(written[1]["text"], "Hiring plan spreadsheet");
}

// A loaded machine leaves the shared pool one free worker, which the OCR pass takes: the picture of
// a shot saved meanwhile is written all the same, or the pass would wait for it until other work
// (a long transcription) let a worker go. (The wait ends early unless the pass stalls.)
TEST_F(MonitorTest, AnOCRPassOnTheLastFreeWorkerStillGetsItsPicturesWritten) {
    ocr->texts[100] = lines({"Roadmap for next quarter"});
    ocr->texts[200] = lines({"Hiring plan spreadsheet"});
    ocr->letThrough(0);
    auto monitor = make(quietLoop());
    testing::HeldPool pool(platform::ThreadPool::shared().threadCount() - 1);
    captureLevels(*monitor, {100});
    ocr->awaitStarted(1);           // the pass runs on the last free worker
    captureLevels(*monitor, {200}); // its picture waits for a writer
    ocr->letThrough(2);
    auto read = monitor->waitForOCR();
    const std::future_status status = read.wait_for(30s);
    pool.release();
    EXPECT_EQ(status, std::future_status::ready) << "the pass waited for its picture";
    read.get();
    monitor->stop().get();
    EXPECT_EQ(logLines().size(), 2U);
}

// A manual screenshot and stop() return once their lines are written, but a write that stalls
// leaves the monitor answering meanwhile: the capture loop and the OCR pass must not wait on the
// disk. (The waits are far longer than the monitor needs; they end early unless it stalls.)
TEST_F(MonitorTest, AStalledLineWriteHoldsItsCallerButNotTheMonitor) {
    StalledLineWrites disk;
    writeOCRBatch = disk.write();
    ocr->texts[77] = lines({"Contract draft"});
    ocr->texts[150] = lines({"Budget sheet totals"});
    ocr->texts[220] = lines({"Hiring plan review"});
    auto monitor = make(quietLoop());
    started(*monitor); // a first screen without text
    captureLevels(*monitor, {150});
    monitor->waitForOCR().get(); // their lines wait for the batch

    grabber->current = 77;
    auto shot = monitor->captureManualScreenshotOCR();
    disk.awaitWrites(1);
    EXPECT_EQ(monitor->nextWait().wait_for(30s), std::future_status::ready) << "the monitor stalled";
    EXPECT_EQ(shot.wait_for(0s), std::future_status::timeout) << "returned before its line was written";
    disk.letThrough(1);
    ASSERT_TRUE(shot.get());
    EXPECT_EQ(logLines().size(), 3U);

    captureLevels(*monitor, {220});
    monitor->waitForOCR().get();
    auto stopped = monitor->stop();
    disk.awaitWrites(2);
    EXPECT_EQ(monitor->nextWait().wait_for(30s), std::future_status::ready) << "the monitor stalled";
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout) << "stopped before its lines were written";
    disk.letThrough(2);
    stopped.get();
    const auto written = logLines();
    ASSERT_EQ(written.size(), 4U);
    EXPECT_EQ(written[1]["text"], "Budget sheet totals");
    EXPECT_EQ(written[2]["is_manual"], true);
    EXPECT_EQ(written[3]["text"], "Hiring plan review");
}

TEST_F(MonitorTest, ManualScreenshotFallsBackToTheWholeText) {
    grabber->current = 5;
    auto monitor = make();
    ocr->fullText = "tiny";
    auto saved = monitor->captureManualScreenshotOCR().get();
    ASSERT_TRUE(saved);
    EXPECT_EQ(platform::readFile(*saved), "tiny");
    ocr->fullText = "";
    clock->advance(1s);
    saved = monitor->captureManualScreenshotOCR().get();
    ASSERT_TRUE(saved);
    EXPECT_EQ(platform::readFile(*saved),
              L10n::localized("L10n.ScreenCapture.ocrResultNone", "(OCR結果なし)"));
    monitor->stop().get();
    const auto log = logLines();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0]["results"][0]["score"], 1.0);
    EXPECT_EQ(log[1]["text"], "");
    EXPECT_EQ(log[1]["results"], platform::Json::array());
}

// A monitor built only for one manual screenshot is released without stop(): its line and its
// picture are written all the same.
TEST_F(MonitorTest, ReleasingAMonitorWritesItsPendingLinesAndPictures) {
    ocr->texts[33] = lines({"Whiteboard photo notes"});
    grabber->current = 33;
    slowJpeg = true;
    fs::path text;
    {
        auto monitor = make();
        text = monitor->captureManualScreenshotOCR().get().value();
    }
    EXPECT_TRUE(fs::is_regular_file(fs::path(text).replace_extension(".jpg")));
    ASSERT_EQ(logLines().size(), 1U);
    EXPECT_EQ(logLines()[0]["text"], "Whiteboard photo notes");
}

// A failed screenshot gives no result and no line: no picture, no picture written, or no text
// written (the picture stays).
TEST_F(MonitorTest, ManualScreenshotFailures) {
    enum class Failing { picture, text } failing = Failing::picture;
    writeJpeg = [&failing](const platform::RgbImage& image, const fs::path& path) {
        if (failing == Failing::picture)
            return false;
        // Something takes the text's name while the picture is written.
        fs::create_directories(fs::path(path).replace_extension(".txt") / "taken");
        return DefaultScreenCaptureMonitor::saveJPEG(image, path);
    };
    grabber->failing = true;
    auto monitor = make();
    EXPECT_FALSE(monitor->captureManualScreenshotOCR().get());
    grabber->failing = false;
    EXPECT_FALSE(monitor->captureManualScreenshotOCR().get());
    EXPECT_TRUE(captureFiles().empty());
    failing = Failing::text;
    EXPECT_FALSE(monitor->captureManualScreenshotOCR().get());
    const auto files = captureFiles();
    ASSERT_EQ(files.size(), 2U);
    EXPECT_TRUE(files[0].ends_with(".jpg"));
    monitor->stop().get();
    EXPECT_TRUE(logLines().empty());
}

// A link put in the place of "screencaptures" leads no shot out of the session: neither a new
// picture or text in the folder it names, nor one replacing a file of the same name there.
TEST_F(MonitorTest, ShotsAreNotWrittenThroughALinkInTheFolderPlace) {
    testing::TempDir outside;
    platform::writeFileAtomically(outside / "0001_2025-01-31T09-15-00Z.jpg", "someone's picture");
    platform::writeFileAtomically(outside / "manual_2025-01-31T09-15-00Z_42.txt", "someone's notes");
    const auto before = testing::folderContents(outside.path());
    fs::create_directory_symlink(outside.path(), dir / "screencaptures");
    ocr->texts[77] = lines({"Contract draft"});
    grabber->current = 77;
    auto monitor = make(quietLoop());
    started(*monitor);
    EXPECT_FALSE(monitor->captureManualScreenshotOCR().get());
    monitor->waitForOCR().get();
    monitor->stop().get();

    EXPECT_EQ(testing::folderContents(outside.path()), before);
    EXPECT_TRUE(platform::isSymbolicLink(dir / "screencaptures"));
    EXPECT_TRUE(logLines().empty());
}

// A desktop that gives no pixels (a Wayland session without a portal) is told once per monitor,
// with the grabber's reason; failures after a capture that worked are passing troubles.
TEST_F(MonitorTest, AScreenThatCannotBeCapturedIsToldOnce) {
    for (const bool workedFirst : {false, true}) {
        toldUnavailable = 0;
        grabber->failing = false;
        auto monitor = make(quietLoop());
        if (workedFirst)
            monitor->captureOnce().get();
        grabber->failing = true;
        grabber->failure = CaptureFailure::portalRefused;
        for (int i = 0; i < 6; ++i)
            monitor->captureOnce().get();
        EXPECT_EQ(toldUnavailable, workedFirst ? 0 : 1) << workedFirst;
        if (!workedFirst) {
            EXPECT_EQ(toldWhy, CaptureFailure::portalRefused);
        }
        monitor->stop().get();
    }
}

TEST_F(MonitorTest, RecognitionLanguagesComeFromTheSessionThenItsFile) {
    grabber->current = 9;
    SessionMetadata metadata;
    metadata.config.capture.ocrRecognitionLanguages = {"en-US"};
    platform::writeFileAtomically(SessionMetadataStore::fileIn(dir.path()),
                                  SessionMetadataStore::encode(metadata));
    auto monitor = make();
    activeConfig = SessionConfig{};
    activeConfig->capture.ocrRecognitionLanguages = {"ja-JP", "en-US"};
    monitor->captureManualScreenshotOCR().get();
    activeConfig->capture.ocrRecognitionLanguages.clear(); // an empty list: the file decides
    monitor->captureManualScreenshotOCR().get();
    platform::writeFileAtomically(SessionMetadataStore::fileIn(dir.path()), "{ not json");
    monitor->captureManualScreenshotOCR().get();
    ASSERT_EQ(ocr->calls.size(), 3U);
    EXPECT_EQ(ocr->calls[0].languages, (std::vector<std::string>{"ja-JP", "en-US"}));
    EXPECT_EQ(ocr->calls[1].languages, (std::vector<std::string>{"en-US"}));
    EXPECT_TRUE(ocr->calls[2].languages.empty());
}

TEST_F(MonitorTest, DisplayAndRegionReachTheNextCapture) {
    auto monitor = make();
    monitor->updateDisplayID(3).get();
    const ScreenRect region{.x = 10, .y = 20, .width = 300, .height = 200};
    monitor->updateCaptureRegion(region).get();
    monitor->captureOnce().get();
    monitor->updateCaptureRegion(std::nullopt).get();
    monitor->captureOnce().get();
    ASSERT_EQ(grabber->requests.size(), 2U);
    EXPECT_EQ(grabber->requests[0], (std::pair<std::uint32_t, std::optional<ScreenRect>>{3, region}));
    EXPECT_EQ(grabber->requests[1].second, std::nullopt);
}

// The screen the recording starts on is read at once; the next capture comes one wait later.
TEST_F(MonitorTest, LoopReadsTheFirstScreenAtStartAndStartTwiceRunsOneLoop) {
    ocr->texts[0] = lines({"Agenda for the kickoff"});
    auto monitor = make();
    monitor->start().get();
    monitor->start().get();
    EXPECT_TRUE(fs::is_directory(dir / "screencaptures"));
    const auto waitFor = [&](std::size_t count) {
        for (int i = 0; i < 500 && grabber->captures() < count; ++i)
            std::this_thread::sleep_for(10ms);
        return grabber->captures();
    };
    EXPECT_EQ(waitFor(1), 1U);
    for (int i = 0; i < 500 && saves() < 1; ++i)
        std::this_thread::sleep_for(10ms);
    monitor->waitForOCR().get();
    EXPECT_EQ(monitor->ocrContextJsonl(0).get().find("Agenda for the kickoff") != std::string::npos, true);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(grabber->captures(), 1U); // one loop, waiting for its next 2 s
    clock->advance(2s);
    EXPECT_EQ(waitFor(2), 2U);
    monitor->stop().get();
    clock->advance(10s);
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(grabber->captures(), 3U); // a capture under way at stop may still finish
}

// While one of the application's own windows is in front the screen is not taken at all: the
// application never reads itself. The next capture after it compares with the one before.
TEST_F(MonitorTest, NothingIsCapturedWhileTheApplicationsOwnWindowIsInFront) {
    auto monitor = make();
    captureLevels(*monitor, {10});
    ownWindowInFront = true;
    captureLevels(*monitor, {200, 200});
    EXPECT_EQ(grabber->captures(), 1U);
    ownWindowInFront = false;
    captureLevels(*monitor, {10});
    EXPECT_EQ(grabber->captures(), 2U);
    EXPECT_EQ(saves(), 1U); // the first screen only
}

} // namespace
} // namespace velnote
