#pragma once

#include "context/ocr/VisionOCRService.h"
#include "context/screen/OCRContextLog.h"
#include "context/screen/ScreenCaptureMonitoring.h"
#include "context/screen/ScreenChange.h"
#include "context/screen/ScreenGrabber.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Task.h"
#include "platform/power/ThermalState.h"
#include "session/config/SessionConfig.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velnote {

// What a monitor works with besides its settings.
struct ScreenCaptureMonitorDependencies {
    std::shared_ptr<ScreenGrabber> grabber;
    std::shared_ptr<VisionOCRServiceProtocol> ocrService;
    std::shared_ptr<platform::Clock> clock; // null: the system clock
    // The machine's thermal state, read before every wait; empty: always nominal.
    std::function<platform::ThermalState()> thermalState;
    // The running recording's configuration as the application state holds it (on the main
    // thread); empty: none, so the session folder's "session.json" decides.
    std::function<std::optional<SessionConfig>()> activeSessionConfig;
    // A number from 0 to 9999 for a manual screenshot's name; empty: a random one.
    std::function<int()> randomSuffix;
    // Writes a screenshot's JPEG (on the pool); empty: DefaultScreenCaptureMonitor::saveJPEG.
    std::function<bool(const platform::RgbImage&, const std::filesystem::path&)> writeJPEG;
    // Appends a batch of lines to "ocr_context.jsonl" (on the write queue); empty:
    // OCRContextLog::writeBatch.
    OCRBatchWriter::BatchWrite writeOCRBatch;
    // Called once per monitor, on the capturing thread, when the screen cannot be captured (the
    // first captures all failed) with the grabber's reason: the recording gets no screen text.
    // Empty: only logged.
    std::function<void(CaptureFailure)> capturesUnavailable = {};
    // Whether one of the application's own windows is in front (any thread): the loop takes no
    // screenshot then, so the application never reads itself. Empty: never.
    std::function<bool()> ownWindowInFront = {};
};

// The screenshot and OCR monitor of one recording (see ScreenCaptureMonitoring).
//
// While started, a loop thread takes a screenshot at once, then waits (2 s normally, 4 s while the
// screen shows video, doubled up to 8 times while it stays still and again up to twice when the
// machine runs hot) and takes the next, unless one of the application's own windows is in front.
// The first screenshot is saved; each later one is compared with the previous capture: a 128 × 72
// grey thumbnail that differs by 15 or more, or a stroke map with 2 % of its cells changed (see
// ScreenChange), at least 3 s (20 s in video mode) after the last saved shot, saves the screenshot
// as "screencaptures/<nnnn>_<UTC time>.jpg". Each save starts an OCR pass over the saved shots not
// yet read. Each read shot becomes one line of "ocr_context.jsonl" unless its text repeats one of the
// last three (texts fixed on screen are left out first); lines are written five at a time, and
// all at stop() and when the monitor is released. The numbers are those of the settings' defaults;
// the settings tune them. Lines whose write fails are written with the next batch.
//
// Threads: the state belongs to one serial executor (the actor). The loop runs on a thread of its
// own, OCR passes on the shared pool, stop() and manual screenshots on a worker, the context
// reader on another; they reach the state only through the executor. Lines are written on the
// serial queue "velnote.ocrWrite". JPEGs are encoded on a serial queue of their own; an OCR pass
// waits for its shot's file before it reads it back.
class DefaultScreenCaptureMonitor final : public ScreenCaptureMonitoring {
  public:
    DefaultScreenCaptureMonitor(ScreenCaptureMonitorSettings settings,
                                ScreenCaptureMonitorDependencies dependencies);
    // Ends the loop, waits for the running OCR pass and writes the lines not yet written.
    ~DefaultScreenCaptureMonitor() override;

    std::future<void> start() override;
    std::future<void> stop() override;
    std::future<void> updateDisplayID(std::uint32_t displayID) override;
    std::future<void> updateCaptureRegion(std::optional<ScreenRect> region) override;
    std::future<std::string> ocrContextJsonl(double sinceElapsedSeconds) override;
    std::future<std::optional<std::filesystem::path>> captureManualScreenshotOCR() override;

    // One capture as the loop takes it, whether started or not; ready when the screenshot is
    // judged (its OCR pass may still run). For tests and diagnostics.
    std::future<void> captureOnce();
    // Seconds the loop would wait before its next capture now.
    std::future<double> nextWait();
    // Waits until no OCR pass started by a capture is running.
    std::future<void> waitForOCR();
    // Shots marked as read or taken by a pass.
    std::future<std::size_t> markedShots();

