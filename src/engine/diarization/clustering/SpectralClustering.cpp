#include "engine/diarization/clustering/SpectralClustering.h"

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/clustering/ClusterAlgorithms.h"
#include "engine/diarization/math/InputChecks.h"
#include "platform/logging/EngineLogging.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

namespace diarith {
namespace {

using Matrix = std::vector<std::vector<float>>;
using Labels = std::vector<std::int64_t>;
using basalith::Logging;

std::vector<float> unitVector(std::vector<float> v) {
    float squares = 0.0f;
    for (float x : v)
        squares += x * x;
    if (squares > 0.0f) {
        const float length = std::sqrt(squares);
        for (float& x : v)
            x /= length;
    }
    return v;
}

float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

// Cosine affinities of unit vectors.
Eigen::MatrixXf affinities(const Matrix& units) {
    const auto n = static_cast<Eigen::Index>(units.size());
    const auto d = static_cast<Eigen::Index>(units.front().size());
    Eigen::MatrixXf rows(n, d);
    for (Eigen::Index i = 0; i < n; ++i)
        rows.row(i) = Eigen::Map<const Eigen::RowVectorXf>(units[static_cast<std::size_t>(i)].data(), d);
    return rows * rows.transpose();
}

// Each row keeps its p largest affinities as 1 (ties to the lower index), symmetrised; the
// Laplacian D − A of that graph.
Eigen::MatrixXf binarisedLaplacian(const Eigen::MatrixXf& affinity, std::int64_t p) {
    const Eigen::Index n = affinity.rows();
    Eigen::MatrixXf graph = Eigen::MatrixXf::Zero(n, n);
    std::vector<Eigen::Index> order(static_cast<std::size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i) {
        std::iota(order.begin(), order.end(), Eigen::Index{0});
        const auto keep = std::min<std::size_t>(static_cast<std::size_t>(p), order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                          [&](Eigen::Index a, Eigen::Index b) {
                              const float x = affinity(i, a);
                              const float y = affinity(i, b);
                              return x != y ? x > y : a < b;
                          });
        for (std::size_t k = 0; k < keep; ++k)
            graph(i, order[k]) = 1.0f;
    }
    graph = (0.5f * (graph + graph.transpose())).eval();
    Eigen::MatrixXf laplacian = -graph;
    laplacian.diagonal() += graph.rowwise().sum();
    return laplacian;
}

struct Eigengap {
    std::int64_t count = 1; // position of the largest gap + 1
    float normalisedGap = 0.0f;
};

// The largest gap between consecutive ascending eigenvalues among the first maxSpeakers + 1, over
// the largest eigenvalue.
Eigengap largestEigengap(const Eigen::VectorXf& ascending, std::int64_t maxSpeakers) {
    Eigengap gap;
    float largest = -1.0f;
    const auto last = std::min<Eigen::Index>(static_cast<Eigen::Index>(maxSpeakers), ascending.size() - 1);
    for (Eigen::Index i = 0; i < last; ++i) {
        const float g = ascending(i + 1) - ascending(i);
        if (g > largest) {
            largest = g;
            gap.count = static_cast<std::int64_t>(i) + 1;
        }
    }
    gap.normalisedGap = std::max(largest, 0.0f) / (ascending(ascending.size() - 1) + 1e-10f);
    return gap;
}

std::vector<std::int64_t> neighbourCounts(std::size_t n, const SpectralClusteringSettings& settings) {
    const auto most = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(static_cast<float>(n) * settings.maxNeighbourShare));
    const std::int64_t tries = std::max<std::int64_t>(1, std::min(most, settings.maxNeighbourCounts));
    std::vector<std::int64_t> counts;
    for (std::int64_t i = 0; i < tries; ++i) {
        const std::int64_t p = tries == 1 ? 1 : 1 + (most - 1) * i / (tries - 1);
        if (counts.empty() || counts.back() != p)
            counts.push_back(p);
    }
    return counts;
}

// The Laplacian of the neighbour graph that shows its speakers most clearly: the smallest p over
// normalised gap, the smaller p on a tie.
Eigen::MatrixXf chooseGraph(const Eigen::MatrixXf& affinity, const SpectralClusteringSettings& settings) {
    Eigen::MatrixXf chosen;
    float bestRatio = 0.0f;
    bool found = false;
    for (const std::int64_t p : neighbourCounts(static_cast<std::size_t>(affinity.rows()), settings)) {
        Eigen::MatrixXf laplacian = binarisedLaplacian(affinity, p);
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> solver(laplacian, Eigen::EigenvaluesOnly);
        const Eigengap gap = largestEigengap(solver.eigenvalues(), settings.maxSpeakers);
        const float ratio = static_cast<float>(p) / std::max(gap.normalisedGap, 1e-10f);
        if (!found || ratio < bestRatio) {
            found = true;
            bestRatio = ratio;
            chosen = std::move(laplacian);
        }
    }
    return chosen;
}

Labels nearestCentroid(const Matrix& units, const Matrix& centroids) {
    Labels labels(units.size(), 0);
    for (std::size_t i = 0; i < units.size(); ++i) {
        float best = -2.0f;
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const float similarity = dot(units[i], centroids[c]);
            if (similarity > best) {
                best = similarity;
                labels[i] = static_cast<std::int64_t>(c);
            }
        }
    }
    return labels;
}

std::int64_t speakerCount(const Labels& labels) {
    return labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
}

// The chosen graph's Laplacian eigenvectors, ascending by eigenvalue, computed once for every k.
class SpectralEmbedding {
  public:
    explicit SpectralEmbedding(const Eigen::MatrixXf& laplacian) : solver_(laplacian) {}

