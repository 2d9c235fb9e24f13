#include "context/screen/DefaultScreenCaptureMonitor.h"

#include "context/ocr/OCRService.h"
#include "platform/concurrency/StoppableSleep.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/fs/Files.h"
#include "platform/fs/OpenFolder.h"
#include "platform/image/Jpeg.h"
#include "platform/json/IsoDate.h"
#include "session/VelnoteLogger.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/l10n/L10n.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <random>

namespace velnote {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t kMaxCharsPerShot = 800;
constexpr int kOCRThumbnailSize = 512;
// A wait longer than a day comes only from absurd settings; it is cut there.
constexpr double kLongestWaitSeconds = 86400;
constexpr double kShortestPollSeconds = 0.5;

std::string timeForFileName(std::chrono::system_clock::time_point time) {
    std::string text = platform::formatIsoDate(time);
    std::replace(text.begin(), text.end(), ':', '-');
    return text;
}

std::optional<platform::RgbImage> loadImage(const fs::path& path) {
    const auto bytes = platform::readFileIfPresent(path);
    if (!bytes)
        return std::nullopt;
    try {
        return platform::decodeJpeg(*bytes);
    } catch (const platform::ImageError&) {
        return std::nullopt;
    }
}

int randomSuffix() {
    static std::mutex mutex;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    return std::uniform_int_distribution<int>(0, 9999)(engine);
}

// "manual_<time>_<number>" that names no picture or text yet, from `suffix` on: two shots in one
// second (or in the same second again, the clock set back) drawing the same number would have the
// second replace the first's files.
std::string freeManualName(const fs::path& folder, const std::string& time, int suffix) {
    constexpr int kSuffixes = 10000;
    for (int i = 0; i < kSuffixes; ++i) {
        const std::string base = "manual_" + time + "_" + std::to_string((suffix + i) % kSuffixes);
        if (!platform::entryExists(folder / (base + ".jpg")) &&
            !platform::entryExists(folder / (base + ".txt")))
            return base;
    }
    return "manual_" + time + "_" + std::to_string(suffix);
}

template <class T> T await(std::future<T> future) {
    return future.get();
}

// `value` when `valid` holds for it, else `fallback` (logged): tuning that makes no sense must not
// stop a recording, nor divide by zero or allocate without bound.
template <class T, class Valid> void keepValid(T& value, T fallback, const char* name, Valid valid) {
    if (valid(value))
        return;
    VelnoteLogger::app().error("ScreenCaptureMonitor: {} {} is out of range, using {}", name, value,
                               fallback);
    value = fallback;
}

ScreenCaptureMonitorSettings checked(ScreenCaptureMonitorSettings s) {
    const ScreenCaptureMonitorSettings d;
    const auto count = [](int limit) { return [limit](int v) { return v >= 1 && v <= limit; }; };
    const auto finite = [](double v) { return std::isfinite(v) && v >= 0; };
    // A shorter poll would capture back to back; a longer one is cut to a day where it is used.
    const auto poll = [](double v) { return v >= kShortestPollSeconds; };
    keepValid(s.pollNormal, d.pollNormal, "pollNormal", poll);
    keepValid(s.pollVideo, d.pollVideo, "pollVideo", poll);
    keepValid(s.saveMinNormal, d.saveMinNormal, "saveMinNormal", finite);
    keepValid(s.saveMinVideo, d.saveMinVideo, "saveMinVideo", finite);
    keepValid(s.diffThreshold, d.diffThreshold, "diffThreshold", finite);
    keepValid(s.edgeIgnoreRatio, d.edgeIgnoreRatio, "edgeIgnoreRatio",
              [](double v) { return v >= 0 && v < 0.5; });
    keepValid(s.videoMotionRatio, d.videoMotionRatio, "videoMotionRatio",
              [](double v) { return v >= 0 && v <= 1; });
    keepValid(s.videoAvgScoreThreshold, d.videoAvgScoreThreshold, "videoAvgScoreThreshold", finite);
    keepValid(s.videoWindowSize, d.videoWindowSize, "videoWindowSize", count(1000));
    keepValid(s.thumbW, d.thumbW, "thumbW", count(1024));
    keepValid(s.thumbH, d.thumbH, "thumbH", count(1024));
    keepValid(s.maxCapturedScreenshots, d.maxCapturedScreenshots, "maxCapturedScreenshots", count(100000));
    keepValid(s.maxOCRRecords, d.maxOCRRecords, "maxOCRRecords", count(100000));
    keepValid(s.fixedTextWindow, d.fixedTextWindow, "fixedTextWindow", count(1000));
    keepValid(s.fixedTextThreshold, d.fixedTextThreshold, "fixedTextThreshold", count(1000));
    keepValid(s.noChangeBackoffThreshold, d.noChangeBackoffThreshold, "noChangeBackoffThreshold",
              count(1000));
    keepValid(s.ocrWriteBatchSize, d.ocrWriteBatchSize, "ocrWriteBatchSize", count(1000));
    return s;
}

// A file of the captures folder, written relative to the session folder opened without following
// a link: a link in the place of either would have a shot land, and replace a file of its name,
// wherever it leads. Both folders are made again when they went away meanwhile.
void writeCaptureFile(const fs::path& file, std::string_view bytes) {
    const fs::path captures = file.parent_path();
    platform::createDirectories(captures.parent_path());
    platform::OpenFolder::require(captures.parent_path())
        .createFolder(captures.filename().string())
        .writeFileAtomically(file.filename().string(), bytes);
}

} // namespace

