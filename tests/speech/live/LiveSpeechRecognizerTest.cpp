#include "speech/live/LiveSpeechRecognizer.h"

#include "speech/live/RealtimeTranscriptionActor.h"

#include <gtest/gtest.h>
#include <set>

namespace velnote {
namespace {

// A recogniser with models for some locales, which says which one started an analysis.
class LocaleRecognizer final : public platform::SpeechRecognizer {
  public:
    LocaleRecognizer(std::string name, std::set<std::string> locales, std::string& startedBy)
        : name_(std::move(name)), locales_(std::move(locales)), startedBy_(startedBy) {}

    std::optional<platform::AudioFormat> bestAvailableAudioFormat(const std::string& locale) override {
        return locales_.count(locale) ? std::optional(platform::AudioFormat{16000, 1}) : std::nullopt;
    }
    std::unique_ptr<platform::SpeechAnalysis> start(const std::string&,
                                                    platform::SpeechAnalysisCallbacks) override {
        startedBy_ = name_;
        return nullptr;
    }

  private:
    std::string name_;
    std::set<std::string> locales_;
    std::string& startedBy_;
};

struct Case {
    bool prefersSpeechModel;
    bool speechModelOnDisk;
    std::optional<std::string> inputLanguage; // none: the current locale, en-US
    std::string locale;                       // what the actor sets a channel up in
    bool hasModel;                            // the speech permission state
    std::string startedBy;
};

// Which recogniser a live session gets, and whether the preferences show the speech state as
// available: pocketsphinx has US English only; the stream recogniser every language, while the
// session's speech model is on disk.
TEST(LiveSpeechRecognizerTest, EachLocaleGoesToTheRecogniserWithAModelForIt) {
    const std::set<std::string> everyLanguage = {"en-US", "ja-JP", "fr-FR", "zh-TW"};
    const std::vector<Case> cases = {
        {false, true, "en", "en-US", true, "pocketsphinx"},
        {false, true, std::nullopt, "en-US", true, "pocketsphinx"},
        {false, true, "日本語", "ja-JP", true, "stream"},
        {false, true, "zh-hant", "zh-TW", true, "stream"},
        {true, true, "English", "en-US", true, "stream"},
        {true, false, "en", "en-US", true, "pocketsphinx"}, // no speech model: pocketsphinx all the same
        {false, false, "ja", "ja-JP", false, "pocketsphinx"},
        {true, false, "fr", "fr-FR", false, "stream"},
    };
    for (const Case& c : cases) {
        std::string startedBy;
        auto pocketSphinx =
            std::make_shared<LocaleRecognizer>("pocketsphinx", std::set<std::string>{"en-US"}, startedBy);
        auto stream = std::make_shared<LocaleRecognizer>(
            "stream", c.speechModelOnDisk ? everyLanguage : std::set<std::string>{}, startedBy);
        auto live = std::make_shared<LiveSpeechRecognizer>(pocketSphinx, stream,
                                                           [&] { return c.prefersSpeechModel; });
        RealtimeTranscriptionActor actor({.recognizer = live,
                                          .authorizer = std::make_shared<platform::SystemSpeechAuthorizer>(),
                                          .currentLocale = [] { return std::string("en-US"); },
                                          .speechModel = [] { return std::string("base"); }});
        const std::string label = c.inputLanguage.value_or("(none)") +
                                  (c.prefersSpeechModel ? " preferred" : "") +
                                  (c.speechModelOnDisk ? " on disk" : "");
        EXPECT_EQ(actor.hasModelFor(c.inputLanguage), c.hasModel) << label;
        live->start(c.locale, {});
        EXPECT_EQ(startedBy, c.startedBy) << label;
    }
}

} // namespace
} // namespace velnote