    // Seeded k-means on the rows of the first `count` eigenvectors; no more groups than rows (a
    // count set larger than a short recording's windows).
    Labels labels(std::int64_t count) const {
        const Eigen::MatrixXf& vectors = solver_.eigenvectors();
        count = std::min<std::int64_t>(count, vectors.cols());
        Matrix rows(static_cast<std::size_t>(vectors.rows()),
                    std::vector<float>(static_cast<std::size_t>(count)));
        for (Eigen::Index i = 0; i < vectors.rows(); ++i) {
            for (Eigen::Index k = 0; k < count; ++k)
                rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = vectors(i, k);
        }
        return numberedByAppearance(ClusterAlgorithms::kMeans(rows, count, 300, 3, 42));
    }

  private:
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> solver_;
};

// Each embedding moves to its nearest centroid until nothing moves (at most ten rounds): the
// eigenvector rows blur the edges between speakers. Kept unrefined when a group would empty.
Labels refined(const Matrix& units, Labels labels) {
    const std::int64_t count = speakerCount(labels);
    for (int round = 0; round < 10; ++round) {
        Labels moved = nearestCentroid(units, unitCentroids(units, labels));
        if (moved == labels ||
            std::set<std::int64_t>(moved.begin(), moved.end()).size() < static_cast<std::size_t>(count))
            break;
        labels = std::move(moved);
    }
    return numberedByAppearance(labels);
}

// Per pair of groups, the mean similarity of their steady windows that lie at least `gap` steps
// apart (within a group: of its own such windows); NaN where no pair is that far apart.
Eigen::MatrixXf pairMeans(const Eigen::MatrixXf& similarity, const Labels& labels, std::int64_t count,
                          const std::vector<WindowPlace>& places, const std::vector<bool>& steady,
                          std::int64_t gap) {
    Eigen::MatrixXd sums = Eigen::MatrixXd::Zero(count, count);
    Eigen::MatrixXd pairs = Eigen::MatrixXd::Zero(count, count);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        for (std::size_t j = i + 1; j < labels.size(); ++j) {
            if (!steady[i] || !steady[j] || std::llabs(places[i].ordinal - places[j].ordinal) < gap)
                continue;
            const auto a = static_cast<Eigen::Index>(labels[i]);
            const auto b = static_cast<Eigen::Index>(labels[j]);
            const double value = similarity(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
            sums(a, b) += value;
            pairs(a, b) += 1;
            if (a != b) {
                sums(b, a) += value;
                pairs(b, a) += 1;
            }
        }
    }
    Eigen::MatrixXf means(count, count);
    for (Eigen::Index a = 0; a < count; ++a) {
        for (Eigen::Index b = 0; b < count; ++b)
            means(a, b) = pairs(a, b) > 0 ? static_cast<float>(sums(a, b) / pairs(a, b))
                                          : std::numeric_limits<float>::quiet_NaN();
    }
    return means;
}

// The groups of a labelling that are large enough to be speakers, and steady enough: a group most
// of whose windows straddle a change of speaker is the blur of quick turns, not a voice.
std::vector<std::int64_t> speakerGroups(const Labels& labels, const std::vector<bool>& steady,
                                        const SpectralClusteringSettings& settings) {
    const auto least = std::max<std::int64_t>(
        settings.minEmbeddings,
        static_cast<std::int64_t>(std::ceil(settings.minSpeakerShare * static_cast<float>(labels.size()))));
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(speakerCount(labels)), 0);
    std::vector<std::int64_t> steadySizes(sizes.size(), 0);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        ++sizes[static_cast<std::size_t>(labels[i])];
        steadySizes[static_cast<std::size_t>(labels[i])] += steady[i] ? 1 : 0;
    }
    std::vector<std::int64_t> groups;
    for (std::size_t g = 0; g < sizes.size(); ++g) {
        if (sizes[g] >= least &&
            static_cast<float>(steadySizes[g]) >= settings.minSteadyShare * static_cast<float>(sizes[g]))
            groups.push_back(static_cast<std::int64_t>(g));
    }
    return groups;
}

// How mixed two groups' steady windows are among each other's nearest neighbours: over each
// window's nearest windows of the two groups (none within `gap` steps of it), the share from the
// other group against the share random labels would give. Ranks, not raw similarities: a band or a
// level that squeezes every print together keeps each print's nearest neighbours, and one voice's
// windows stay mixed however alike its parts look, while two voices' windows keep to their own. A
// window looks at `neighbours` of them, or at as many as its own group has that far from it: a
// voice heard in a few turns has only a few, and the rest would be the other group's however far
// apart the two voices lie. Yet a group needs at least `neighbours` steady windows for its own to
// show: a handful of one voice's windows that always fall at the same place in its utterances
// keep to their own too. 1 (mixed) for fewer, or when no window has one of each group that far
// from it.
float neighbourMixing(const Eigen::MatrixXf& similarity, const Labels& labels,
                      const std::vector<WindowPlace>& places, const std::vector<bool>& steady, std::int64_t a,
                      std::int64_t b, std::int64_t gap, std::int64_t neighbours) {
    std::vector<std::size_t> members;
    std::size_t inA = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (steady[i] && (labels[i] == a || labels[i] == b)) {
            members.push_back(i);
            inA += labels[i] == a ? 1 : 0;
        }
    }
    const auto most = static_cast<std::size_t>(std::max<std::int64_t>(neighbours, 0));
    if (std::min(inA, members.size() - inA) < std::max<std::size_t>(most, 1))
        return 1.0f;
    double mixed = 0.0;
    double edges = 0.0;
    std::vector<std::pair<float, std::size_t>> near;
    for (std::size_t i : members) {
        near.clear();
        std::size_t own = 0;
        for (std::size_t j : members) {
            if (std::llabs(places[i].ordinal - places[j].ordinal) >= gap) {
                near.emplace_back(-similarity(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)), j);
                own += labels[j] == labels[i] ? 1 : 0;
            }
        }
        const std::size_t keep = std::min(own, most);
        if (keep == 0 || own == near.size())
            continue;
        std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(keep), near.end());
        const double expected = static_cast<double>(near.size() - own) / static_cast<double>(near.size());
        for (std::size_t k = 0; k < keep; ++k) {
            mixed += labels[near[k].second] != labels[i] ? 1.0 / expected : 0.0;
            edges += 1.0;
        }
    }
    return edges > 0.0 ? static_cast<float>(mixed / edges) : 1.0f;
}

