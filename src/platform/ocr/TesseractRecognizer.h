#pragma once

#include "platform/concurrency/IdleRelease.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/ocr/TextRecognizer.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velnote::platform {

// Text recognition with Tesseract's line recogniser over the installed language data. Engines are
// expensive to load (hundreds of milliseconds for Japanese), so idle ones are kept for the next
// call with the same languages and words: up to kMaxIdleEngines of them, whatever their languages,
// since the screenshot monitor and the activity tracking ask with different ones in turn. Idle
// engines are ended `kIdleReleaseDelay` after the last call (tens of megabytes each: English and
// Japanese together hold about 50 MB), so the memory goes back once a recording is over. Calls
// run concurrently on separate engines.
class TesseractRecognizer final : public TextRecognizer {
  public:
    static constexpr std::chrono::seconds kIdleReleaseDelay{300};

    // `timers` runs the idle release; nullptr: TimerScheduler::shared().
    explicit TesseractRecognizer(std::filesystem::path tessdata = tessdataDirectory(),
                                 TimerScheduler* timers = nullptr);
    ~TesseractRecognizer() override;

    // One per process, over tessdataDirectory().
    static TesseractRecognizer& shared();

    std::vector<TextObservation> recognize(const GrayImage& image, const TextRecognitionRequest& request,
                                           const std::stop_token& stop, std::string& error) override;

    // $TESSDATA_PREFIX when set and not empty (the folder holding the data files, as Tesseract 5
    // reads it), else /usr/share/tesseract-ocr/5/tessdata.
    static std::filesystem::path tessdataDirectory();
    // The languages whose "<name>.traineddata" lies directly in `tessdata`, in the recogniser's
    // fixed order (English first, Japanese after the Chinese and Korean data). Data of unknown
    // languages, the script-detection data "osd" and vertical-text variants are left out; a
    // missing folder gives an empty list.
    static std::vector<std::string> installedLanguages(const std::filesystem::path& tessdata);
    // The data name of a language identifier ("ja-JP" → "jpn"); empty for an unknown one.
    static std::string dataName(const std::string& identifier);

    static constexpr std::size_t kMaxIdleEngines = 4;
    // Engines loaded so far, for telling a reused engine from a new one.
    std::size_t enginesLoaded() const;
    std::size_t idleEngines() const;

  private:
    struct Engine;
    std::unique_ptr<Engine> takeEngine(const std::string& key, const std::string& languages,
                                       const std::vector<std::string>& words, std::string& error);
    void returnEngine(std::unique_ptr<Engine> engine);
    void releaseIdleEngines();

    std::filesystem::path tessdata_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Engine>> idle_; // under mutex_; the most recently used last
    std::size_t enginesLoaded_ = 0;             // under mutex_
    IdleRelease idleRelease_;                   // last: goes before the engines it ends
};

} // namespace velnote::platform
