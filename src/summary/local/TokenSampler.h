#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace velnote {

// Picks the next token from a model's logits as llama.cpp's chain of repeat penalty, temperature
// and seeded draw does (the same choices for the same seed), without its passes over the whole
// vocabulary: the penalty touches only the tokens in its window, and the probabilities are taken
// only for the tokens within reach of the best one. One per generation, on its thread.
class TokenSampler {
  public:
    struct Settings {
        std::int32_t vocabularySize = 0; // logits per token; below 1 nothing is ever sampled
        std::int32_t penaltyWindow = 0;  // the last accepted tokens whose logits are penalised; 0: none
        // A penalised logit is divided by it (multiplied when negative); below 1 counts as 1.
        float repeatPenalty = 1.0f;
        float temperature = 1.0f; // the logits are divided by it; <= 0: the most likely token
        std::uint32_t seed = 0;   // of the draw, used as it stands
    };

    explicit TokenSampler(const Settings& settings);

    // The chosen token, or nothing when `logits` is not one finite number per vocabulary token.
    // Every call that chooses advances the draw by one number, as the chain's does.
    std::optional<std::int32_t> sample(std::span<const float> logits);
    // Adds a generated token to the penalty window (once per token); others are ignored.
    void accept(std::int32_t token);

  private:
    bool penalises(std::int32_t token) const;
    float penalty(float logit) const;
    float penalised(std::int32_t token, float logit) const;
    float reachFrom(float floor) const;
    std::optional<float> collectCandidates(std::span<const float> logits);
    void keepWithinReach(std::span<const float> logits, float top);
    std::int32_t mostLikely(std::span<const float> logits);
    std::int32_t draw(std::span<const float> logits);

    const Settings settings_;
    std::mt19937 random_;
    std::vector<std::int32_t> window_;      // ring of the last accepted tokens, -1 where none yet
    std::size_t windowNext_ = 0;            // where the next accepted token goes
    std::vector<std::int32_t> windowCount_; // per vocabulary token: its places in the window
    // The tokens within reach: the first candidateCount_, in vocabulary order as the chain sums them.
    std::vector<std::int32_t> candidates_;
    std::size_t candidateCount_ = 0;
    std::vector<float> weights_; // the candidates' scaled logits, then their exponentials
};

} // namespace velnote
