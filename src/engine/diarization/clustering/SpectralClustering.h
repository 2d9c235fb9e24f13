#pragma once

#include "engine/diarization/clustering/Clusterer.h"
#include "engine/diarization/clustering/EmbeddingCollection.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace diarith {

struct SpectralClusteringSettings {
    // The largest speaker count tried (a requested count may be larger).
    std::int64_t maxSpeakers = 10;
    // Embeddings clustered directly, spread evenly over the input; the others take the speaker of
    // the nearest centroid. Bounds the eigen decompositions of a long recording.
    std::int64_t maxEmbeddings = 600;
    // Fewer embeddings than this are one speaker unless a count is requested: a handful of windows
    // cannot show a speaker change reliably. Also the fewest windows a found speaker holds.
    std::int64_t minEmbeddings = 4;
    // The neighbour counts p tried: up to this share of the embeddings, at most this many of them.
    float maxNeighbourShare = 0.25f;
    std::int64_t maxNeighbourCounts = 20;
    // Two found speakers are one voice when the mean similarity of their windows to each other
    // reaches this share of the geometric mean of their own windows' mean similarities. Raw
    // similarities shift with the channel and the voices (a telephone band squeezes everything
    // together); this ratio is the recording's own measure of how far apart two groups are.
    float sameSpeakerRatio = 0.85f;
    // Up to this ratio two groups are still apart while their steady windows keep to their own
    // group among their `neighbours` nearest (their mixing, against random labels, under
    // mixedNeighbours; a group with fewer steady windows than that never is). At sameSpeakerRatio
    // or below this is off, as on a wide band: there one voice's clips that print a little apart
    // keep to their own neighbours too.
    float neighbourRatio = 0.0f;
    float mixedNeighbours = 0.05f;
    std::int64_t neighbours = 10;
    // A found group is split further when its halves and every other two groups lie under
    // hiddenSpeakerRatio (or sameSpeakerRatio, if higher) with their windows mixing under
    // hiddenSpeakerMixing among their nearest neighbours.
    float hiddenSpeakerRatio = 0.92f;
    float hiddenSpeakerMixing = 0.005f;
    // That search stops at this many speakers (0: maxSpeakers): a requested count sets it, so that
    // meeting the count never has to undo a split the count did not ask for.
    std::int64_t hiddenSpeakerLimit = 0;
    // Only windows whose neighbours share their label count in those means (one that straddles a
    // change of speaker blurs both), and no two fewer than this many steps apart: one utterance's
    // windows are more alike than one voice is from utterance to utterance.
    std::int64_t minPairGap = 8;
    // A found speaker holds at least this share of the clustered windows; smaller groups join the
    // nearest speaker.
    float minSpeakerShare = 0.01f;
    // And at least this share of its windows are steady (their neighbours share their label): the
    // windows that straddle the changes of quick turns hear two voices and group together like a
    // person of their own, yet hardly one of them is steady.
    float minSteadyShare = 0.25f;
    // Fewer windows of full speech than this (about 40 s of speech) are too few to measure a
    // recording's own spread: the eigengap counts its speakers, and found speakers whose
    // centroids are more alike than sameSpeakerSimilarity (cosine) are one, unless both hold at
    // least 2 × minPairGap windows and their steady windows are apart by sameSpeakerRatio.
    std::int64_t smallRecording = 100;
    float sameSpeakerSimilarity = 0.78f;
    // Windows with less speech than this share count no speakers: a window that is partly silence
    // is more like another such window than like its own voice.
    float minSpeechShare = 0.9f;
    // With a judge's prints (a second encoder's, see spectralClusterLabels) the neighbours reach
    // up to judgeNeighbourRatio for two groups whose judged ratio lies under judgeApartRatio.
    float judgeNeighbourRatio = 0.95f;
    float judgeApartRatio = 0.84f;
    // Where the judge is surer (under judgeSureRatio), their windows may mix up to judgeSureMixing:
    // in quick turns on the line the windows over the changes blur two alike women's neighbours
    // (0.053–0.057) while the judge parts them (0.81); one voice's parts that mix that much lie at
    // 0.83 or more by it.
    float judgeSureRatio = 0.82f;
    float judgeSureMixing = 0.07f;
    // A window that hears two voices at once (WindowPlace::twoVoices) with a change of speaker
    // within this many steps is left out of what tells two groups apart: where the next voice
    // starts before the last one stops, such windows keep one label and count as steady, yet print
    // like neither voice and bring two alike voices together. 0 leaves none out.
    std::int64_t twoVoicesReach = 4;
};

// Where an embedding's window lies: its start in steps (ascending; one apart within a stretch of
// speech, more across a pause), the share of it that is speech, and whether its sound holds two
// voices at once.
struct WindowPlace {
    std::int64_t ordinal = 0;
    float speech = 1.0f;
    bool twoVoices = false;
};

