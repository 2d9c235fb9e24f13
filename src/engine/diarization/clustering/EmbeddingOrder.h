#pragma once

#include "engine/diarization/embedding/SpeakerEmbedding.h"

#include <vector>

namespace diarith {

// Sorts a clusterer's collection by window, then local speaker, keeping the order of equal ones:
// workers add in completion order, the labels must not depend on it.
void sortByWindowThenSpeaker(std::vector<SpeakerEmbedding>& embeddings);

} // namespace diarith
