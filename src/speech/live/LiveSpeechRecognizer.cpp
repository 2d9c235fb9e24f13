#include "speech/live/LiveSpeechRecognizer.h"

#include "engine/speech/Vocalith.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "session/settings/UserSettings.h"
#include "speech/live/StreamSpeechRecognizer.h"

namespace velnote {

LiveSpeechRecognizer::LiveSpeechRecognizer(std::shared_ptr<platform::SpeechRecognizer> pocketSphinx,
                                           std::shared_ptr<platform::SpeechRecognizer> stream,
                                           std::function<bool()> prefersSpeechModelForEnglish)
    : pocketSphinx_(std::move(pocketSphinx)), stream_(std::move(stream)),
      prefersSpeechModelForEnglish_(std::move(prefersSpeechModelForEnglish)) {}

std::shared_ptr<LiveSpeechRecognizer> LiveSpeechRecognizer::makeDefault() {
    auto stream = std::make_shared<StreamSpeechRecognizer>(StreamRecognizerOptions{
        .modelFolder = [] { return vocalith::Vocalith::localVariantFolder(UserSettings().whisperModel()); }});
    return std::make_shared<LiveSpeechRecognizer>(
        std::make_shared<platform::PocketSphinxRecognizer>(
            platform::PocketSphinxRecognizer::installedModels()),
        std::move(stream), [] { return UserSettings().realtimeEnglishUsesSpeechModel(); });
}

platform::SpeechRecognizer& LiveSpeechRecognizer::chosen(const std::string& localeIdentifier) {
    const bool streamFirst = prefersSpeechModelForEnglish_ && prefersSpeechModelForEnglish_();
    platform::SpeechRecognizer& first = streamFirst ? *stream_ : *pocketSphinx_;
    platform::SpeechRecognizer& second = streamFirst ? *pocketSphinx_ : *stream_;
    if (!first.bestAvailableAudioFormat(localeIdentifier) &&
        second.bestAvailableAudioFormat(localeIdentifier)) {
        return second;
    }
    return first;
}

std::optional<platform::AudioFormat>
LiveSpeechRecognizer::bestAvailableAudioFormat(const std::string& localeIdentifier) {
    return chosen(localeIdentifier).bestAvailableAudioFormat(localeIdentifier);
}

std::unique_ptr<platform::SpeechAnalysis>
LiveSpeechRecognizer::start(const std::string& localeIdentifier,
                            platform::SpeechAnalysisCallbacks callbacks) {
    return chosen(localeIdentifier).start(localeIdentifier, std::move(callbacks));
}

} // namespace velnote
