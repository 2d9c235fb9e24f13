#include "summary/local/TokenSampler.h"

#include <algorithm>
#include <cmath>

namespace velnote {
namespace {

// A token whose scaled logit lies this far below the best one weighs less than e^-32 of it: all
// of them together move the draw's running sum by under 1e-9 of the total, so a draw would have
// to fall that close to a boundary between two tokens to choose otherwise than the full sum.
constexpr float kReach = 32.0f;
constexpr std::size_t kBlock = 8;

std::size_t at(std::int32_t token) {
    return static_cast<std::size_t>(token);
}

struct Block {
    float top;       // the highest of the block's logits
    float notFinite; // NaN exactly when one of them is infinite or NaN (x * 0 is NaN for those only)
};

// Both as trees, so that the processor keeps the block's operations in flight together.
Block summary(const float* x) {
    const float top = std::max(std::max(std::max(x[0], x[1]), std::max(x[2], x[3])),
                               std::max(std::max(x[4], x[5]), std::max(x[6], x[7])));
    const float notFinite = ((x[0] * 0.0f + x[1] * 0.0f) + (x[2] * 0.0f + x[3] * 0.0f)) +
                            ((x[4] * 0.0f + x[5] * 0.0f) + (x[6] * 0.0f + x[7] * 0.0f));
    return {top, notFinite};
}

} // namespace

TokenSampler::TokenSampler(const Settings& settings)
    : settings_(settings), random_(settings.seed),
      window_(static_cast<std::size_t>(std::max(settings.penaltyWindow, 0)), -1),
      windowCount_(window_.empty() ? 0 : static_cast<std::size_t>(std::max(settings.vocabularySize, 0))) {}

void TokenSampler::accept(std::int32_t token) {
    if (window_.empty() || token < 0 || token >= settings_.vocabularySize)
        return;
    std::int32_t& slot = window_[windowNext_];
    if (slot >= 0)
        --windowCount_[at(slot)];
    slot = token;
    ++windowCount_[at(token)];
    windowNext_ = (windowNext_ + 1) % window_.size();
}

bool TokenSampler::penalises(std::int32_t token) const {
    return !windowCount_.empty() && windowCount_[at(token)] > 0;
}

float TokenSampler::penalty(float logit) const {
    const float factor = settings_.repeatPenalty;
    if (factor <= 1.0f)
        return logit;
    return logit <= 0 ? logit * factor : logit / factor;
}

float TokenSampler::penalised(std::int32_t token, float logit) const {
    return penalises(token) ? penalty(logit) : logit;
}

// The lowest raw logit within reach of a best penalised logit of at least `floor` (a penalty only
// lowers a logit, so a token within reach has a raw logit at least this; the margin covers rounding).
float TokenSampler::reachFrom(float floor) const {
    const float width = settings_.temperature > 0 ? kReach * settings_.temperature : 0.0f;
    return floor - width - (std::abs(floor) + width) * 1e-3f - 1e-3f;
}

std::optional<std::int32_t> TokenSampler::sample(std::span<const float> logits) {
    if (settings_.vocabularySize < 1 || logits.size() != at(settings_.vocabularySize))
        return std::nullopt;
    const std::optional<float> top = collectCandidates(logits);
    if (!top)
        return std::nullopt;
    keepWithinReach(logits, *top);
    return settings_.temperature > 0 ? draw(logits) : mostLikely(logits);
}

// One pass over the vocabulary: the best logit so far sets a bar no higher than the final one, so
// every token within reach of the final best is taken, and most blocks fall short of the bar whole.
// Nothing when a logit is not finite.
std::optional<float> TokenSampler::collectCandidates(std::span<const float> logits) {
    candidates_.resize(logits.size());
    std::size_t count = 0;
    float top = -INFINITY;
    float bar = -INFINITY;
    float notFinite = 0;
    const auto take = [&](std::size_t i) {
        candidates_[count] = static_cast<std::int32_t>(i);
        count += logits[i] >= bar ? 1 : 0;
    };
    const auto raise = [&](float best) {
        if (best > top) {
            top = best;
            bar = reachFrom(penalty(top)); // as if the best token were penalised
        }
    };
    std::size_t i = 0;
    for (; i + kBlock <= logits.size(); i += kBlock) {
        const Block block = summary(&logits[i]);
        notFinite += block.notFinite;
        if (block.top >= bar) {
            raise(block.top);
            for (std::size_t k = i; k < i + kBlock; ++k)
                take(k);
        }
    }
    for (; i < logits.size(); ++i) {
        notFinite += logits[i] * 0.0f;
        raise(logits[i]);
        take(i);
    }
    candidateCount_ = count;
    if (std::isnan(notFinite))
        return std::nullopt;
    return top;
}

// Drops the candidates taken under a lower bar than the final one. The best penalised logit is at
// least `top` unless a token in the penalty window has it.
void TokenSampler::keepWithinReach(std::span<const float> logits, float top) {
    float floor = top;
    for (const std::int32_t token : window_)
        if (token >= 0 && logits[at(token)] == top)
            floor = penalised(token, top);
    const float bar = reachFrom(floor);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < candidateCount_; ++k) {
        candidates_[kept] = candidates_[k];
        kept += logits[at(candidates_[k])] >= bar ? 1 : 0;
    }
    candidateCount_ = kept;
}

std::int32_t TokenSampler::mostLikely(std::span<const float> logits) {
    std::uniform_real_distribution<double>(0.0, 1.0)(random_); // the chain draws even here
    const std::span<const std::int32_t> candidates(candidates_.data(), candidateCount_);
    std::int32_t chosen = candidates.front();
    float top = penalised(chosen, logits[at(chosen)]);
    for (const std::int32_t token : candidates)
        if (const float logit = penalised(token, logits[at(token)]); logit > top) {
            chosen = token;
            top = logit;
        }
    return chosen;
}

// The chain's arithmetic to the bit: float exponentials of the scaled logits less the top one,
// summed in double in vocabulary order, and the first token whose running sum reaches a uniform
// fraction of the total.
std::int32_t TokenSampler::draw(std::span<const float> logits) {
    const std::span<const std::int32_t> candidates(candidates_.data(), candidateCount_);
    weights_.resize(candidates.size());
    float top = -INFINITY;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        weights_[k] = penalised(candidates[k], logits[at(candidates[k])]) / settings_.temperature;
        top = std::max(top, weights_[k]);
    }
    double total = 0;
    for (float& weight : weights_) {
        weight = std::exp(weight - top);
        total += weight;
    }
    const double target = total * std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    double running = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        running += weights_[k];
        if (running >= target)
            return candidates[k];
    }
    return candidates.back();
}

} // namespace velnote