    // The JPEG at quality 0.75, written atomically; false on failure (logged).
    static bool saveJPEG(const platform::RgbImage& image, const std::filesystem::path& path);

  private:
    struct CaptureRecord {
        std::chrono::steady_clock::time_point timestamp;
        std::filesystem::path path;
        std::shared_future<bool> written; // the JPEG's write
    };

    void runLoop(const std::stop_token& stop);
    void captureAndProcess();
    void noteFailedCapture();
    double waitSeconds() const;
    void processCapture(platform::RgbImage image, std::vector<std::uint8_t> thumbnail,
                        std::vector<std::uint8_t> strokes);
    void saveShot(platform::RgbImage image, double score);
    void startOCRPass();
    std::shared_future<bool> writePicture(std::shared_ptr<const platform::RgbImage> image,
                                          const std::filesystem::path& path);
    void processPendingOCR(const std::stop_token& stop);
    void readShotsSavedSoFar();
    bool readPendingShots(const std::stop_token& stop);
    bool isUnread(const CaptureRecord& record) const;
    void markRead(const std::filesystem::path& path);
    std::vector<std::string> configuredOCRRecognitionLanguages();
    void appendOCRResult(const CaptureRecord& item, std::vector<OCRResult> results);
    bool isSimilarToRecentOCR(const std::string& text, std::size_t windowSize) const;
    void appendOCRRecordToJsonl(const OCRRecord& record, bool isManual);
    void flushOCREntries();
    std::future<void> writeOCREntries();
    void enforceCaptureRetentionLimits();
    void finishPass();
    static void cancelAndWait(std::vector<platform::Task<void>> passes);
    std::optional<std::filesystem::path> manualScreenshot();
    std::filesystem::path capturesFolder() const;
    platform::Clock& clock() const;
    std::function<bool(const platform::RgbImage&, const std::filesystem::path&)> jpegWriter() const;

    const ScreenCaptureMonitorSettings settings_;
    const ScreenCaptureMonitorDependencies deps_;
    const std::filesystem::path ocrContextFile_;
    // Any capturing thread:
    std::atomic<int> failedCaptures_ = 0; // in a row
    std::atomic<bool> toldUnavailable_ = false;

    // Only on executor_:
    std::uint32_t displayID_;
    std::optional<ScreenRect> captureRegion_;
    bool isRunning_ = false;
    std::jthread loopThread_;                     // the running loop
    std::vector<std::jthread> retiredLoops_;      // loops told to end, joined when the monitor goes
    std::vector<platform::Task<void>> ocrPasses_; // the OCR passes captures started, not known ended
    std::vector<std::uint8_t> lastThumbnail_;     // of the previous capture
    std::vector<std::uint8_t> lastStrokes_;       // its stroke map
    std::optional<platform::Clock::SteadyTime> lastSaveTime_; // of the last periodic shot
    VideoModeDetector video_;
    std::int64_t captureIndex_ = 0;                 // periodic shots saved; their running number
    std::int64_t noChangeCount_ = 0;                // still captures in a row, up to 50
    std::deque<CaptureRecord> capturedScreenshots_; // at most 120, oldest first
    std::deque<OCRRecord> ocrRecords_;              // at most 40, oldest first
    std::set<std::string> processedOCRPaths_;       // of those listed: read, skipped or given up
    std::set<std::string> inProgressOCRPaths_;      // of those listed: taken by a running pass
    bool isProcessingOCR_ = false;
    std::optional<platform::RgbImage> lastProcessedOCRThumbnail_; // 512 × 512, of the last shot read
    RecentOCRTexts recentTexts_;
    std::vector<std::string> pendingOCREntries_; // lines not yet written
    std::shared_ptr<OCRBatchWriter> ocrWriter_;  // only on writeQueue_ (and once it has drained)

    // Declared last, destroyed first, in the destructor's order (see there).
    std::unique_ptr<platform::SerialExecutor> pictureWrites_; // the JPEGs
    std::unique_ptr<platform::SerialExecutor> writeQueue_;    // "velnote.ocrWrite"
    std::unique_ptr<platform::SerialExecutor> executor_;
    std::unique_ptr<platform::SerialExecutor> reader_; // ocrContextJsonl
    std::unique_ptr<platform::SerialExecutor> worker_; // stop() and manual screenshots
};

} // namespace velnote