// Each record's embedding and the place of its window, in the records' order.
struct PlacedEmbeddings {
    std::vector<std::vector<float>> vectors;
    std::vector<WindowPlace> places;
};
PlacedEmbeddings placedEmbeddings(const std::vector<SpeakerEmbedding>& records);

// A second encoder's prints of some of the embeddings' windows (by position, or by window index
// for SpectralClustering), one per window asked for and in that order; none when it cannot print
// them. Asked only where the embeddings' own ratios cannot tell two voices (a narrow band).
using JudgePrints = std::function<std::vector<std::vector<float>>(const std::vector<std::int64_t>& windows)>;

// Spectral clustering of speaker embeddings. Cosine affinities, each row binarised to its p
// nearest neighbours, symmetrised; the p whose largest eigengap (over the largest eigenvalue) is
// biggest relative to p gives the graph; the rows of its Laplacian's first k eigenvectors are
// grouped by seeded k-means and refined on the embeddings' own centroids. Without a requested
// count, every k up to maxSpeakers is tried and the speakers found are the most groups any k
// gives whose every pair stays below sameSpeakerRatio, or below neighbourRatio with windows that
// keep to their own among their nearest neighbours (windows of full speech only); each found
// speaker is then split in two again where its halves are apart beyond doubt.
//
// One label per embedding, 0…k−1, numbered in the order the speakers first appear. A requested
// count (≥ 1; capped at the number of embeddings) starts from the speakers found and is met by
// towardsCount, which cuts no voice in two for it (a recording too short to measure its voices'
// spread is cut to the count exactly); none or one below 1 means found. `places` (one per embedding) tell
// which windows are far enough apart to compare; without them the embeddings are independent (ordinals 0, 1,
// …, all speech, any two compared). Deterministic. Throws DiarithError::invalidConfiguration for embeddings
// that differ in length or hold a value that is not finite, or places that do not match them.
std::vector<std::int64_t> spectralClusterLabels(const std::vector<std::vector<float>>& embeddings,
                                                std::optional<std::int64_t> numberOfSpeakers,
                                                const SpectralClusteringSettings& settings = {},
                                                std::span<const WindowPlace> places = {},
                                                const JudgePrints& judge = {});

// A requested count (≥ 1) met from the speakers found (`labels`, one per embedding, each below
// the number of embeddings), without cutting a voice in two: when more are found, up to
// settings.maxEmbeddings windows spread evenly over them all are labelled anew by the spectral labels
// of the count (the rest by the nearest centroid); while fewer, the found speaker whose two halves are least
// alike splits, when those halves are two voices by settings.sameSpeakerRatio (a voice's own halves lie
// higher). Fewer speakers than requested remain when no found speaker splits so. A recording with
// fewer than settings.smallRecording windows of full speech, too short to measure its voices'
// spread, is labelled by the spectral labels of the count whenever the count differs (at most one
// speaker a window). Labels numbered by
// appearance; `places` as for spectralClusterLabels. Throws DiarithError::invalidConfiguration for
// embeddings, places or labels that do not match.
std::vector<std::int64_t> towardsCount(const std::vector<std::vector<float>>& embeddings,
                                       std::vector<std::int64_t> labels, std::int64_t count,
                                       const SpectralClusteringSettings& settings = {},
                                       std::span<const WindowPlace> places = {});

// Labels renumbered 0, 1, … in the order they first appear.
std::vector<std::int64_t> numberedByAppearance(const std::vector<std::int64_t>& labels);

// Per label 0…(largest label), the unit-length mean of the unit-length embeddings with that label;
// a label without embeddings (or whose mean is zero) gets the zero vector.
std::vector<std::vector<float>> unitCentroids(const std::vector<std::vector<float>>& embeddings,
                                              const std::vector<std::int64_t>& labels);

// The labels with the embeddings of every group not among `groups` (labels, each below the largest
// label + 1) moved to the group whose centroid they are nearest (cosine), renumbered 0, 1, … in the
// order they first appear.
std::vector<std::int64_t> keptGroups(const std::vector<std::vector<float>>& embeddings,
                                     const std::vector<std::int64_t>& labels,
                                     const std::vector<std::int64_t>& groups);

// The clusterer for embeddings without a PLDA projection: spectral clustering of every collected
// embedding. Its config reads only numberOfSpeakers; cluster() gives no linkage rows.
//
// One per diarization. add() may come from any thread; the collection is touched only by jobs on
// the clusterer's serial executor.
class SpectralClustering final : public Clusterer {
  public:
    // `judge`: a second encoder's prints of windows by their index; none to judge by the embeddings
    // alone. `twoVoiceWindows`: the indices of the windows whose sound holds two voices at once.
    explicit SpectralClustering(SpectralClusteringSettings settings = {}, JudgePrints judge = {},
                                std::vector<std::int64_t> twoVoiceWindows = {});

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
    const JudgePrints judge_;
    std::vector<std::int64_t> twoVoiceWindows_; // ascending
    // Declared last: its pending jobs end before the members above go.
    EmbeddingCollection collection_;
};

} // namespace diarith