DefaultScreenCaptureMonitor::DefaultScreenCaptureMonitor(ScreenCaptureMonitorSettings settings,
                                                         ScreenCaptureMonitorDependencies dependencies)
    : settings_(checked(std::move(settings))), deps_(std::move(dependencies)),
      ocrContextFile_(settings_.sessionDir / OCRContextLog::kFileName), displayID_(settings_.displayID),
      video_(static_cast<std::size_t>(settings_.videoWindowSize), settings_.videoMotionRatio,
             settings_.videoAvgScoreThreshold),
      recentTexts_(static_cast<std::size_t>(settings_.fixedTextWindow),
                   static_cast<std::size_t>(settings_.fixedTextThreshold)),
      ocrWriter_(deps_.writeOCRBatch ? std::make_shared<OCRBatchWriter>(ocrContextFile_, deps_.writeOCRBatch)
                                     : std::make_shared<OCRBatchWriter>(ocrContextFile_)),
      pictureWrites_(std::make_unique<platform::SerialExecutor>()),
      writeQueue_(std::make_unique<platform::SerialExecutor>()),
      executor_(std::make_unique<platform::SerialExecutor>()),
      reader_(std::make_unique<platform::SerialExecutor>()),
      worker_(std::make_unique<platform::SerialExecutor>()) {}

DefaultScreenCaptureMonitor::~DefaultScreenCaptureMonitor() {
    // Callers may still wait on a stop, a manual screenshot or a read: let them finish first.
    worker_.reset();
    reader_.reset();
    // Then the loops (they reach the executor), then the last OCR pass a capture started.
    auto loops = await(executor_->submit([this] {
        isRunning_ = false;
        if (loopThread_.joinable())
            retiredLoops_.push_back(std::move(loopThread_));
        return std::move(retiredLoops_);
    }));
    for (std::jthread& loop : loops) {
        loop.request_stop();
        loop.join();
    }
    cancelAndWait(await(executor_->submit([this] { return std::exchange(ocrPasses_, {}); })));
    // Lines still pending are written rather than lost (a monitor made only for one manual
    // screenshot is released without stop()).
    await(await(executor_->submit([this] { return writeOCREntries(); })));
    // Screenshots still being encoded are finished while their folder and the process's loggers
    // are sure to be there.
    pictureWrites_.reset();
    executor_.reset();
    writeQueue_.reset();
    if (const std::size_t lost = ocrWriter_->heldLines(); lost > 0)
        VelnoteLogger::app().error("OCR context: {} lines could not be written to {} and are lost", lost,
                                   ocrContextFile_.string());
}