// How alike two groups are by `means`: their cross mean over the geometric mean of their own; NaN
// when a group has no pair of its own to measure.
float groupRatio(const Eigen::MatrixXf& means, std::int64_t a, std::int64_t b) {
    const float own = means(a, a) * means(b, b);
    return own > 0.0f ? means(a, b) / std::sqrt(own) : std::numeric_limits<float>::quiet_NaN();
}

// Whether two groups are apart by their prints: their cross mean under sameSpeakerRatio of their own
// means, or under neighbourRatio while their windows keep to their own among their nearest
// neighbours (`mixing` of the two under mixedNeighbours).
template <typename Mixing>
bool printsApart(const Eigen::MatrixXf& means, std::int64_t a, std::int64_t b,
                 const SpectralClusteringSettings& settings, Mixing mixing) {
    const float ratio = groupRatio(means, a, b);
    if (ratio < settings.sameSpeakerRatio)
        return true;
    return ratio < settings.neighbourRatio && mixing(a, b) < settings.mixedNeighbours;
}

// Whether every two of the groups are apart. Where the neighbours are asked (a narrow band), the
// judge's prints reach further: up to judgeNeighbourRatio, two groups whose judged ratio lies under
// judgeApartRatio are apart while their windows keep to their own among their nearest neighbours,
// and under judgeSureRatio while they mix under judgeSureMixing.
// A pair that cannot be compared counts as one voice.
template <typename Mixing>
bool groupsApart(const Eigen::MatrixXf& means, const std::vector<std::int64_t>& groups,
                 const SpectralClusteringSettings& settings, Mixing mixing,
                 const Eigen::MatrixXf* judge = nullptr) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
        for (std::size_t j = i + 1; j < groups.size(); ++j) {
            const float ratio = groupRatio(means, groups[i], groups[j]);
            if (std::isnan(ratio))
                return false;
            if (printsApart(means, groups[i], groups[j], settings, mixing))
                continue;
            if (!judge || settings.neighbourRatio <= 0.0f || ratio >= settings.judgeNeighbourRatio)
                return false;
            // The mixing the judged ratio allows; the neighbours are asked only when it allows some.
            const float judged = groupRatio(*judge, groups[i], groups[j]);
            const float allowed =
                std::max(judged < settings.judgeApartRatio ? settings.mixedNeighbours : 0.0f,
                         judged < settings.judgeSureRatio ? settings.judgeSureMixing : 0.0f);
            if (!(allowed > 0.0f) || !(mixing(groups[i], groups[j]) < allowed))
                return false;
        }
    }
    return true;
}

// The windows of a recording in the order of their ordinals, to find a window's neighbours.
class WindowOrder {
  public:
    explicit WindowOrder(const std::vector<WindowPlace>& places) : places_(places), order_(places.size()) {
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return places[a].ordinal < places[b].ordinal; });
    }

    // The windows at most `reach` steps from window i, i itself left out.
    std::vector<std::size_t> near(std::size_t i, std::int64_t reach) const {
        const std::int64_t at = places_[i].ordinal;
        auto it = std::lower_bound(order_.begin(), order_.end(), at - reach,
                                   [&](std::size_t w, std::int64_t o) { return places_[w].ordinal < o; });
        std::vector<std::size_t> out;
        for (; it != order_.end() && places_[*it].ordinal <= at + reach; ++it) {
            if (*it != i)
                out.push_back(*it);
        }
        return out;
    }

  private:
    const std::vector<WindowPlace>& places_;
    std::vector<std::size_t> order_;
};

// Whether each labelled window (window `at(i)` of the recording for labels[i]) carries its label on
// every window within two steps of it, as `around` labels the recording's windows: a window that
// straddles a change of speaker blurs the comparison of the two.
template <typename At>
std::vector<bool> steadyAmong(const WindowOrder& order, const Labels& labels, const Labels& around, At at,
                              std::int64_t reach = 2) {
    std::vector<bool> steady(labels.size(), true);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        for (std::size_t w : order.near(at(i), reach))
            steady[i] = steady[i] && around[w] == labels[i];
    }
    return steady;
}

// Whether each picked window is steady among all windows labelled by the nearest centroid of the
// picked ones, and measured: steady, and not a window over two voices at once near a change of
// speaker (settings.twoVoicesReach).
struct SteadyWindows {
    std::vector<bool> steady;
    std::vector<bool> measured;
};
SteadyWindows steadyWindows(const Matrix& units, const WindowOrder& order,
                            const std::vector<std::size_t>& picked,
                            const std::vector<WindowPlace>& pickedPlaces, const Matrix& sample,
                            const Labels& sampleLabels, const SpectralClusteringSettings& settings) {
    const Labels all = nearestCentroid(units, unitCentroids(sample, sampleLabels));
    const auto at = [&](std::size_t i) { return picked[i]; };
    SteadyWindows windows{steadyAmong(order, sampleLabels, all, at), {}};
    windows.measured = windows.steady;
    if (settings.twoVoicesReach > 0) {
        const auto farFromChanges = steadyAmong(order, sampleLabels, all, at, settings.twoVoicesReach);
        for (std::size_t i = 0; i < picked.size(); ++i) {
            if (pickedPlaces[i].twoVoices && !farFromChanges[i])
                windows.measured[i] = false;
        }
    }
    return windows;
}

