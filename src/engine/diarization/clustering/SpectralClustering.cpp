#include "engine/diarization/clustering/SpectralClustering.h"

#include "engine/diarization/clustering/ClusterAlgorithms.h"
#include "engine/diarization/math/InputChecks.h"
#include "platform/logging/EngineLogging.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numeric>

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

// Labels renumbered 0, 1, … in the order they first appear.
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

// The neighbour count whose graph shows its speakers most clearly (smallest p / normalised gap,
// the smaller p on a tie) and that graph's Laplacian and count.
struct ChosenGraph {
    Eigen::MatrixXf laplacian;
    std::int64_t count = 1;
};

ChosenGraph chooseGraph(const Eigen::MatrixXf& affinity, const SpectralClusteringSettings& settings) {
    ChosenGraph chosen;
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
            chosen = ChosenGraph{std::move(laplacian), gap.count};
        }
    }
    return chosen;
}

// Seeded k-means on the rows of the `count` eigenvectors of the smallest eigenvalues.
Labels spectralLabels(const Eigen::MatrixXf& laplacian, std::int64_t count) {
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> solver(laplacian);
    const Eigen::MatrixXf& vectors = solver.eigenvectors();
    Matrix rows(static_cast<std::size_t>(vectors.rows()),
                std::vector<float>(static_cast<std::size_t>(count)));
    for (Eigen::Index i = 0; i < vectors.rows(); ++i) {
        for (Eigen::Index k = 0; k < count; ++k)
            rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = vectors(i, k);
    }
    return ClusterAlgorithms::kMeans(rows, count, 300, 3, 42);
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

// Joins the two closest found speakers while their centroids are more alike than the setting.
Labels mergeAlikeSpeakers(const Matrix& units, Labels labels, float sameSpeakerSimilarity) {
    for (;;) {
        const Matrix centroids = unitCentroids(units, labels);
        float closest = -2.0f;
        std::size_t a = 0, b = 0;
        for (std::size_t i = 0; i < centroids.size(); ++i) {
            for (std::size_t j = i + 1; j < centroids.size(); ++j) {
                const float similarity = dot(centroids[i], centroids[j]);
                if (similarity > closest) {
                    closest = similarity;
                    a = i;
                    b = j;
                }
            }
        }
        if (centroids.size() < 2 || !(closest > sameSpeakerSimilarity))
            return numberedByAppearance(labels);
        for (auto& label : labels) {
            if (label == static_cast<std::int64_t>(b))
                label = static_cast<std::int64_t>(a);
        }
    }
}

std::int64_t speakerCount(const Labels& labels) {
    return labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
}

// The speakers the eigengap finds among `units` alone, one voice's splits joined again.
Labels eigengapSpeakers(const Matrix& units, const SpectralClusteringSettings& settings) {
    if (static_cast<std::int64_t>(units.size()) < settings.minEmbeddings)
        return Labels(units.size(), 0);
    const ChosenGraph graph = chooseGraph(affinities(units), settings);
    if (graph.count <= 1)
        return Labels(units.size(), 0);
    return mergeAlikeSpeakers(units, numberedByAppearance(spectralLabels(graph.laplacian, graph.count)),
                              settings.sameSpeakerSimilarity);
}

// A voice with few windows hides in a larger neighbour's cluster once the neighbour graph links
// them: each found speaker is searched again on its own windows, and split while the eigengap
// finds voices there that differ as much as two speakers do.
Labels splitHiddenSpeakers(const Matrix& units, Labels labels, const SpectralClusteringSettings& settings) {
    std::vector<bool> searched(static_cast<std::size_t>(speakerCount(labels)), false);
    for (std::int64_t c = 0; c < speakerCount(labels) && speakerCount(labels) < settings.maxSpeakers;) {
        if (searched[static_cast<std::size_t>(c)]) {
            ++c;
            continue;
        }
        searched[static_cast<std::size_t>(c)] = true;
        std::vector<std::size_t> members;
        Matrix own;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (labels[i] == c) {
                members.push_back(i);
                own.push_back(units[i]);
            }
        }
        if (static_cast<std::int64_t>(own.size()) < 2 * settings.minEmbeddings)
            continue;
        const Labels within = eigengapSpeakers(own, settings);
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
    return mergeAlikeSpeakers(units, std::move(labels), settings.sameSpeakerSimilarity);
}

std::vector<std::size_t> evenlySpread(std::size_t n, std::size_t most) {
    std::vector<std::size_t> picked;
    const std::size_t count = std::min(n, most);
    for (std::size_t i = 0; i < count; ++i)
        picked.push_back(i * n / count);
    return picked;
}

} // namespace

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

Labels spectralClusterLabels(const Matrix& embeddings, std::optional<std::int64_t> numberOfSpeakers,
                             const SpectralClusteringSettings& settings) {
    requireEqualLengthFinite(embeddings, "SpectralClustering: embeddings");
    const std::size_t n = embeddings.size();
    if (n == 0)
        return {};
    Matrix units;
    for (const auto& e : embeddings)
        units.push_back(unitVector(e));
    const auto requested =
        numberOfSpeakers && *numberOfSpeakers >= 1
            ? std::optional(std::min<std::int64_t>(*numberOfSpeakers, static_cast<std::int64_t>(n)))
            : std::nullopt;
    if (units.front().empty() || (!requested && static_cast<std::int64_t>(n) < settings.minEmbeddings))
        return Labels(n, 0);
    if (requested && *requested == 1)
        return Labels(n, 0);
    if (static_cast<std::int64_t>(n) < settings.minEmbeddings)
        return numberedByAppearance(ClusterAlgorithms::kMeans(units, *requested, 300, 3, 42));

    const auto picked =
        evenlySpread(n, static_cast<std::size_t>(std::max<std::int64_t>(settings.maxEmbeddings, 2)));
    Matrix sample;
    for (std::size_t i : picked)
        sample.push_back(units[i]);
    Labels sampleLabels;
    if (requested) {
        const ChosenGraph graph = chooseGraph(affinities(sample), settings);
        sampleLabels = numberedByAppearance(spectralLabels(graph.laplacian, *requested));
    } else {
        sampleLabels = splitHiddenSpeakers(sample, eigengapSpeakers(sample, settings), settings);
    }
    Logging::debug("[SpectralClustering]", n, "embeddings,", sample.size(),
                   "clustered, speakers:", speakerCount(sampleLabels),
                   requested ? "(requested)" : "(eigengap)");
    if (picked.size() == n)
        return sampleLabels;
    Labels labels = nearestCentroid(units, unitCentroids(sample, sampleLabels));
    for (std::size_t i = 0; i < picked.size(); ++i)
        labels[picked[i]] = sampleLabels[i];
    return numberedByAppearance(labels);
}

SpectralClustering::SpectralClustering(SpectralClusteringSettings settings) : settings_(settings) {}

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

ClusterAssignment SpectralClustering::cluster(const std::vector<SpeakerEmbedding>& embeddings,
                                              const VBxClusteringConfig& config) const {
    Matrix vectors;
    for (const auto& e : embeddings)
        vectors.push_back(e.embedding);
    return ClusterAssignment{.clusters = spectralClusterLabels(vectors, config.numberOfSpeakers, settings_),
                             .linkageMatrix = {}};
}

} // namespace diarith