platform::Clock& DefaultScreenCaptureMonitor::clock() const {
    return deps_.clock ? *deps_.clock : platform::SystemClock::shared();
}

std::function<bool(const platform::RgbImage&, const fs::path&)>
DefaultScreenCaptureMonitor::jpegWriter() const {
    if (deps_.writeJPEG)
        return deps_.writeJPEG;
    return &DefaultScreenCaptureMonitor::saveJPEG;
}

fs::path DefaultScreenCaptureMonitor::capturesFolder() const {
    return settings_.sessionDir / "screencaptures";
}

// ---- Life cycle ----

std::future<void> DefaultScreenCaptureMonitor::start() {
    return executor_->submit([this] {
        if (isRunning_)
            return;
        isRunning_ = true;
        try {
            platform::createDirectories(capturesFolder());
        } catch (const std::exception& e) {
            VelnoteLogger::app().error("failed to create capture directory: {}", e.what());
        }
        if (loopThread_.joinable()) {
            loopThread_.request_stop();
            retiredLoops_.push_back(std::move(loopThread_));
        }
        loopThread_ = std::jthread([this](const std::stop_token& stop) { runLoop(stop); });
        VelnoteLogger::app().info("ScreenCaptureMonitor started displayID={}", displayID_);
    });
}

std::future<void> DefaultScreenCaptureMonitor::stop() {
    return worker_->submit([this] {
        auto passes = await(executor_->submit([this] {
            isRunning_ = false;
            if (loopThread_.joinable()) {
                loopThread_.request_stop(); // a capture under way still finishes
                retiredLoops_.push_back(std::move(loopThread_));
            }
            return std::exchange(ocrPasses_, {});
        }));
        cancelAndWait(std::move(passes));
        deps_.grabber->setAsideOpenRequests(); // a capture waiting on a permission dialog ends
        auto [written, captures] = await(executor_->submit([this] {
            return std::pair{writeOCREntries(), captureIndex_};
        }));
        await(std::move(written));
        VelnoteLogger::app().info("ScreenCaptureMonitor stopped captures={}", captures);
    });
}

std::future<void> DefaultScreenCaptureMonitor::updateDisplayID(std::uint32_t displayID) {
    return executor_->submit([this, displayID] {
        displayID_ = displayID;
        VelnoteLogger::app().info("ScreenCaptureMonitor displayID updated to {}", displayID);
    });
}

std::future<void> DefaultScreenCaptureMonitor::updateCaptureRegion(std::optional<ScreenRect> region) {
    return executor_->submit([this, region] {
        captureRegion_ = region;
        VelnoteLogger::app().info(
            "ScreenCaptureMonitor captureRegion updated: {}",
            region ? platform::format("({}, {}, {}, {})", region->x, region->y, region->width, region->height)
                   : std::string("nil"));
    });
}

// ---- Capture loop ----

double DefaultScreenCaptureMonitor::waitSeconds() const {
    const double base = video_.isVideoMode() ? settings_.pollVideo : settings_.pollNormal;
    const platform::ThermalState thermal =
        deps_.thermalState ? deps_.thermalState() : platform::ThermalState::nominal;
    const double wait = base *
                        ScreenChange::backoffFactor(noChangeCount_, settings_.noChangeBackoffThreshold) *
                        ScreenChange::thermalFactor(thermal);
    return std::isfinite(wait) ? std::clamp(wait, 0.0, kLongestWaitSeconds) : kLongestWaitSeconds;
}

std::future<double> DefaultScreenCaptureMonitor::nextWait() {
    return executor_->submit([this] { return waitSeconds(); });
}