// A recording too short to measure its own voices' spread (fewer than smallRecording windows of
// full speech): the eigengap's count, each speaker searched again on its own windows, and found
// speakers whose centroids are more alike than sameSpeakerSimilarity joined (below), unless their
// steady windows show them apart as the longer recordings' count does.

// The windows of a short recording and what joining its found speakers compares.
struct ShortRecording {
    const Matrix& units;
    const std::vector<WindowPlace>& places;
    std::int64_t gap; // as minPairGap, or 1 for independent embeddings
};

// Whether each window is steady among the others as they are labelled.
std::vector<bool> steadyByLabel(const std::vector<WindowPlace>& places, const Labels& labels) {
    return steadyAmong(WindowOrder(places), labels, labels, [](std::size_t i) { return i; });
}

// Whether two found speakers' steady windows show them apart, as the longer recordings' count
// judges. Only groups of at least twice the pair gap are judged: a smaller one has too few pairs
// far enough apart to measure its own spread.
template <typename Mixing>
bool measuredApart(const Eigen::MatrixXf& means, const std::vector<std::int64_t>& sizes, std::int64_t a,
                   std::int64_t b, const SpectralClusteringSettings& settings, Mixing mixing) {
    const std::int64_t least = 2 * settings.minPairGap;
    return sizes[static_cast<std::size_t>(a)] >= least && sizes[static_cast<std::size_t>(b)] >= least &&
           groupsApart(means, {a, b}, settings, mixing);
}

// Joins the two closest found speakers while their centroids are more alike than
// sameSpeakerSimilarity and their steady windows do not show them apart. Windows over a change of
// speaker hear both voices and pull the two centroids together: on a short recording of quick
// turns two voices of one kind (two women on a telephone band) came closer than that similarity,
// while their steady windows still told them apart.
Labels mergeAlikeSpeakers(const ShortRecording& recording, Labels labels,
                          const SpectralClusteringSettings& settings) {
    const Eigen::MatrixXf similarity = affinities(recording.units);
    for (;;) {
        const Matrix centroids = unitCentroids(recording.units, labels);
        const auto count = static_cast<std::int64_t>(centroids.size());
        std::vector<std::int64_t> sizes(centroids.size(), 0);
        for (std::int64_t label : labels)
            ++sizes[static_cast<std::size_t>(label)];
        const std::vector<bool> steady = steadyByLabel(recording.places, labels);
        const Eigen::MatrixXf means =
            pairMeans(similarity, labels, count, recording.places, steady, recording.gap);
        const auto mixing = [&](std::int64_t x, std::int64_t y) {
            return neighbourMixing(similarity, labels, recording.places, steady, x, y, recording.gap,
                                   settings.neighbours);
        };
        float closest = settings.sameSpeakerSimilarity;
        std::int64_t a = -1, b = -1;
        for (std::int64_t i = 0; i < count; ++i) {
            for (std::int64_t j = i + 1; j < count; ++j) {
                const float alike =
                    dot(centroids[static_cast<std::size_t>(i)], centroids[static_cast<std::size_t>(j)]);
                if (alike > closest && !measuredApart(means, sizes, i, j, settings, mixing)) {
                    closest = alike;
                    a = i;
                    b = j;
                }
            }
        }
        if (a < 0)
            return numberedByAppearance(labels);
        for (auto& label : labels) {
            if (label == b)
                label = a;
        }
    }
}

// The speakers the eigengap finds among the recording's windows alone, one voice's splits joined
// again.
Labels eigengapSpeakers(const ShortRecording& recording, const SpectralClusteringSettings& settings) {
    const Matrix& units = recording.units;
    if (static_cast<std::int64_t>(units.size()) < settings.minEmbeddings)
        return Labels(units.size(), 0);
    const Eigen::MatrixXf laplacian = chooseGraph(affinities(units), settings);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> solver(laplacian, Eigen::EigenvaluesOnly);
    const std::int64_t count = largestEigengap(solver.eigenvalues(), settings.maxSpeakers).count;
    if (count <= 1)
        return Labels(units.size(), 0);
    return mergeAlikeSpeakers(recording, SpectralEmbedding(laplacian).labels(count), settings);
}

// A voice with few windows hides in a larger neighbour's cluster once the neighbour graph links
// them: each found speaker is searched again on its own windows, and split while the eigengap
// finds voices there that differ as much as two speakers do.
Labels splitHiddenSpeakers(const ShortRecording& recording, Labels labels,
                           const SpectralClusteringSettings& settings) {
    std::vector<bool> searched(static_cast<std::size_t>(speakerCount(labels)), false);
    for (std::int64_t c = 0; c < speakerCount(labels) && speakerCount(labels) < settings.maxSpeakers;) {
        if (searched[static_cast<std::size_t>(c)]) {
            ++c;
            continue;
        }
        searched[static_cast<std::size_t>(c)] = true;
        std::vector<std::size_t> members;
        Matrix own;
        std::vector<WindowPlace> ownPlaces;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (labels[i] == c) {
                members.push_back(i);
                own.push_back(recording.units[i]);
                ownPlaces.push_back(recording.places[i]);
            }
        }
        if (static_cast<std::int64_t>(own.size()) < 2 * settings.minEmbeddings)
            continue;
        const Labels within = eigengapSpeakers({own, ownPlaces, recording.gap}, settings);
        const std::int64_t added =
            std::min(speakerCount(within) - 1, settings.maxSpeakers - speakerCount(labels));
        if (added < 1)
            continue;
        const std::int64_t first = speakerCount(labels);
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (within[i] >= 1 && within[i] <= added)
                labels[members[i]] = first + within[i] - 1;
        }
        searched.resize(static_cast<std::size_t>(first + added), false);
        searched[static_cast<std::size_t>(c)] = false; // what is left of it may hold another voice
        c = 0;
    }
    return mergeAlikeSpeakers(recording, std::move(labels), settings);
}

