#include "engine/diarization/clustering/EmbeddingCollection.h"

#include "engine/diarization/clustering/EmbeddingOrder.h"

#include <iterator>
#include <utility>

namespace diarith {

std::future<void> EmbeddingCollection::add(std::vector<SpeakerEmbedding> speakerEmbeddings) {
    return executor_.submit([this, added = std::move(speakerEmbeddings)]() mutable {
        embeddings_.insert(embeddings_.end(), std::make_move_iterator(added.begin()),
                           std::make_move_iterator(added.end()));
    });
}

std::future<std::vector<SpeakerEmbedding>> EmbeddingCollection::speakerEmbeddings() {
    return executor_.submit([this] { return embeddings_; });
}

std::future<void> EmbeddingCollection::reset() {
    return executor_.submit([this] { embeddings_.clear(); });
}

std::future<ClusteringResult> EmbeddingCollection::update(Labelling label) {
    return executor_.submit([this, label = std::move(label)] {
        if (embeddings_.empty())
            return ClusteringResult{};
        sortByWindowThenSpeaker(embeddings_);
        auto assignment = label(embeddings_);
        for (std::size_t i = 0; i < assignment.clusters.size(); ++i)
            embeddings_[i].clusterId = assignment.clusters[i];
        return ClusteringResult{.clusters = std::move(assignment.clusters), .speakerEmbeddings = embeddings_};
    });
}

} // namespace diarith