// The first capture comes at once: the screen the recording starts on is read too.
void DefaultScreenCaptureMonitor::runLoop(const std::stop_token& stop) {
    if (await(executor_->submit([this] { return isRunning_; })))
        captureAndProcess();
    while (!stop.stop_requested()) {
        const auto wait = await(executor_->submit([this]() -> std::optional<double> {
            return isRunning_ ? std::optional(waitSeconds()) : std::nullopt;
        }));
        if (!wait)
            return;
        const auto deadline = clock().now() + std::chrono::duration_cast<platform::Clock::Duration>(
                                                  std::chrono::duration<double>(*wait));
        if (!platform::sleepUntil(clock(), deadline, stop))
            return;
        if (!await(executor_->submit([this] { return isRunning_; })))
            return;
        captureAndProcess();
    }
}

std::future<void> DefaultScreenCaptureMonitor::captureOnce() {
    return worker_->submit([this] { captureAndProcess(); });
}

void DefaultScreenCaptureMonitor::captureAndProcess() {
    if (deps_.ownWindowInFront && deps_.ownWindowInFront())
        return;
    const auto [displayID, region] = await(executor_->submit([this] {
        return std::pair{displayID_, captureRegion_};
    }));
    auto image = deps_.grabber->captureDisplayImage(displayID, region);
    if (!image) {
        noteFailedCapture();
        return;
    }
    failedCaptures_ = -1; // once one has worked, later failures are passing troubles
    auto thumbnail = ScreenChange::makeThumbnail(*image, settings_.thumbW, settings_.thumbH);
    auto strokes = ScreenChange::makeStrokeMap(*image);
    await(executor_->submit([this, image = std::move(*image), thumbnail = std::move(thumbnail),
                             strokes = std::move(strokes)]() mutable {
        processCapture(std::move(image), std::move(thumbnail), std::move(strokes));
    }));
}

// Three failures before any capture worked: the desktop does not let us capture the screen.
// A portal dialog waiting for the user is no failure: the capture waits on it.
void DefaultScreenCaptureMonitor::noteFailedCapture() {
    constexpr int kFailuresBeforeTelling = 3;
    if (deps_.grabber->lastFailure() == CaptureFailure::portalWaiting)
        return;
    if (failedCaptures_ < 0 || ++failedCaptures_ < kFailuresBeforeTelling || toldUnavailable_.exchange(true))
        return;
    VelnoteLogger::app().error("screen capture unavailable: the first {} captures failed",
                               kFailuresBeforeTelling);
    if (deps_.capturesUnavailable)
        deps_.capturesUnavailable(deps_.grabber->lastFailure());
}

void DefaultScreenCaptureMonitor::processCapture(platform::RgbImage image,
                                                 std::vector<std::uint8_t> thumbnail,
                                                 std::vector<std::uint8_t> strokes) {
    const bool first = lastThumbnail_.empty();
    const double score = first ? 0
                               : ScreenChange::diffScore(lastThumbnail_, thumbnail, settings_.thumbW,
                                                         settings_.thumbH, settings_.edgeIgnoreRatio);
    const double strokeChange = ScreenChange::strokeChange(lastStrokes_, strokes, settings_.edgeIgnoreRatio);
    // The reference is the last capture, saved or not.
    lastThumbnail_ = std::move(thumbnail);
    lastStrokes_ = std::move(strokes);
    if (first) {
        lastSaveTime_ = clock().now();
        saveShot(std::move(image), score);
        return;
    }
    if (const auto changed = video_.update(score)) {
        VelnoteLogger::app().info("screenshot mode changed video={} avg={}", changed->first, changed->second);
    }
    const double minimum = video_.isVideoMode() ? settings_.saveMinVideo : settings_.saveMinNormal;
    const auto now = clock().now();
    const bool intervalPassed =
        !lastSaveTime_ || std::chrono::duration<double>(now - *lastSaveTime_).count() >= minimum;
    const bool changed =
        score >= settings_.diffThreshold || strokeChange >= ScreenChange::kStrokeChangeThreshold;
    if (changed && intervalPassed) {
        noChangeCount_ = 0;
        lastSaveTime_ = now;
        saveShot(std::move(image), score);
    } else if (!changed) {
        // Capped past the longest back-off (50 for the default threshold of 5).
        noChangeCount_ = std::min<std::int64_t>(noChangeCount_ + 1, 10 * settings_.noChangeBackoffThreshold);
    }
}

