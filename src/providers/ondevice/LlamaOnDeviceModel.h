#pragma once

#include "platform/concurrency/IdleRelease.h"
#include "platform/concurrency/TimerScheduler.h"
#include "providers/ondevice/OnDeviceLanguageModel.h"
#include "session/settings/UserSettings.h"
#include "summary/local/LocalModelFiles.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct llama_model;

namespace velnote::platform {
struct LlamaFunctions;
}

namespace velnote {

// The on-device model of this platform: a GGUF language model run with llama.cpp on the CPU, with
// a model handle of its own (loaded on first use and kept while the same file is the one to use).
// The file is the dedicated on-device model when it is there, else the one `fallbackModel` finds
// (for the application: the local summary model the user chose or downloaded). No file reads as
// noModelFile, a file that does not load (or needs more memory than the system can give, refused
// before loading: it is used while a meeting records) as unavailable for that reason, and a prompt longer
// than the model's trained context as exceededContextWindowSize. It knows no safety rules and no language
// limits: every locale is supported and no guardrail ever trips.
//
// Thread-safe: answers are generated one at a time, each in a fresh context (nothing carries over).
// A model unused for `kIdleUnloadDelay` after its last answer or availability check is let go (the
// recording's activity log asks it during a meeting; an idle application should not keep it).
class LlamaOnDeviceModel : public OnDeviceLanguageModel {
  public:
    static constexpr std::chrono::seconds kIdleUnloadDelay{300};

    struct Options {
        std::filesystem::path modelPath = defaultModelPath(); // the dedicated on-device model
        // Looked up at each use while the dedicated file is missing; empty: no other file.
        std::function<std::optional<std::filesystem::path>()> fallbackModel{};
        int maxResponseTokens = 1024;               // the longest answer, in tokens
        int threads = 4;                            // CPU threads of one generation
        platform::TimerScheduler* timers = nullptr; // the idle unload; nullptr: TimerScheduler::shared()
        // The memory the system can give before a load; empty: platform::availableMemory.
        std::function<std::optional<std::uint64_t>()> availableMemory{};
    };

    explicit LlamaOnDeviceModel(Options options);
    ~LlamaOnDeviceModel() override; // cancels the idle unload, frees the loaded model

    // "on-device.gguf" in the "Models" folder of the application's data folder. Throws
    // platform::NoHomeFolderError when there is none.
    static std::filesystem::path defaultModelPath();

    // The GGUF file of the local summary model chosen in `settings`, when it is on disk in
    // `store` (the custom path, else a downloaded file of the chosen model); never downloads.
    static std::optional<std::filesystem::path>
    chosenSummaryModel(const UserSettings& settings,
                       const LlamaSummarizationPipeline::LocalModelStore& store);

    OnDeviceModelAvailability availability() override;
    bool supportsLocale(const std::string& identifier) override;
    std::vector<std::string> supportedLanguages() override;
    // Greedy decoding of the model's chat template (ChatML when the file has none); always UTF-8
    // text (a character cut by the token limit is dropped, stray bytes become U+FFFD).
    std::string respond(const std::string& instructions, const std::string& prompt,
                        std::stop_token stop) override;

  private:
    struct ModelDeleter {
        void operator()(llama_model* model) const;
    };

    // The file to use now: the dedicated one, else the fallback's.
    std::optional<std::filesystem::path> modelFile() const;
    // Under mutex_: the model of modelFile(), loading it when needed; nullptr otherwise, with
    // `failure` empty when there is no file and set when it does not load.
    llama_model* loadedModel(std::string& failure);
    void unloadIfIdle();

    const Options options_;
    std::mutex mutex_;
    // Under mutex_:
    std::shared_ptr<const platform::LlamaFunctions> library_; // held while model_ is loaded
    std::unique_ptr<llama_model, ModelDeleter> model_;
    std::filesystem::path loadedPath_; // the file model_ came from
    platform::IdleRelease idleUnload_{kIdleUnloadDelay, [this] { unloadIfIdle(); }, options_.timers};
};

} // namespace velnote
