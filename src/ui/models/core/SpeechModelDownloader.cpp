#include "ui/models/core/SpeechModelDownloader.h"

#include "engine/speech/Constants.h"
#include "engine/speech/Vocalith.h"

namespace velnote {

HubSpeechModelDownloader::HubSpeechModelDownloader() : HubSpeechModelDownloader(Settings{}) {}

HubSpeechModelDownloader::HubSpeechModelDownloader(Settings settings) : settings_(std::move(settings)) {}

void HubSpeechModelDownloader::download(const std::string& variant,
                                        const basalith::ProgressCallback& progress,
                                        const std::stop_token& stop) {
    vocalith::Vocalith::download(
        variant, settings_.downloadBase, false, vocalith::Vocalith::kDefaultModelRepo, std::nullopt,
        settings_.endpoint.value_or(std::string(vocalith::Constants::defaultRemoteEndpoint)), progress, stop);
}

} // namespace velnote