void DefaultScreenCaptureMonitor::saveShot(platform::RgbImage image, double score) {
    ++captureIndex_;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%04lld_", static_cast<long long>(captureIndex_));
    const fs::path path = capturesFolder() / (prefix + timeForFileName(clock().wallNow()) + ".jpg");
    capturedScreenshots_.push_back(
        CaptureRecord{clock().now(), path,
                      writePicture(std::make_shared<const platform::RgbImage>(std::move(image)), path)});
    enforceCaptureRetentionLimits();
    if (!isProcessingOCR_)
        startOCRPass();
    VelnoteLogger::app().info("screenshot saved index={} score={} video={}", captureIndex_, score,
                              video_.isVideoMode());
}

void DefaultScreenCaptureMonitor::startOCRPass() {
    // A pass started earlier may not have begun yet, so it is kept beside the new one: every pass
    // must be waited for before the monitor goes.
    std::erase_if(ocrPasses_,
                  [](const platform::Task<void>& pass) { return pass.waitFor(std::chrono::seconds(0)); });
    ocrPasses_.push_back(
        platform::startTask(platform::ThreadPool::shared().executor(platform::Priority::utility),
                            [this](const std::stop_token& stop) { processPendingOCR(stop); }));
}

// On a queue of its own, not the shared pool: an OCR pass on the pool waits for its shot's file,
// and with the other workers busy (a transcription) the write would wait for the pass.
std::shared_future<bool>
DefaultScreenCaptureMonitor::writePicture(std::shared_ptr<const platform::RgbImage> image,
                                          const fs::path& path) {
    return pictureWrites_->submit([image, path, write = jpegWriter()] { return write(*image, path); })
        .share();
}

bool DefaultScreenCaptureMonitor::saveJPEG(const platform::RgbImage& image, const fs::path& path) {
    try {
        writeCaptureFile(path, platform::encodeJpeg(image, 75));
        return true;
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("failed to write screenshot {}: {}", path.filename().string(), e.what());
        return false;
    }
}

void DefaultScreenCaptureMonitor::enforceCaptureRetentionLimits() {
    while (capturedScreenshots_.size() > static_cast<std::size_t>(settings_.maxCapturedScreenshots)) {
        // Only listed shots are asked whether they were read: a shot's marks go with it.
        const std::string key = capturedScreenshots_.front().path.string();
        processedOCRPaths_.erase(key);
        inProgressOCRPaths_.erase(key);
        capturedScreenshots_.pop_front();
    }
    while (ocrRecords_.size() > static_cast<std::size_t>(settings_.maxOCRRecords))
        ocrRecords_.pop_front();
}

// ---- OCR pass ----

std::future<void> DefaultScreenCaptureMonitor::waitForOCR() {
    return worker_->submit([this] {
        for (;;) {
            auto passes = await(executor_->submit([this] { return std::exchange(ocrPasses_, {}); }));
            if (passes.empty())
                return;
            for (const platform::Task<void>& pass : passes)
                pass.wait();
        }
    });
}

std::future<std::size_t> DefaultScreenCaptureMonitor::markedShots() {
    return executor_->submit([this] { return processedOCRPaths_.size() + inProgressOCRPaths_.size(); });
}

void DefaultScreenCaptureMonitor::cancelAndWait(std::vector<platform::Task<void>> passes) {
    for (platform::Task<void>& pass : passes)
        pass.cancel();
    for (const platform::Task<void>& pass : passes)
        pass.wait();
}

