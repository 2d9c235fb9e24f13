#pragma once

#include "platform/speech/SpeechRecognizer.h"

#include <functional>
#include <memory>

namespace velnote {

// The live transcription's recogniser for each locale: pocketsphinx where it has a model (US
// English), the speech model's stream recogniser for every other language, and for English too
// while the user prefers the speech model. A recogniser without a model for the locale gives way
// to the other one.
class LiveSpeechRecognizer final : public platform::SpeechRecognizer {
  public:
    LiveSpeechRecognizer(std::shared_ptr<platform::SpeechRecognizer> pocketSphinx,
                         std::shared_ptr<platform::SpeechRecognizer> stream,
                         std::function<bool()> prefersSpeechModelForEnglish);

    // The application's: the installed pocketsphinx models, the session's speech model as the user
    // settings name it, and the preference from the user settings, read at every set-up.
    static std::shared_ptr<LiveSpeechRecognizer> makeDefault();

    std::optional<platform::AudioFormat>
    bestAvailableAudioFormat(const std::string& localeIdentifier) override;
    std::unique_ptr<platform::SpeechAnalysis> start(const std::string& localeIdentifier,
                                                    platform::SpeechAnalysisCallbacks callbacks) override;

  private:
    platform::SpeechRecognizer& chosen(const std::string& localeIdentifier);

    std::shared_ptr<platform::SpeechRecognizer> pocketSphinx_;
    std::shared_ptr<platform::SpeechRecognizer> stream_;
    std::function<bool()> prefersSpeechModelForEnglish_;
};

} // namespace velnote