// The picked windows of a recording, and what judging the groups of a labelling of them needs.
class SpeakerSearch {
  public:
    SpeakerSearch(const Matrix& units, const std::vector<WindowPlace>& places,
                  const std::vector<std::size_t>& picked, const Matrix& sample, std::int64_t gap,
                  const SpectralClusteringSettings& settings, const Matrix& judge)
        : units_(units), order_(places), picked_(picked), sample_(sample), gap_(gap), settings_(settings),
          similarity_(affinities(sample)) {
        for (std::size_t i : picked)
            places_.push_back(places[i]);
        if (!judge.empty())
            judgeSimilarity_ = affinities(judge);
    }

    const Eigen::MatrixXf& similarity() const { return similarity_; }

    // The labelling's speaker groups when every two of them are apart, else nothing.
    std::optional<std::vector<std::int64_t>> apartGroups(const Labels& labels) const {
        const auto [steady, measured] =
            steadyWindows(units_, order_, picked_, places_, sample_, labels, settings_);
        const auto groups = speakerGroups(labels, steady, settings_);
        const auto means = pairMeans(similarity_, labels, speakerCount(labels), places_, measured, gap_);
        const auto mixing = [&](std::int64_t a, std::int64_t b) {
            return neighbourMixing(similarity_, labels, places_, measured, a, b, gap_, settings_.neighbours);
        };
        std::optional<Eigen::MatrixXf> judged;
        if (judgeSimilarity_)
            judged = pairMeans(*judgeSimilarity_, labels, speakerCount(labels), places_, measured, gap_);
        if (groups.size() < 2 || !groupsApart(means, groups, settings_, mixing, judged ? &*judged : nullptr))
            return std::nullopt;
        return groups;
    }

  private:
    const Matrix& units_;
    const WindowOrder order_;
    const std::vector<std::size_t>& picked_;
    const Matrix& sample_;
    const std::int64_t gap_;
    const SpectralClusteringSettings& settings_;
    const Eigen::MatrixXf similarity_;
    std::optional<Eigen::MatrixXf> judgeSimilarity_; // the judge's, when there is one
    std::vector<WindowPlace> places_;
};

// A voice that speaks less can hide in a larger voice's group at every k: the spectral split into
// k groups cuts a long-speaking voice in two before it parts two alike voices. Each found group's
// own windows are split in two again, and the split is kept when every two groups are then apart
// beyond doubt: under sameSpeakerRatio and with windows that keep to their own group among their
// nearest neighbours (mixing under hiddenSpeakerMixing; one voice's halves, even when its clips
// print a little apart, mix more).
Labels withHiddenSpeakers(const Matrix& units, const std::vector<WindowPlace>& places,
                          const std::vector<std::size_t>& picked, const Matrix& sample, std::int64_t gap,
                          const SpectralClusteringSettings& settings, const Matrix& judge, Labels labels) {
    SpectralClusteringSettings strict = settings;
    strict.neighbourRatio = std::max(settings.sameSpeakerRatio, settings.hiddenSpeakerRatio);
    strict.sameSpeakerRatio = 0.0f;
    strict.mixedNeighbours = settings.hiddenSpeakerMixing;
    const SpeakerSearch search(units, places, picked, sample, gap, strict, judge);
    const std::int64_t most = settings.hiddenSpeakerLimit > 0
                                  ? std::min(settings.maxSpeakers, settings.hiddenSpeakerLimit)
                                  : settings.maxSpeakers;
    for (std::int64_t g = 0; g < speakerCount(labels) && speakerCount(labels) < most;) {
        std::vector<std::size_t> members;
        Matrix own;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (labels[i] == g) {
                members.push_back(i);
                own.push_back(sample[i]);
            }
        }
        Labels candidate = labels;
        if (static_cast<std::int64_t>(own.size()) >= 4 * settings.minPairGap) {
            const Labels halves =
                refined(own, SpectralEmbedding(chooseGraph(affinities(own), settings)).labels(2));
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (halves[i] == 1)
                    candidate[members[i]] = speakerCount(labels);
            }
        }
        const auto groups =
            speakerCount(candidate) > speakerCount(labels) ? search.apartGroups(candidate) : std::nullopt;
        if (groups && groups->size() == static_cast<std::size_t>(speakerCount(candidate))) {
            labels = numberedByAppearance(candidate);
            g = 0; // the groups are numbered again, and what is left of this one may hold another voice
        } else {
            ++g;
        }
    }
    return labels;
}

// The most speakers any k up to maxSpeakers finds apart among the picked windows, and their
// labels (all one speaker when none is).
Labels countedSpeakers(const Matrix& units, const std::vector<WindowPlace>& places,
                       const std::vector<std::size_t>& picked, const Matrix& sample, std::int64_t gap,
                       const SpectralClusteringSettings& settings, const Matrix& judge) {
    const SpeakerSearch search(units, places, picked, sample, gap, settings, judge);
    const SpectralEmbedding spectral(chooseGraph(search.similarity(), settings));
    Labels best(sample.size(), 0);
    const auto most = std::min<std::int64_t>(settings.maxSpeakers, static_cast<std::int64_t>(sample.size()));
    for (std::int64_t k = 2; k <= most; ++k) {
        const Labels labels = refined(sample, spectral.labels(k));
        if (const auto groups = search.apartGroups(labels);
            groups && groups->size() > static_cast<std::size_t>(speakerCount(best)))
            best = keptGroups(sample, labels, *groups); // small groups join the nearest
    }
    return best;
}