void DefaultScreenCaptureMonitor::finishPass() {
    isProcessingOCR_ = false;
    if (!isRunning_)
        flushOCREntries();
}

// Runs on the pool; `stop` is read between shots, never during one recognition. Shots saved while
// the pass reads are read by the same pass: no other starts meanwhile.
void DefaultScreenCaptureMonitor::processPendingOCR(const std::stop_token& stop) {
    if (!await(executor_->submit([this] { return !std::exchange(isProcessingOCR_, true); })))
        return;
    while (readPendingShots(stop)) {
    }
}

// The context reader's pass, on the reader: the shots saved before it, not those saved while it
// reads. Where recognition is slower than the screen changes a pass never ends, and the live
// summary would wait for its screen text until the recording stops; the shots saved meanwhile get
// a pass on the pool.
void DefaultScreenCaptureMonitor::readShotsSavedSoFar() {
    if (!await(executor_->submit([this] { return !std::exchange(isProcessingOCR_, true); })))
        return;
    if (!readPendingShots({}))
        return;
    await(executor_->submit([this] {
        finishPass();
        if (std::any_of(capturedScreenshots_.begin(), capturedScreenshots_.end(),
                        [this](const CaptureRecord& record) { return isUnread(record); }))
            startOCRPass();
    }));
}

bool DefaultScreenCaptureMonitor::isUnread(const CaptureRecord& record) const {
    const std::string key = record.path.string();
    return !processedOCRPaths_.count(key) && !inProgressOCRPaths_.count(key);
}

// A shot that left the list while it was read is not marked: nothing asks about it again.
void DefaultScreenCaptureMonitor::markRead(const fs::path& path) {
    inProgressOCRPaths_.erase(path.string());
    if (std::any_of(capturedScreenshots_.begin(), capturedScreenshots_.end(),
                    [&](const CaptureRecord& record) { return record.path == path; }))
        processedOCRPaths_.insert(path.string());
}

// One round of a pass: the shots saved and not yet read; false once there are none (the pass has
// ended) or the pass was stopped.
bool DefaultScreenCaptureMonitor::readPendingShots(const std::stop_token& stop) {
    auto pending = await(executor_->submit([this]() -> std::vector<CaptureRecord> {
        std::vector<CaptureRecord> records;
        std::copy_if(capturedScreenshots_.begin(), capturedScreenshots_.end(), std::back_inserter(records),
                     [this](const CaptureRecord& record) { return isUnread(record); });
        if (records.empty()) {
            finishPass();
            return {};
        }
        for (const CaptureRecord& record : records)
            inProgressOCRPaths_.insert(record.path.string());
        return records;
    }));
    if (pending.empty())
        return false;
    const std::vector<std::string> languages = configuredOCRRecognitionLanguages();
    for (const CaptureRecord& record : pending) {
        if (stop.stop_requested()) {
            // The shots not read stay taken for good: a stopped monitor reads no more.
            await(executor_->submit([this] { finishPass(); }));
            return false;
        }
        if (record.written.valid())
            record.written.wait();
        const std::optional<platform::RgbImage> image = loadImage(record.path);
        if (!image) {
            await(executor_->submit([this, &record] { markRead(record.path); }));
            continue;
        }
        std::optional<platform::RgbImage> thumbnail;
        try {
            thumbnail = platform::scaledByAreaAverage(*image, kOCRThumbnailSize, kOCRThumbnailSize);
        } catch (const platform::ImageError&) {
        }
        const auto previous = await(executor_->submit([this] { return lastProcessedOCRThumbnail_; }));
        std::vector<OCRResult> results;
        try {
            results = deps_.ocrService->extractImportantTextWithVision(
                *image, thumbnail ? &*thumbnail : nullptr, previous ? &*previous : nullptr, kMaxCharsPerShot,
                languages);
        } catch (const std::exception& e) {
            // Recorded as a shot without text: the pass must end, or no later shot would be read.
            VelnoteLogger::app().error("text recognition failed for {}: {}", record.path.filename().string(),
                                       e.what());
        }
        await(executor_->submit([this, &record, &thumbnail, results = std::move(results)]() mutable {
            lastProcessedOCRThumbnail_ = std::move(thumbnail);
            appendOCRResult(record, recentTexts_.filterFixedText(results));
        }));
    }
    return true;
}

