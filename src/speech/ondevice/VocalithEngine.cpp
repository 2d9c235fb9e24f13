#include "speech/ondevice/VocalithEngine.h"

#include "engine/speech/Vocalith.h"

namespace velnote {
namespace {

class VocalithSpeechEngine final : public SpeechEngine {
  public:
    explicit VocalithSpeechEngine(std::shared_ptr<vocalith::Vocalith> engine) : engine_(std::move(engine)) {}

    std::vector<vocalith::TranscriptionResultPtr> transcribe(const std::vector<float>& audioArray,
                                                             const vocalith::DecodingOptions& options,
                                                             std::stop_token stop) override {
        return engine_->transcribe(audioArray, options, {}, {}, stop);
    }

  private:
    std::shared_ptr<vocalith::Vocalith> engine_;
};

} // namespace

SpeechModelFetcher vocalithModelFetcher() {
    return [](const vocalith::VocalithConfig& config, const basalith::ProgressCallback& progress,
              std::stop_token stop) {
        if (config.modelFolder || !config.download || !config.model)
            return;
        vocalith::Vocalith::download(
            *config.model, config.downloadBase, config.useBackgroundDownloadSession,
            config.modelRepo.value_or(vocalith::Vocalith::kDefaultModelRepo), config.modelToken,
            config.modelEndpoint.value_or(std::string(vocalith::Constants::defaultRemoteEndpoint)), progress,
            stop);
    };
}

SpeechEngineFactory vocalithEngineFactory() {
    // The engine's construction has no way to stop; the service's time limit covers a hung one.
    return [](const vocalith::VocalithConfig& config, std::stop_token) -> std::shared_ptr<SpeechEngine> {
        return std::make_shared<VocalithSpeechEngine>(vocalith::Vocalith::create(config));
    };
}

} // namespace velnote
