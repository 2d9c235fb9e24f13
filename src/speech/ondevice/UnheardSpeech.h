#pragma once

#include "engine/speech/transcription/TranscriptionResult.h"

#include <functional>
#include <vector>

namespace velnote {

// Greedy decoding of a window sometimes passes over a whole sentence: the model opens on a later
// voice and its timestamps swallow the earlier one, with nothing to make it try again. The word
// timings show it: a long span without a word that still holds voice.
class UnheardSpeech {
  public:
    static constexpr float kMinSpanSeconds = 2.0f;
    static constexpr float kMinVoicedSeconds = 1.0f;

    // Decodes 16 kHz samples on their own, with the same refusal checks as the first pass.
    using Decoder = std::function<std::vector<vocalith::TranscriptionResultPtr>(const std::vector<float>&)>;

    // `results` with every span of `samples` (16 kHz) of at least kMinSpanSeconds that holds no
    // word but at least kMinVoicedSeconds of voice decoded again on its own (from its first voice
    // to its last, with half a second either side), its segments put in time order among the
    // others. A segment the span cuts through is split between its words; times that reached into
    // the span are drawn back to its edges. The results are changed in place. Nothing is done when
    // no segment has word timings: then nothing tells where the words are.
    static std::vector<vocalith::TranscriptionResultPtr>
    fill(std::vector<vocalith::TranscriptionResultPtr> results, const std::vector<float>& samples,
         const Decoder& decode);
};

} // namespace velnote