std::vector<std::string> DefaultScreenCaptureMonitor::configuredOCRRecognitionLanguages() {
    if (deps_.activeSessionConfig) {
        const std::optional<SessionConfig> active = deps_.activeSessionConfig();
        if (active && !active->capture.ocrRecognitionLanguages.empty())
            return active->capture.ocrRecognitionLanguages;
    }
    const fs::path metadata = SessionMetadataStore::fileIn(settings_.sessionDir);
    std::error_code ignored;
    if (!fs::exists(metadata, ignored))
        return {};
    try {
        return SessionMetadataStore::read(settings_.sessionDir).config.capture.ocrRecognitionLanguages;
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("OCR languages: failed to read session.json: {}", e.what());
        return {};
    }
}

void DefaultScreenCaptureMonitor::appendOCRResult(const CaptureRecord& item, std::vector<OCRResult> results) {
    OCRRecord record{item.timestamp, item.path, std::move(results)};
    const std::string text = record.text();
    if (!text.empty() && isSimilarToRecentOCR(text, 3)) {
        VelnoteLogger::app().info(
            "{} file={}",
            L10n::localized("L10n.ScreenCapture.ocrSkippedSimilar", "OCR: 直近レコードと類似のためスキップ"),
            item.path.filename().string());
        markRead(item.path);
    } else {
        std::vector<std::string> texts;
        for (const OCRResult& r : record.results)
            texts.push_back(r.text);
        markRead(item.path);
        appendOCRRecordToJsonl(record, false);
        ocrRecords_.push_back(std::move(record));
        recentTexts_.update(texts);
    }
    enforceCaptureRetentionLimits();
}

bool DefaultScreenCaptureMonitor::isSimilarToRecentOCR(const std::string& text,
                                                       std::size_t windowSize) const {
    const std::size_t first = ocrRecords_.size() > windowSize ? ocrRecords_.size() - windowSize : 0;
    for (std::size_t i = first; i < ocrRecords_.size(); ++i) {
        if (OCRService::characterBigramJaccard(ocrRecords_[i].text(), text) > 0.85)
            return true;
    }
    return false;
}

void DefaultScreenCaptureMonitor::appendOCRRecordToJsonl(const OCRRecord& record, bool isManual) {
    try {
        pendingOCREntries_.push_back(OCRContextLog::line(record, settings_.sessionStartedAt, isManual));
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("OCR context: failed to serialize JSON for {}: {}",
                                   record.path.filename().string(), e.what());
        return;
    }
    if (pendingOCREntries_.size() >= static_cast<std::size_t>(settings_.ocrWriteBatchSize))
        flushOCREntries();
}

void DefaultScreenCaptureMonitor::flushOCREntries() {
    if (!pendingOCREntries_.empty())
        writeOCREntries(); // not waited for
}

// Ready once every line recorded so far is in the file (or held after a failed write), after every
// batch queued before; it also retries the lines of a batch that failed. Waited for off the
// executor, which must not stall while the disk does.
std::future<void> DefaultScreenCaptureMonitor::writeOCREntries() {
    return writeQueue_->submit([entries = std::exchange(pendingOCREntries_, {}),
                                writer = ocrWriter_]() mutable { writer->write(std::move(entries)); });
}

// ---- Reading and manual screenshots ----

