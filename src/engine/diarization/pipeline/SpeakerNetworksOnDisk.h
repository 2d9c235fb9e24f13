#pragma once

#include "engine/diarization/pipeline/SpeakerNetworks.h"

#include <filesystem>
#include <optional>

namespace diarith {

// The speaker-turn pipeline's networks from the files speakerNetworksOnDisk() finds (`userCopy`
// first): the voice activity network and the speaker encoder, each window's mel frames computed
// from its own samples and the windows of one call embedded together, with the speaker verifier
// beside them as the judge where its file is there and loads (left out otherwise, and logged).
// Throws DiarithError::modelUnavailable naming the folders searched or the file at fault.
SpeakerNetworks loadSpeakerNetworks(const std::optional<std::filesystem::path>& userCopy = std::nullopt);

} // namespace diarith
