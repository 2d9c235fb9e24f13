#pragma once

#include "engine/diarization/clustering/Clusterer.h"
#include "engine/diarization/clustering/EmbeddingCollection.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace diarith {

struct SpectralClusteringSettings {
    // The largest speaker count the eigengap may find (a requested count may be larger).
    std::int64_t maxSpeakers = 10;
    // Embeddings clustered directly, spread evenly over the input; the others take the speaker of
    // the nearest centroid. Bounds the eigen decompositions of a long recording.
    std::int64_t maxEmbeddings = 600;
    // Fewer embeddings than this are one speaker unless a count is requested: a handful of windows
    // cannot show a speaker change reliably.
    std::int64_t minEmbeddings = 4;
    // The neighbour counts p tried: up to this share of the embeddings, at most this many of them.
    float maxNeighbourShare = 0.25f;
    std::int64_t maxNeighbourCounts = 20;
    // Found speakers whose centroids are closer than this (cosine similarity) are one speaker: the
    // eigengap tends to split one long voice in two.
    float sameSpeakerSimilarity = 0.78f;
};

// Spectral clustering of speaker embeddings with the speaker count from the normalised maximum
// eigengap: cosine affinities, each row binarised to its p nearest neighbours, symmetrised, the
// graph Laplacian's eigenvalues; the p whose largest eigengap (over the largest eigenvalue) is
// biggest relative to p wins, and the position of that gap is the count. The rows of the first
// `count` eigenvectors are then grouped by seeded k-means.
//
// One label per embedding, 0…k−1, numbered in the order the speakers first appear. A requested
// count (≥ 1; capped at the number of embeddings) is honoured exactly; none or one below 1 means
// found. Deterministic. Throws DiarithError::invalidConfiguration for embeddings that differ in
// length or hold a value that is not finite.
std::vector<std::int64_t> spectralClusterLabels(const std::vector<std::vector<float>>& embeddings,
                                                std::optional<std::int64_t> numberOfSpeakers,
                                                const SpectralClusteringSettings& settings = {});

// Per label 0…(largest label), the unit-length mean of the unit-length embeddings with that label;
// a label without embeddings (or whose mean is zero) gets the zero vector.
std::vector<std::vector<float>> unitCentroids(const std::vector<std::vector<float>>& embeddings,
                                              const std::vector<std::int64_t>& labels);

// The clusterer for embeddings without a PLDA projection: spectral clustering of every collected
// embedding. Its config reads only numberOfSpeakers; cluster() gives no linkage rows.
//
// One per diarization. add() may come from any thread; the collection is touched only by jobs on
// the clusterer's serial executor.
class SpectralClustering final : public Clusterer {
  public:
    explicit SpectralClustering(SpectralClusteringSettings settings = {});

    std::future<void> add(std::vector<SpeakerEmbedding> speakerEmbeddings) override;
    std::future<std::vector<SpeakerEmbedding>> speakerEmbeddings() override;
    // Sorts by window, then speaker (stable), and labels. An empty collection gives two empty lists.
    std::future<ClusteringResult> update(VBxClusteringConfig config) override;
    std::future<void> reset() override;
    // The options' speaker count (a count below 1 counts as absent); nothing else is read.
    VBxClusteringConfig clusteringConfig(const PyannoteDiarizationOptions& options) const override;
    ClusterAssignment cluster(const std::vector<SpeakerEmbedding>& embeddings,
                              const VBxClusteringConfig& config) const override;

  private:
    const SpectralClusteringSettings settings_;
    // Declared last: its pending jobs end before the members above go.
    EmbeddingCollection collection_;
};

} // namespace diarith
