#include "engine/diarization/clustering/EmbeddingOrder.h"

#include <algorithm>
#include <cstddef>

namespace diarith {

// Sorts positions and moves each record once: sorting the records themselves trips a false
// maybe-uninitialized warning of GCC 12 on the optional PLDA vector at -O2.
void sortByWindowThenSpeaker(std::vector<SpeakerEmbedding>& embeddings) {
    std::vector<std::size_t> order(embeddings.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&embeddings](std::size_t a, std::size_t b) {
        const auto& x = embeddings[a];
        const auto& y = embeddings[b];
        return x.windowIndex != y.windowIndex ? x.windowIndex < y.windowIndex
                                              : x.speakerIndex < y.speakerIndex;
    });
    std::vector<SpeakerEmbedding> sorted;
    sorted.reserve(embeddings.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(embeddings[i]));
    embeddings = std::move(sorted);
}

} // namespace diarith
