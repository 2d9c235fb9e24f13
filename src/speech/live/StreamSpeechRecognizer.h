#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/speech/SpeechRecognizer.h"
#include "processing/modelslot/ModelExecutionScheduler.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velnote {

struct StreamRecognizerOptions {
    // The session's speech model folder when it is whole on disk; asked at every set-up.
    std::function<std::optional<std::filesystem::path>()> modelFolder;
    ModelExecutionScheduler* scheduler = nullptr; // null: ModelExecutionScheduler::shared()
    int threads = 1;                              // per prediction, so per channel
    platform::Clock* clock = nullptr;             // paces the passes; null: the system clock
    // The memory the system can give before the model is loaded; empty: platform::availableMemory.
    std::function<std::optional<std::uint64_t>()> availableMemory{};
};

// The live recogniser on the speech engine's stream transcriber: every analysis re-transcribes
// its channel's audio since the last cut at a pause whenever more than a second with voice has
// come, as the interim text; the audio up to each cut is transcribed once as final text. Every
// pass holds the on-device model slot at the live transcription's priority, after every recorded
// session's transcription. Analyses of one model folder share one loaded engine, kept while one
// runs. A model that needs more memory than the system can give is not loaded: the analysis fails
// with SpeechAnalysisFailure::memory, its description telling the user.
class StreamSpeechRecognizer final : public platform::SpeechRecognizer {
  public:
    static constexpr platform::AudioFormat kAnalyzerFormat{16000, 1};

    explicit StreamSpeechRecognizer(StreamRecognizerOptions options);

    // The analyzer format when the model is on disk and the engine knows the locale's language, or
    // the locale is platform::kDetectedLanguageLocale (every pass then detects the language).
    std::optional<platform::AudioFormat>
    bestAvailableAudioFormat(const std::string& localeIdentifier) override;
    std::unique_ptr<platform::SpeechAnalysis> start(const std::string& localeIdentifier,
                                                    platform::SpeechAnalysisCallbacks callbacks) override;

    // The engine's language code of a locale ("ja-JP" gives "ja"); absent when it has none.
    static std::optional<std::string> engineLanguage(const std::string& localeIdentifier);

  private:
    class Analysis;
    struct EngineCache;

    StreamRecognizerOptions options_;
    std::shared_ptr<EngineCache> engines_;
};

} // namespace velnote
