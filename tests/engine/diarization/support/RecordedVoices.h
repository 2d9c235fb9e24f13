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
#include <numbers>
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

// At most `most` clips of one folder, by name, after the first `skip`.
inline std::vector<Clip> clipsOf(const std::filesystem::path& folder, std::size_t most,
                                 std::size_t skip = 0) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".wav")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Clip> clips;
    for (std::size_t i = skip; i < files.size() && clips.size() < most; ++i) {
        // The prompt sets hold a few recordings that are not this voice speaking.
        const auto name = files[i].stem().string();
        if (name.find("monkeys") != std::string::npos || name.find("tone") != std::string::npos ||
            name.find("beep") != std::string::npos)
            continue;
        auto c = clip(files[i]);
        // Leaves out tones and clicks, and the long demonstrations (other voices, music).
        if (c.speechEnd - c.speechStart > 0.5 && c.speechEnd - c.speechStart < 20.0)
            clips.push_back(std::move(c));
    }
    return clips;
}

// At most `most` clips of one speech folder ("librivox", "cards", "prompts"), by name.
inline std::vector<Clip> voice(const std::string& folder, std::size_t most = 100) {
    return clipsOf(vocalith::testing::dependencyCache() / "speech" / folder, most);
}

// The prompt sets of other recorded voices (8 kHz), one folder per voice.
inline const std::string kJune = "fr_CA_f_June";
inline const std::string kCarlo = "it_IT_m_Carlo";
inline const std::string kIrina = "ru_RU_f_IvrvoiceRU";
inline const std::string kMenardi = "it_IT_f_Menardi";

inline bool recordedVoicesAreFetched() {
    return std::filesystem::exists(vocalith::testing::dependencyCache() / "voices/.complete");
}

// At most `most` clips of one of those voices, after its first `skip`.
inline std::vector<Clip> recordedVoice(const std::string& name, std::size_t most = 60, std::size_t skip = 0) {
    return clipsOf(vocalith::testing::dependencyCache() / "voices" / name, most, skip);
}

// Each clip without the silence around its speech (but `margin` seconds).
inline std::vector<Clip> trimmed(std::vector<Clip> clips, double margin = 0.05) {
    for (auto& c : clips) {
        const double from = std::max(0.0, c.speechStart - margin);
        const auto first = static_cast<std::size_t>(from * kRecordedRate);
        const auto last =
            std::min(c.samples.size(), static_cast<std::size_t>((c.speechEnd + margin) * kRecordedRate));
        c.samples = std::vector<float>(c.samples.begin() + static_cast<std::ptrdiff_t>(first),
                                       c.samples.begin() + static_cast<std::ptrdiff_t>(last));
        c.speechStart -= from;
        c.speechEnd -= from;
    }
    return clips;
}

// Each clip cut to its first `seconds` of speech: a short reply ("yes", "right").
inline std::vector<Clip> shortReplies(const std::vector<Clip>& clips, double seconds) {
    std::vector<Clip> replies;
    for (const auto& c : clips) {
        if (c.speechEnd - c.speechStart < seconds)
            continue;
        Clip r = c;
        r.speechEnd = r.speechStart + seconds;
        r.samples.resize(static_cast<std::size_t>(r.speechEnd * kRecordedRate));
        replies.push_back(std::move(r));
    }
    return replies;
}

// The clips through a telephone band: nothing above 3.4 kHz (a windowed-sinc low pass).
inline std::vector<Clip> telephoneBand(std::vector<Clip> clips) {
    constexpr int kTaps = 101;
    constexpr double kCutoff = 3400.0 / kRecordedRate;
    std::vector<float> taps(kTaps);
    double sum = 0;
    for (int i = 0; i < kTaps; ++i) {
        const double x = i - (kTaps - 1) / 2.0;
        const double sinc =
            x == 0 ? 2 * kCutoff : std::sin(2 * std::numbers::pi * kCutoff * x) / (std::numbers::pi * x);
        const double window = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (kTaps - 1));
        taps[static_cast<std::size_t>(i)] = static_cast<float>(sinc * window);
        sum += sinc * window;
    }
    for (auto& c : clips) {
        std::vector<float> out(c.samples.size(), 0.0f);
        for (std::size_t n = 0; n < out.size(); ++n) {
            float acc = 0.0f;
            for (std::size_t k = 0; k < taps.size() && k <= n; ++k)
                acc += taps[k] * c.samples[n - k];
            out[n] = acc / static_cast<float>(sum);
        }
        c.samples = std::move(out);
    }
    return clips;
}

