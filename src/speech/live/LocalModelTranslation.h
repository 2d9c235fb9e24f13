#pragma once

#include "platform/concurrency/TimerScheduler.h"
#include "platform/translation/ApertiumTranslation.h"
#include "platform/translation/TranslationSession.h"
#include "processing/modelslot/ModelExecutionScheduler.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velnote {

// A local GGUF model that can translate: its file and its model id (the id picks the prompt's variant).
struct LocalTranslationModel {
    std::filesystem::path file;
    std::string model;
};

// The model the on-device model service runs: its dedicated file when it is there, else the local
// summary model the user chose, when it is on disk. Never downloads; none without a file.
std::optional<LocalTranslationModel> onDeviceTranslationModel();

// How a local model generates: the answer to a ChatML prompt, at most `maxTokens` tokens
// (LlamaCppTextGenerator::generateAsync), and the slot it waits for.
struct LocalModelGeneration {
    std::function<std::string(const std::string& prompt, const std::filesystem::path& model,
                              std::int64_t maxTokens,
                              std::stop_token stop)>
        generate;                                 // null: LlamaCppTextGenerator::shared()
    ModelExecutionScheduler* scheduler = nullptr; // null: ModelExecutionScheduler::shared()
    platform::TimerScheduler* timers = nullptr;   // a line's time limit; null: TimerScheduler::shared()
};

// Translation of one line at a time on a local GGUF model: one generation a line, each under the
// model slot (priority localSummary), so it never runs beside a transcription or a summary. A line
// never keeps the slot from the live transcript: its generation stops as soon as a request of a
// higher priority waits for the slot and starts again once it is free (up to maxGiveWays times),
// and it ends after lineTimeLimit and at most 256 tokens. The prompt asks for the translation
// alone; whatever the model says around it is trimmed away.
class LocalModelTranslationSession final : public platform::TranslationSession {
  public:
    static constexpr std::chrono::seconds lineTimeLimit{30};
    static constexpr int maxGiveWays = 3;

    LocalModelTranslationSession(std::string sourceLanguage, std::string targetLanguage,
                                 LocalTranslationModel model, LocalModelGeneration generation = {});

    // Checks that the model file is there; loading waits for the first line, under the slot.
    void prepareTranslation() override;
    // Waits for the slot and generates until `stop`; a refused or stopped wait, a line that ran out
    // of time or gave way too often fails the line.
    std::string translate(const std::string& line, std::stop_token stop = {}) override;

    // The ChatML prompt for one line.
    static std::string prompt(std::string_view sourceLanguage, std::string_view targetLanguage,
                              std::string_view line, std::string_view model);
    // The translation in a model's answer for `line`: past a reasoning block and lead-in lines
    // ("Here is the translation:"), the first line, without a "Translation:" label, quotes the
    // line did not have or a time stamp it did not have. Empty when nothing is left.
    static std::string translationLine(std::string_view answer, std::string_view line,
                                       std::string_view targetLanguage);
    // The English name of a language code: "ja" gives "Japanese", "zh-TW" "Chinese (Taiwan)".
    static std::string languageName(std::string_view code);

  private:
    enum class Ending { answered, gaveWay, timedOut };
    // One generation under the slot; `answer` is set when it ends answered.
    Ending generateOnce(const std::string& request, const std::string& line, const std::stop_token& stop,
                        std::string& answer);

    std::string sourceLanguage_;
    std::string targetLanguage_;
    LocalTranslationModel model_;
    LocalModelGeneration generation_;
};

// The live translation's sessions: Apertium for the pairs it has installed, the local model for
// every other pair. Without a local model such a pair's session fails to prepare with
// AppleTranslationError::unsupportedLanguagePair, which says that a local model enables it.
class LiveTranslationSessionFactory final : public platform::TranslationSessionFactory {
  public:
    struct Backends {
        std::shared_ptr<platform::ApertiumTranslationSessionFactory> apertium; // null: the installed pairs
        // Looked up for each new session. Null: onDeviceTranslationModel().
        std::function<std::optional<LocalTranslationModel>()> localModel;
        LocalModelGeneration generation;
    };

    explicit LiveTranslationSessionFactory(Backends backends = {});

    std::unique_ptr<platform::TranslationSession> makeSession(const std::string& sourceLanguage,
                                                              const std::string& targetLanguage) override;

  private:
    Backends backends_;
};

} // namespace velnote
