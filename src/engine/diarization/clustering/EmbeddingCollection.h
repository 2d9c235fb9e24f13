#pragma once

#include "engine/diarization/clustering/Clusterer.h"
#include "platform/concurrency/SerialExecutor.h"

#include <functional>
#include <future>
#include <vector>

namespace diarith {

// The embeddings a clusterer collects over one diarization, touched only by jobs on the
// collection's own serial executor, in the order they were asked for: add() may come from any
// thread. A clusterer holds one as its last member, so pending jobs end before the rest of it goes.
class EmbeddingCollection {
  public:
    using Labelling = std::function<ClusterAssignment(const std::vector<SpeakerEmbedding>&)>;

    std::future<void> add(std::vector<SpeakerEmbedding> speakerEmbeddings);
    std::future<std::vector<SpeakerEmbedding>> speakerEmbeddings();
    std::future<void> reset();
    // Sorts the collection by window, then speaker (stable), labels it with `label` and keeps each
    // embedding's label. An empty collection gives two empty lists.
    std::future<ClusteringResult> update(Labelling label);

  private:
    std::vector<SpeakerEmbedding> embeddings_; // only on executor_
    // Declared last: drains before the collection goes.
    velnote::platform::SerialExecutor executor_;
};

} // namespace diarith