// One second-order section over the samples, in place (coefficients over a0).
inline void biquad(std::vector<float>& samples, double b0, double b1, double b2, double a1, double a2) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& s : samples) {
        const double y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = s;
        y2 = y1;
        y1 = y;
        s = static_cast<float>(y);
    }
}

// One second-order high-pass section at `hertz` (bilinear transform) over the samples, in place.
inline void highPass(std::vector<float>& samples, double hertz, double q) {
    const double w = 2 * std::numbers::pi * hertz / kRecordedRate;
    const double alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    const double b0 = (1 + std::cos(w)) / 2 / a0;
    biquad(samples, b0, -(1 + std::cos(w)) / a0, b0, -2 * std::cos(w) / a0, (1 - alpha) / a0);
}

// One second-order low-pass section at `hertz` (bilinear transform) over the samples, in place.
inline void lowPass(std::vector<float>& samples, double hertz, double q) {
    const double w = 2 * std::numbers::pi * hertz / kRecordedRate;
    const double alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    const double b0 = (1 - std::cos(w)) / 2 / a0;
    biquad(samples, b0, (1 - std::cos(w)) / a0, b0, -2 * std::cos(w) / a0, (1 - alpha) / a0);
}

// The clips through a muffled microphone: a fourth-order Butterworth low pass at 1.2 kHz.
inline std::vector<Clip> muffled(std::vector<Clip> clips) {
    for (auto& c : clips) {
        lowPass(c.samples, 1200.0, 0.5412);
        lowPass(c.samples, 1200.0, 1.3066);
    }
    return clips;
}

// Every other clip, from the first (`parity` 0) or the second (1).
inline std::vector<Clip> everyOther(const std::vector<Clip>& clips, std::size_t parity) {
    std::vector<Clip> out;
    for (std::size_t i = parity; i < clips.size(); i += 2)
        out.push_back(clips[i]);
    return out;
}

// The clips as a telephone line carries them: 300–3400 Hz (the low pass above, and a fourth-order
// Butterworth high pass at 300 Hz).
inline std::vector<Clip> telephoneLine(std::vector<Clip> clips) {
    clips = telephoneBand(std::move(clips));
    for (auto& c : clips) {
        highPass(c.samples, 300.0, 0.5412);
        highPass(c.samples, 300.0, 1.3066);
    }
    return clips;
}

// Every voice's clips through a telephone band.
inline std::vector<std::vector<Clip>> bandLimited(const std::vector<std::vector<Clip>>& voices) {
    std::vector<std::vector<Clip>> out;
    for (const auto& v : voices)
        out.push_back(telephoneBand(v));
    return out;
}

// Every voice's clips through a telephone line (300–3400 Hz).
inline std::vector<std::vector<Clip>> onTheLine(const std::vector<std::vector<Clip>>& voices) {
    std::vector<std::vector<Clip>> out;
    for (const auto& v : voices)
        out.push_back(telephoneLine(v));
    return out;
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
// first when used up), 0.4 s apart, voice v scaled to the peak level levels[v]. Voice v is
// speaker speakerOf[v] in the reference (v itself when not given): one person's replies may come
// as a voice of their own.
inline Conversation conversation(const std::vector<std::vector<Clip>>& voices, const std::vector<int>& order,
                                 const std::vector<float>& levels, const std::vector<int>& speakerOf = {},
                                 double gapSeconds = 0.4) {
    Conversation c;
    std::vector<std::size_t> next(voices.size(), 0);
    for (const int v : order) {
        const auto& clips = voices[static_cast<std::size_t>(v)];
        const Clip& turn = clips[next[static_cast<std::size_t>(v)]++ % clips.size()];
        float peak = 0.0f;
        for (float s : turn.samples)
            peak = std::max(peak, std::fabs(s));
        const double start = c.seconds();
        const int speaker = speakerOf.empty() ? v : speakerOf[static_cast<std::size_t>(v)];
        c.reference.push_back({speaker, start + turn.speechStart, start + turn.speechEnd});
        for (float s : turn.samples)
            c.audio.push_back(s * levels[static_cast<std::size_t>(v)] / peak);
        c.audio.resize(c.audio.size() + static_cast<std::size_t>(gapSeconds * kRecordedRate), 0.0f);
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
    if (const auto verifier = models / "speaker-verifier/ASV_model.safetensors";
        std::filesystem::exists(verifier))
        ml::convertSpeakerVerifier(verifier, target / ml::kSpeakerVerifierFile);
}

} // namespace diarith::testing
