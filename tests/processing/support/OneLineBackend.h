#pragma once

#include "processing/transcription/SessionTranscriptionPipeline.h"

#include <optional>
#include <string>
#include <vector>

namespace velnote::testing {

// A speech back-end that hears one line, "hello", in whatever it is given; its folder may be gone
// by then.
class OneLineBackend final : public SpeechProcessingPipeline {
  public:
    std::vector<SpeechSegment> process(const AudioSourceTrack&, const SpeechProcessingConfig&,
                                       const TextSanitizer&, std::stop_token) override {
        return {{"hello", 0.0, 1.0, std::nullopt, std::nullopt}};
    }
    std::optional<std::string> diarizationFailure() const override { return std::nullopt; }
};

} // namespace velnote::testing
