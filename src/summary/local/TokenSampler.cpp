#include "summary/local/TokenSampler.h"

#include <algorithm>
#include <cmath>

namespace velnote {
namespace {

// A token whose scaled logit lies this far below the best one weighs less than e^-32 of it: all
// of them together move the draw's running sum by under 1e-9 of the total, so a draw would have
// to fall that close to a boundary between two tokens to choose otherwise than the full sum.
constexpr float kReach = 32.0f;

std::size_t at(std::int32_t token) {
    return static_cast<std::size_t>(token);
}

// The highest logit, or NaN when any is not finite. Four lanes of their own keep the processor's
// comparisons in flight: a single running maximum would wait for the one before at every token.
float highest(std::span<const float> logits) {
    float top0 = -INFINITY, top1 = -INFINITY, top2 = -INFINITY, top3 = -INFINITY;
    float nan0 = 0, nan1 = 0, nan2 = 0, nan3 = 0; // x * 0 is NaN exactly for an infinite or NaN x
    std::size_t i = 0;
    for (; i + 4 <= logits.size(); i += 4) {
        top0 = std::max(top0, logits[i]);
        top1 = std::max(top1, logits[i + 1]);
        top2 = std::max(top2, logits[i + 2]);
        top3 = std::max(top3, logits[i + 3]);
        nan0 += logits[i] * 0.0f;
        nan1 += logits[i + 1] * 0.0f;
        nan2 += logits[i + 2] * 0.0f;
        nan3 += logits[i + 3] * 0.0f;
    }
    for (; i < logits.size(); ++i) {
        top0 = std::max(top0, logits[i]);
        nan0 += logits[i] * 0.0f;
    }
    return std::isnan(nan0 + nan1 + nan2 + nan3) ? NAN : std::max({top0, top1, top2, top3});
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

float TokenSampler::penalised(std::int32_t token, float logit) const {
    if (windowCount_.empty() || windowCount_[at(token)] == 0 || settings_.repeatPenalty <= 1.0f)
        return logit;
    return logit <= 0 ? logit * settings_.repeatPenalty : logit / settings_.repeatPenalty;
}

std::optional<std::int32_t> TokenSampler::sample(std::span<const float> logits) {
    if (settings_.vocabularySize < 1 || logits.size() != at(settings_.vocabularySize))
        return std::nullopt;
    const float top = highest(logits);
    if (std::isnan(top))
        return std::nullopt;
    // A penalty only lowers a logit, so the best penalised one is at least `floor`, and every token
    // within reach of it has a raw logit above the threshold (the margin covers rounding).
    const float floor = bestPenalisedAtLeast(logits, top);
    const float width = settings_.temperature > 0 ? kReach * settings_.temperature : 0.0f;
    collectCandidates(logits, floor - width - (std::abs(floor) + width) * 1e-3f - 1e-3f);
    return settings_.temperature > 0 ? draw(logits) : mostLikely(logits);
}

// `top`, or its penalised value when a token in the penalty window has it: either way no more than
// the best penalised logit.
float TokenSampler::bestPenalisedAtLeast(std::span<const float> logits, float top) const {
    for (const std::int32_t token : window_)
        if (token >= 0 && logits[at(token)] == top)
            return penalised(token, top);
    return top;
}

// Blocks whose best logit falls short are passed over whole; few blocks hold a candidate.
void TokenSampler::collectCandidates(std::span<const float> logits, float threshold) {
    constexpr std::size_t kBlock = 8;
    candidates_.resize(logits.size());
    std::size_t count = 0;
    const auto take = [&](std::size_t i) {
        candidates_[count] = static_cast<std::int32_t>(i);
        count += logits[i] >= threshold ? 1 : 0;
    };
    std::size_t i = 0;
    for (; i + kBlock <= logits.size(); i += kBlock)
        if (*std::max_element(logits.begin() + static_cast<std::ptrdiff_t>(i),
                              logits.begin() + static_cast<std::ptrdiff_t>(i + kBlock)) >= threshold)
            for (std::size_t k = i; k < i + kBlock; ++k)
                take(k);
    for (; i < logits.size(); ++i)
        take(i);
    candidateCount_ = count;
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
