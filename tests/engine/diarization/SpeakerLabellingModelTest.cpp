// Speaker labelling on the real speaker networks (scripts/fetch-models) over recorded speech:
// conversations put together from three recorded voices, and one voice alone.

#include "engine/diarization/pipeline/SpeakerNetworksOnDisk.h"
#include "engine/diarization/pipeline/SpectralDiarizer.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "engine/speech/support/SpeechCorpus.h"
#include "platform/fs/Files.h"
#include "platform/ml/convert/SpeakerNetworkConverter.h"
#include "support/TempDir.h"
#include "support/ToneVoices.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <set>

namespace diarith {
namespace {

namespace fs = std::filesystem;
namespace ml = velnote::platform::ml;
using testing::VoiceTurn;
using vocalith::testing::dependencyCache;

constexpr double kRate = 16000.0;

struct Clip {
    std::vector<float> samples;
    double speechStart = 0; // seconds of the clip before and after its speech
    double speechEnd = 0;
};

// The clip with where its speech begins and ends (first and last sample above 5 % of its peak).
Clip clip(const fs::path& file) {
    Clip c{vocalith::AudioProcessor::loadAudioAsFloatArray(file.string())};
    float peak = 0.0f;
    for (float v : c.samples)
        peak = std::max(peak, std::fabs(v));
    const auto loud = [peak](float v) { return std::fabs(v) > 0.05f * peak; };
    const auto first = std::find_if(c.samples.begin(), c.samples.end(), loud) - c.samples.begin();
    const auto last = c.samples.rend() - std::find_if(c.samples.rbegin(), c.samples.rend(), loud);
    c.speechStart = static_cast<double>(first) / kRate;
    c.speechEnd = static_cast<double>(last) / kRate;
    return c;
}

std::vector<Clip> voice(const std::string& folder, std::size_t most = 100) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dependencyCache() / "speech" / folder)) {
        if (entry.path().extension() == ".wav")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Clip> clips;
    for (std::size_t i = 0; i < files.size() && clips.size() < most; ++i) {
        auto c = clip(files[i]);
        if (c.speechEnd - c.speechStart > 0.5) // leaves out tones and clicks
            clips.push_back(std::move(c));
    }
    return clips;
}

struct Conversation {
    std::vector<float> audio;
    std::vector<VoiceTurn> reference;
    double seconds() const { return static_cast<double>(audio.size()) / kRate; }
};

// The voices' clips, one per turn in the order given (each voice's clips in turn, again from its
// first when used up), 0.4 s apart, voice v scaled to the peak level levels[v].
Conversation conversation(const std::vector<std::vector<Clip>>& voices, const std::vector<int>& order,
                          const std::vector<float>& levels) {
    Conversation c;
    std::vector<std::size_t> next(voices.size(), 0);
    for (const int v : order) {
        const auto& clips = voices[static_cast<std::size_t>(v)];
        const Clip& turn = clips[next[static_cast<std::size_t>(v)]++ % clips.size()];
        float peak = 0.0f;
        for (float s : turn.samples)
            peak = std::max(peak, std::fabs(s));
        const double start = c.seconds();
        c.reference.push_back({v, start + turn.speechStart, start + turn.speechEnd});
        for (float s : turn.samples)
            c.audio.push_back(s * levels[static_cast<std::size_t>(v)] / peak);
        c.audio.resize(c.audio.size() + static_cast<std::size_t>(0.4 * kRate), 0.0f);
    }
    return c;
}

std::set<std::int64_t> speakersOf(const DiarizationResult& result) {
    std::set<std::int64_t> ids;
    for (const auto& turn : result.segments())
        ids.insert(*turn.speaker().speakerId());
    return ids;
}

class SpeakerLabellingModelTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const auto models = dependencyCache() / "models";
        if (!fs::exists(models / "speaker-encoder/.complete") ||
            !fs::exists(models / "voice-activity/.complete") || !vocalith::testing::speechIsFetched())
            return;
        copy_ = new velnote::testing::TempDir;
        const fs::path folder = copy_->path() / "speaker-networks";
        fs::create_directories(folder);
        ml::convertSpeakerEncoder(models / "speaker-encoder/pretrained.safetensors",
                                  folder / "SpeakerEncoder.gguf");
        ml::convertSpeechActivity(models / "voice-activity/silero_vad_16k.safetensors",
                                  folder / "SpeechActivity.gguf");
    }
    static void TearDownTestSuite() {
        delete copy_;
        copy_ = nullptr;
    }
    void SetUp() override {
        if (copy_ == nullptr)
            GTEST_SKIP() << "speaker network weights or recorded speech not fetched (scripts/fetch-models)";
    }

    static DiarizationResult diarize(const std::vector<float>& audio) {
        SpectralDiarizer diarizer([] { return loadSpeakerNetworks(copy_->path()); });
        return diarizer.diarize(audio, nullptr, {});
    }

    static inline velnote::testing::TempDir* copy_ = nullptr;
};

TEST_F(SpeakerLabellingModelTest, ThreeRecordedVoicesAreThreeSpeakers) {
    const std::vector<std::vector<Clip>> voices{voice("librivox"), voice("cards"), voice("prompts", 12)};
    struct Case {
        std::vector<int> order;
        std::vector<float> levels;
    };
    const std::vector<Case> cases{
        {{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}, {0.9f, 0.5f, 0.3f}},
        {{2, 1, 0, 2, 1, 0, 1, 2, 0, 1, 2, 0}, {0.3f, 0.9f, 0.6f}},
        {{1, 0, 0, 2, 1, 2, 0, 1, 2, 1, 0, 2}, {0.6f, 0.3f, 0.9f}},
        {{0, 2, 1, 1, 2, 0, 2, 0, 1, 0, 1, 2}, {0.5f, 0.7f, 0.4f}},
    };
    for (const auto& c : cases) {
        const auto talk = conversation(voices, c.order, c.levels);
        const auto result = diarize(talk.audio);
        const double der = testing::diarizationErrorRate(talk.reference, result, talk.seconds(), 0.25);
        EXPECT_EQ(speakersOf(result).size(), 3u) << ::testing::PrintToString(c.order);
        EXPECT_LE(der, 0.15) << ::testing::PrintToString(c.order);
        std::printf("order %s: %zu speakers, DER %.1f %%\n", ::testing::PrintToString(c.order).c_str(),
                    speakersOf(result).size(), der * 100.0);
    }
}

TEST_F(SpeakerLabellingModelTest, OneRecordedVoiceIsOneSpeaker) {
    for (const auto& [folder, most] :
         std::vector<std::pair<std::string, std::size_t>>{{"prompts", 25}, {"librivox", 5}}) {
        const auto clips = voice(folder, most);
        std::vector<int> order(clips.size(), 0);
        const auto talk = conversation({clips}, order, {0.7f});
        const auto result = diarize(talk.audio);
        EXPECT_EQ(speakersOf(result), std::set<std::int64_t>{0}) << folder;
        EXPECT_LE(testing::diarizationErrorRate(talk.reference, result, talk.seconds(), 0.25), 0.15)
            << folder;
    }
}

} // namespace
} // namespace diarith
