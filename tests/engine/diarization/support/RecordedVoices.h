#pragma once

// Conversations put together from the recorded voices scripts/fetch-models keeps, with the turns
// each voice speaks, and the real speaker networks converted from the fetched weights.
// Header-only, so the diarization benchmark can share it.

#include "ToneVoices.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "engine/speech/support/SpeechCorpus.h"
#include "platform/ml/convert/SpeakerNetworkConverter.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace diarith::testing {

inline constexpr double kRecordedRate = 16000.0;

struct Clip {
    std::vector<float> samples;
    double speechStart = 0; // seconds of the clip before and after its speech
    double speechEnd = 0;
};

// The clip with where its speech begins and ends (first and last sample above 5 % of its peak).
inline Clip clip(const std::filesystem::path& file) {
    Clip c{vocalith::AudioProcessor::loadAudioAsFloatArray(file.string())};
    float peak = 0.0f;
    for (float v : c.samples)
        peak = std::max(peak, std::fabs(v));
    const auto loud = [peak](float v) { return std::fabs(v) > 0.05f * peak; };
    const auto first = std::find_if(c.samples.begin(), c.samples.end(), loud) - c.samples.begin();
    const auto last = c.samples.rend() - std::find_if(c.samples.rbegin(), c.samples.rend(), loud);
    c.speechStart = static_cast<double>(first) / kRecordedRate;
    c.speechEnd = static_cast<double>(last) / kRecordedRate;
    return c;
}

// At most `most` clips of one speech folder ("librivox", "cards", "prompts"), by name.
inline std::vector<Clip> voice(const std::string& folder, std::size_t most = 100) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(vocalith::testing::dependencyCache() / "speech" / folder)) {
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

// Three voices told apart by ear: a reader, a card reader and the telephone prompts.
inline std::vector<std::vector<Clip>> threeVoices() {
    return {voice("librivox"), voice("cards"), voice("prompts", 12)};
}

struct Conversation {
    std::vector<float> audio;
    std::vector<VoiceTurn> reference;
    double seconds() const { return static_cast<double>(audio.size()) / kRecordedRate; }
};

// The voices' clips, one per turn in the order given (each voice's clips in turn, again from its
// first when used up), 0.4 s apart, voice v scaled to the peak level levels[v].
inline Conversation conversation(const std::vector<std::vector<Clip>>& voices, const std::vector<int>& order,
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
        c.audio.resize(c.audio.size() + static_cast<std::size_t>(0.4 * kRecordedRate), 0.0f);
    }
    return c;
}

inline bool speakerNetworksAreFetched() {
    const auto models = vocalith::testing::dependencyCache() / "models";
    return std::filesystem::exists(models / "speaker-encoder/.complete") &&
           std::filesystem::exists(models / "voice-activity/.complete") &&
           vocalith::testing::speechIsFetched();
}

// The fetched weights converted into `folder`/speaker-networks, where loadSpeakerNetworks(`folder`)
// finds them.
inline void convertSpeakerNetworks(const std::filesystem::path& folder) {
    namespace ml = velnote::platform::ml;
    const auto models = vocalith::testing::dependencyCache() / "models";
    const auto target = folder / "speaker-networks";
    std::filesystem::create_directories(target);
    ml::convertSpeakerEncoder(models / "speaker-encoder/pretrained.safetensors",
                              target / ml::kSpeakerEncoderFile);
    ml::convertSpeechActivity(models / "voice-activity/silero_vad_16k.safetensors",
                              target / ml::kSpeechActivityFile);
}

} // namespace diarith::testing