// How alike the two halves of a two-way split are: the mean similarity of their windows to each
// other over the geometric mean of each half's own (pairs at least `gap` steps apart); 1 when a
// half has no such pair.
float splitRatio(const Matrix& units, const std::vector<WindowPlace>& places, const Labels& halves,
                 std::int64_t gap) {
    const auto means =
        pairMeans(affinities(units), halves, 2, places, std::vector<bool>(units.size(), true), gap);
    const float own = means(0, 0) * means(1, 1);
    return own > 0.0f && std::isfinite(means(0, 1)) ? means(0, 1) / std::sqrt(own) : 1.0f;
}

std::vector<std::size_t> evenlySpread(const std::vector<std::size_t>& candidates, std::size_t most);

// More speakers found than requested: the windows labelled anew by the spectral labels of the
// count (`picked` of them, the rest by the nearest of their centroids). Joining the two most alike
// found speakers instead, or choosing whichever labelling leaves its two most alike groups further
// apart, joined two voices where quick turns blur the windows and kept one voice's two parts.
Labels spectralToCount(const Matrix& units, const std::vector<std::size_t>& picked, std::int64_t count,
                       const SpectralClusteringSettings& settings) {
    Matrix sample;
    for (std::size_t i : picked)
        sample.push_back(units[i]);
    const Labels sampleLabels =
        refined(sample, SpectralEmbedding(chooseGraph(affinities(sample), settings)).labels(count));
    Labels labels = nearestCentroid(units, unitCentroids(sample, sampleLabels));
    for (std::size_t i = 0; i < picked.size(); ++i)
        labels[picked[i]] = sampleLabels[i];
    return numberedByAppearance(labels);
}

// The found speakers split until there are `count`, each time the one whose two halves are least
// alike, but only where those halves are two voices by the recording's own measure (under
// sameSpeakerRatio): a voice's own halves lie higher (a dominant voice's 0.95–0.98 on the
// benchmark, one recorded in two sessions 0.88), and cutting it to fill a count gives part of its
// speech to a person who never said it. The picked windows take their half; the group's other
// windows the half whose centroid they are nearest.
Labels splitToCount(const Matrix& units, const std::vector<WindowPlace>& places,
                    const std::vector<std::size_t>& picked, Labels labels, std::int64_t count,
                    std::int64_t gap, const SpectralClusteringSettings& settings) {
    while (speakerCount(labels) < count) {
        float best = settings.sameSpeakerRatio;
        std::int64_t split = -1;
        std::vector<std::size_t> bestMembers;
        Labels bestHalves;
        Matrix bestOwn;
        for (std::int64_t g = 0; g < speakerCount(labels); ++g) {
            std::vector<std::size_t> members;
            Matrix own;
            std::vector<WindowPlace> ownPlaces;
            for (std::size_t i : picked) {
                if (labels[i] == g) {
                    members.push_back(i);
                    own.push_back(units[i]);
                    ownPlaces.push_back(places[i]);
                }
            }
            if (static_cast<std::int64_t>(own.size()) < 2 * settings.minEmbeddings)
                continue;
            Labels halves = refined(own, SpectralEmbedding(chooseGraph(affinities(own), settings)).labels(2));
            if (speakerCount(halves) < 2)
                continue;
            if (const float ratio = splitRatio(own, ownPlaces, halves, gap); ratio < best) {
                best = ratio;
                split = g;
                bestMembers = std::move(members);
                bestHalves = std::move(halves);
                bestOwn = std::move(own);
            }
        }
        if (split < 0)
            break;
        const std::int64_t added = speakerCount(labels);
        const Labels nearerHalf = nearestCentroid(units, unitCentroids(bestOwn, bestHalves));
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (labels[i] == split && nearerHalf[i] == 1)
                labels[i] = added;
        }
        for (std::size_t m = 0; m < bestMembers.size(); ++m)
            labels[bestMembers[m]] = bestHalves[m] == 1 ? added : split;
        labels = numberedByAppearance(labels);
    }
    return labels;
}

std::vector<std::size_t> evenlySpread(const std::vector<std::size_t>& candidates, std::size_t most) {
    std::vector<std::size_t> picked;
    const std::size_t count = std::min(candidates.size(), most);
    for (std::size_t i = 0; i < count; ++i)
        picked.push_back(candidates[i * candidates.size() / count]);
    return picked;
}

// The windows that count speakers: those of full speech, or all when too few are.
std::vector<std::size_t> countingWindows(const std::vector<WindowPlace>& places,
                                         const SpectralClusteringSettings& settings) {
    std::vector<std::size_t> full;
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < places.size(); ++i) {
        all.push_back(i);
        if (places[i].speech >= settings.minSpeechShare)
            full.push_back(i);
    }
    return static_cast<std::int64_t>(full.size()) >= settings.minEmbeddings ? full : all;
}