std::future<std::string> DefaultScreenCaptureMonitor::ocrContextJsonl(double sinceElapsedSeconds) {
    return reader_->submit([this, sinceElapsedSeconds] {
        readShotsSavedSoFar();
        // The lines still waiting for their batch are the most recent screen text: they are read
        // with the file, after the batches queued before them.
        auto read = await(executor_->submit([this, sinceElapsedSeconds] {
            return writeQueue_->submit(
                [writer = ocrWriter_, pending = pendingOCREntries_, sinceElapsedSeconds] {
                    return writer->readSince(sinceElapsedSeconds, pending);
                });
        }));
        const std::optional<std::string> contents = await(std::move(read));
        return contents ? OCRContextLog::linesSince(*contents, sinceElapsedSeconds) : std::string();
    });
}

std::future<std::optional<fs::path>> DefaultScreenCaptureMonitor::captureManualScreenshotOCR() {
    return worker_->submit([this] { return manualScreenshot(); });
}

std::optional<fs::path> DefaultScreenCaptureMonitor::manualScreenshot() {
    const auto [displayID, region] = await(executor_->submit([this] {
        return std::pair{displayID_, captureRegion_};
    }));
    std::optional<platform::RgbImage> image = deps_.grabber->captureDisplayImage(displayID, region);
    if (!image) {
        VelnoteLogger::app().error("manual screenshot capture failed");
        return std::nullopt;
    }
    try {
        platform::createDirectories(capturesFolder());
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("failed to create manual capture directory: {}", e.what());
    }
    const auto now = clock().now();
    const int suffix = deps_.randomSuffix ? deps_.randomSuffix() : randomSuffix();
    const std::string base = freeManualName(capturesFolder(), timeForFileName(clock().wallNow()), suffix);
    const fs::path jpegPath = capturesFolder() / (base + ".jpg");
    const fs::path textPath = capturesFolder() / (base + ".txt");
    // The JPEG's write and the recognition share the one screenshot.
    const auto shot = std::make_shared<const platform::RgbImage>(std::move(*image));
    std::shared_future<bool> written = writePicture(shot, jpegPath);

    const std::vector<std::string> languages = configuredOCRRecognitionLanguages();
    std::vector<OCRResult> results = deps_.ocrService->extractImportantTextWithVision(
        *shot, nullptr, nullptr, kMaxCharsPerShot, languages);
    const std::string none = L10n::localized("L10n.ScreenCapture.ocrResultNone", "(OCR結果なし)");
    std::string text;
    if (!results.empty()) {
        text = OCRRecord{now, jpegPath, results}.text();
        if (text.empty())
            text = none;
    } else {
        const std::string full = deps_.ocrService->recognizeTextOnEntireImage(*shot, languages);
        if (full.empty()) {
            text = none;
        } else {
            text = full;
            results.push_back(OCRResult{.text = full,
                                        .boundingBox = PixelRect{0, 0, static_cast<double>(shot->width),
                                                                 static_cast<double>(shot->height)},
                                        .score = 1.0});
        }
    }
    // A shot whose picture is not on disk was not taken: like an automatic one, it gets no text.
    if (!written.get()) {
        VelnoteLogger::app().error("manual screenshot not saved: {}", jpegPath.filename().string());
        return std::nullopt;
    }
    try {
        writeCaptureFile(textPath, text);
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("failed to write manual OCR text: {}", e.what());
        return std::nullopt;
    }
    std::future<void> lineWritten =
        await(executor_->submit([&, record = OCRRecord{now, jpegPath, std::move(results)}] {
            capturedScreenshots_.push_back(CaptureRecord{now, jpegPath, written});
            appendOCRRecordToJsonl(record, true);
            ocrRecords_.push_back(record);
            processedOCRPaths_.insert(jpegPath.string());
            return writeOCREntries();
        }));
    await(std::move(lineWritten)); // the caller opens the text and may look for its line
    VelnoteLogger::app().info("manual screenshot OCR saved: {}", textPath.string());
    return textPath;
}

} // namespace velnote