std::vector<WindowPlace> checkedPlaces(std::span<const WindowPlace> places, std::size_t n) {
    if (places.empty()) {
        std::vector<WindowPlace> plain(n);
        for (std::size_t i = 0; i < n; ++i)
            plain[i].ordinal = static_cast<std::int64_t>(i);
        return plain;
    }
    if (places.size() != n)
        throw DiarithError::invalidConfiguration("SpectralClustering: " + std::to_string(places.size()) +
                                                 " window places for " + std::to_string(n) + " embeddings");
    // Ordinals are subtracted and stepped from: far from the 64-bit ends none of that overflows.
    constexpr std::int64_t kFarthest = std::int64_t{1} << 62;
    for (std::size_t i = 0; i < n; ++i) {
        if (places[i].ordinal < -kFarthest || places[i].ordinal > kFarthest)
            throw DiarithError::invalidConfiguration("SpectralClustering: window place " + std::to_string(i) +
                                                     " has an ordinal out of range");
    }
    return {places.begin(), places.end()};
}

} // namespace

Labels numberedByAppearance(const Labels& labels) {
    Labels renumbered(labels.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> seen; // old → new
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& p) { return p.first == labels[i]; });
        if (it == seen.end())
            it = seen.insert(seen.end(), {labels[i], static_cast<std::int64_t>(seen.size())});
        renumbered[i] = it->second;
    }
    return renumbered;
}

Matrix unitCentroids(const Matrix& embeddings, const Labels& labels) {
    if (labels.empty())
        return {};
    const auto k = static_cast<std::size_t>(*std::max_element(labels.begin(), labels.end()) + 1);
    const std::size_t dim = embeddings.empty() ? 0 : embeddings.front().size();
    Matrix sums(k, std::vector<float>(dim, 0.0f));
    for (std::size_t i = 0; i < std::min(labels.size(), embeddings.size()); ++i) {
        if (labels[i] < 0)
            continue;
        const auto unit = unitVector(embeddings[i]);
        auto& sum = sums[static_cast<std::size_t>(labels[i])];
        for (std::size_t d = 0; d < dim && d < unit.size(); ++d)
            sum[d] += unit[d];
    }
    for (auto& sum : sums)
        sum = unitVector(std::move(sum));
    return sums;
}

Labels keptGroups(const Matrix& embeddings, const Labels& labels, const std::vector<std::int64_t>& groups) {
    const Matrix all = unitCentroids(embeddings, labels);
    Matrix kept;
    for (std::int64_t g : groups)
        kept.push_back(all[static_cast<std::size_t>(g)]);
    Labels out = labels;
    const Labels nearest = nearestCentroid(embeddings, kept);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto own = std::find(groups.begin(), groups.end(), labels[i]);
        out[i] = own != groups.end() ? own - groups.begin() : nearest[i];
    }
    return numberedByAppearance(out);
}

namespace {

// The judge's unit-length prints of the picked windows; none without a judge or when it has none.
Matrix judgedSample(const JudgePrints& judge, const std::vector<std::size_t>& picked) {
    if (!judge)
        return {};
    const std::vector<std::int64_t> windows(picked.begin(), picked.end());
    Matrix prints = judge(windows);
    if (prints.empty())
        return {};
    requireEqualLengthFinite(prints, "SpectralClustering: judge's prints");
    if (prints.size() != picked.size())
        throw DiarithError::invalidConfiguration("SpectralClustering: " + std::to_string(prints.size()) +
                                                 " judge's prints for " + std::to_string(picked.size()) +
                                                 " windows");
    for (auto& print : prints)
        print = unitVector(std::move(print));
    return prints;
}

// towardsCount on embeddings already checked and at unit length.
Labels metCount(const Matrix& units, const std::vector<WindowPlace>& places, Labels labels,
                std::int64_t count, std::int64_t gap, const SpectralClusteringSettings& settings) {
    const std::size_t n = units.size();
    if (n == 0 || count < 1)
        return labels;
    if (count == 1)
        return Labels(n, 0);
    labels = numberedByAppearance(labels);
    const auto most = static_cast<std::size_t>(std::max<std::int64_t>(settings.maxEmbeddings, 2));
    const std::vector<std::size_t> full = countingWindows(places, settings);
    // A recording too short to measure its voices' spread is cut to the count exactly.
    const bool small = static_cast<std::int64_t>(full.size()) < settings.smallRecording;
    if (speakerCount(labels) > count || (small && speakerCount(labels) < count)) {
        std::vector<std::size_t> all(n);
        std::iota(all.begin(), all.end(), std::size_t{0});
        return spectralToCount(units, evenlySpread(all, most), count, settings);
    }
    return splitToCount(units, places, evenlySpread(full, most), std::move(labels), count, gap, settings);
}

} // namespace

Labels spectralClusterLabels(const Matrix& embeddings, std::optional<std::int64_t> numberOfSpeakers,
                             const SpectralClusteringSettings& settings, std::span<const WindowPlace> places,
                             const JudgePrints& judge) {
    requireEqualLengthFinite(embeddings, "SpectralClustering: embeddings");
    const std::size_t n = embeddings.size();
    const std::vector<WindowPlace> where = checkedPlaces(places, n);
    if (n == 0)
        return {};
    Matrix units;
    for (const auto& e : embeddings)
        units.push_back(unitVector(e));
    const std::int64_t requested = // 0: no count named
        numberOfSpeakers && *numberOfSpeakers >= 1
            ? std::min<std::int64_t>(*numberOfSpeakers, static_cast<std::int64_t>(n))
            : 0;
    if (units.front().empty() || (requested == 0 && static_cast<std::int64_t>(n) < settings.minEmbeddings))
        return Labels(n, 0);
    if (requested == 1)
        return Labels(n, 0);
    if (static_cast<std::int64_t>(n) < settings.minEmbeddings)
        return numberedByAppearance(ClusterAlgorithms::kMeans(units, requested, 300, 3, 42));

    std::vector<std::size_t> candidates(n);
    std::iota(candidates.begin(), candidates.end(), std::size_t{0});
    const std::vector<std::size_t> full = countingWindows(where, settings);
    const bool small = static_cast<std::int64_t>(full.size()) < settings.smallRecording;
    if (!small)
        candidates = full;
    const auto picked =
        evenlySpread(candidates, static_cast<std::size_t>(std::max<std::int64_t>(settings.maxEmbeddings, 2)));
    if (small && requested > 0) // too few windows to measure the voices' spread: the count decides
        return spectralToCount(units, picked, requested, settings);
    Matrix sample;
    for (std::size_t i : picked)
        sample.push_back(units[i]);
    const Matrix judgeSample = settings.neighbourRatio > 0.0f ? judgedSample(judge, picked) : Matrix{};
    Labels sampleLabels;
    // Embeddings without places are independent: any two may be compared.
    const std::int64_t gap = places.empty() ? 1 : settings.minPairGap;
    if (small) {
        std::vector<WindowPlace> samplePlaces;
        for (std::size_t i : picked)
            samplePlaces.push_back(where[i]);
        const ShortRecording recording{sample, samplePlaces, gap};
        sampleLabels = splitHiddenSpeakers(recording, eigengapSpeakers(recording, settings), settings);
    } else {
        // A requested count starts from the speakers found, no more of them found hidden than it
        // asks, then met by towardsCount.
        SpectralClusteringSettings found = settings;
        if (requested > 0)
            found.hiddenSpeakerLimit = requested;
        sampleLabels =
            withHiddenSpeakers(units, where, picked, sample, gap, found, judgeSample,
                               countedSpeakers(units, where, picked, sample, gap, found, judgeSample));
    }
    Logging::debug("[SpectralClustering]", n, "embeddings,", sample.size(),
                   "clustered, speakers found:", speakerCount(sampleLabels));
    Labels labels = sampleLabels;
    if (picked.size() != n) {
        labels = nearestCentroid(units, unitCentroids(sample, sampleLabels));
        for (std::size_t i = 0; i < picked.size(); ++i)
            labels[picked[i]] = sampleLabels[i];
        labels = numberedByAppearance(labels);
    }
    return requested > 0 ? metCount(units, where, std::move(labels), requested, gap, settings) : labels;
}

Labels towardsCount(const Matrix& embeddings, Labels labels, std::int64_t count,
                    const SpectralClusteringSettings& settings, std::span<const WindowPlace> places) {
    requireEqualLengthFinite(embeddings, "SpectralClustering: embeddings");
    const std::size_t n = embeddings.size();
    const std::vector<WindowPlace> where = checkedPlaces(places, n);
    if (labels.size() != n)
        throw DiarithError::invalidConfiguration("SpectralClustering: " + std::to_string(labels.size()) +
                                                 " labels for " + std::to_string(n) + " embeddings");
    if (std::any_of(labels.begin(), labels.end(),
                    [&](std::int64_t l) { return l < 0 || l >= static_cast<std::int64_t>(n); }))
        throw DiarithError::invalidConfiguration("SpectralClustering: a label out of range");
    Matrix units;
    for (const auto& e : embeddings)
        units.push_back(unitVector(e));
    return metCount(units, where, std::move(labels), count, places.empty() ? 1 : settings.minPairGap,
                    settings);
}

SpectralClustering::SpectralClustering(SpectralClusteringSettings settings, JudgePrints judge,
                                       std::vector<std::int64_t> twoVoiceWindows)
    : settings_(settings), judge_(std::move(judge)), twoVoiceWindows_(std::move(twoVoiceWindows)) {
    std::sort(twoVoiceWindows_.begin(), twoVoiceWindows_.end());
}

std::future<void> SpectralClustering::add(std::vector<SpeakerEmbedding> speakerEmbeddings) {
    return collection_.add(std::move(speakerEmbeddings));
}

std::future<std::vector<SpeakerEmbedding>> SpectralClustering::speakerEmbeddings() {
    return collection_.speakerEmbeddings();
}

std::future<void> SpectralClustering::reset() {
    return collection_.reset();
}

std::future<ClusteringResult> SpectralClustering::update(VBxClusteringConfig config) {
    return collection_.update([this, config](const std::vector<SpeakerEmbedding>& embeddings) {
        return cluster(embeddings, config);
    });
}

VBxClusteringConfig SpectralClustering::clusteringConfig(const PyannoteDiarizationOptions& options) const {
    VBxClusteringConfig config;
    if (options.numberOfSpeakers && *options.numberOfSpeakers >= 1)
        config.numberOfSpeakers = options.numberOfSpeakers;
    return config;
}

PlacedEmbeddings placedEmbeddings(const std::vector<SpeakerEmbedding>& records) {
    PlacedEmbeddings out;
    for (const auto& record : records) {
        out.vectors.push_back(record.embedding);
        out.places.push_back({.ordinal = record.windowIndex, .speech = record.nonOverlappedFrameRatio});
    }
    return out;
}

ClusterAssignment SpectralClustering::cluster(const std::vector<SpeakerEmbedding>& embeddings,
                                              const VBxClusteringConfig& config) const {
    auto [vectors, places] = placedEmbeddings(embeddings);
    for (auto& place : places)
        place.twoVoices = std::binary_search(twoVoiceWindows_.begin(), twoVoiceWindows_.end(), place.ordinal);
    JudgePrints byPosition;
    if (judge_) {
        byPosition = [&](const std::vector<std::int64_t>& positions) {
            std::vector<std::int64_t> windows;
            for (std::int64_t p : positions)
                windows.push_back(embeddings[static_cast<std::size_t>(p)].windowIndex);
            return judge_(windows);
        };
    }
    return ClusterAssignment{
        .clusters = spectralClusterLabels(vectors, config.numberOfSpeakers, settings_, places, byPosition),
        .linkageMatrix = {}};
}

} // namespace diarith
