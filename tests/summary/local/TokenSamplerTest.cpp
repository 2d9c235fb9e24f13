#include "summary/local/TokenSampler.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <llama.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace velnote {
namespace {

using Logits = std::function<std::vector<float>(std::mt19937&)>;

struct ChainDeleter {
    void operator()(llama_sampler* chain) const { llama_sampler_free(chain); }
};

// llama.cpp's own chain of the same penalty, temperature and seed.
std::unique_ptr<llama_sampler, ChainDeleter> llamaChain(const TokenSampler::Settings& settings) {
    std::unique_ptr<llama_sampler, ChainDeleter> chain(
        llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(chain.get(),
                            llama_sampler_init_penalties(settings.vocabularySize, settings.penaltyWindow,
                                                         settings.repeatPenalty, 0.0f, 0.0f));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(settings.temperature));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(settings.seed));
    return chain;
}

llama_token llamaChoice(llama_sampler* chain, const std::vector<float>& logits) {
    std::vector<llama_token_data> data(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i)
        data[i] = {static_cast<llama_token>(i), logits[i], 0.0f};
    llama_token_data_array array{data.data(), data.size(), -1, false};
    llama_sampler_apply(chain, &array);
    return data[static_cast<std::size_t>(array.selected)].id;
}

Logits normal(int vocabulary, float mean, float spread) {
    return [=](std::mt19937& random) {
        std::normal_distribution<float> value(mean, spread);
        std::vector<float> logits(static_cast<std::size_t>(vocabulary));
        for (float& logit : logits)
            logit = value(random);
        return logits;
    };
}

// A model's shape: a broad spread with a handful of tokens standing out.
Logits peaked(int vocabulary, float height) {
    return [=](std::mt19937& random) {
        std::vector<float> logits = normal(vocabulary, 0.0f, 2.5f)(random);
        std::uniform_int_distribution<std::size_t> token(0, logits.size() - 1);
        for (int i = 0; i < 4; ++i)
            logits[token(random)] += height - static_cast<float>(i) * 1.5f;
        return logits;
    };
}

Logits uniform(int vocabulary, float low, float high) {
    return [=](std::mt19937& random) {
        std::uniform_real_distribution<float> value(low, high);
        std::vector<float> logits(static_cast<std::size_t>(vocabulary));
        for (float& logit : logits)
            logit = value(random);
        return logits;
    };
}

// Few distinct values, so that many tokens tie.
Logits ties(int vocabulary) {
    return [=](std::mt19937& random) {
        std::uniform_int_distribution<int> value(0, 2);
        std::vector<float> logits(static_cast<std::size_t>(vocabulary));
        for (float& logit : logits)
            logit = static_cast<float>(value(random));
        return logits;
    };
}

// Each token above the one before: the best so far keeps changing to the last token.
Logits rising(int vocabulary) {
    return [=](std::mt19937& random) {
        std::vector<float> logits = normal(vocabulary, 0.0f, 4.0f)(random);
        std::sort(logits.begin(), logits.end());
        return logits;
    };
}

// The same token far ahead at every step, so that the best token is always a penalised one.
Logits sameTokenAhead(int vocabulary) {
    return [=](std::mt19937& random) {
        std::vector<float> logits = normal(vocabulary, 0.0f, 2.0f)(random);
        logits[5] += 12.0f;
        return logits;
    };
}

Logits flat(int vocabulary) {
    return [=](std::mt19937&) { return std::vector<float>(static_cast<std::size_t>(vocabulary), 0.0f); };
}

struct Case {
    std::string name;
    TokenSampler::Settings settings;
    Logits logits;
    int steps = 300;
};

TEST(TokenSamplerTest, ChoosesTheTokensOfLlamasChainWithTheSameSeed) {
    constexpr int kVocabulary = 49152;
    const auto settings = [](int vocabulary, float temperature, std::uint32_t seed, int window = 2048) {
        return TokenSampler::Settings{.vocabularySize = vocabulary,
                                      .penaltyWindow = window,
                                      .repeatPenalty = 1.1f,
                                      .temperature = temperature,
                                      .seed = seed};
    };
    const std::vector<Case> cases = {
        {"model-like", settings(kVocabulary, 0.4f, 1234), peaked(kVocabulary, 14.0f)},
        {"model-like, retry sampling", settings(kVocabulary, 0.85f, 9973), peaked(kVocabulary, 14.0f)},
        {"one token far ahead", settings(kVocabulary, 0.4f, 7), peaked(kVocabulary, 60.0f), 100},
        {"flat: every token within reach", settings(kVocabulary, 0.4f, 11), flat(kVocabulary), 100},
        {"wide range, most out of reach", settings(kVocabulary, 0.85f, 5), uniform(kVocabulary, -300, 300),
         100},
        {"ties", settings(1000, 0.4f, 3), ties(1000)},
        {"rising logits", settings(kVocabulary, 0.85f, 4), rising(kVocabulary), 50},
        {"the best token penalised", settings(1000, 0.4f, 6), sameTokenAhead(1000)},
        {"penalties decide: small vocabulary", settings(64, 0.85f, 21), normal(64, 1.0f, 1.0f), 3000},
        {"penalties on negative logits", settings(64, 0.4f, 22), normal(64, -6.0f, 1.0f), 3000},
        {"short window wraps", settings(32, 0.85f, 23, 5), normal(32, 0.0f, 0.5f), 2000},
        {"no window", settings(32, 0.85f, 24, 0), normal(32, 0.0f, 2.0f)},
        {"greedy", settings(500, 0.0f, 25), normal(500, 0.0f, 0.3f)},
        {"one token", settings(1, 0.4f, 26), normal(1, 0.0f, 1.0f), 20},
        {"two tokens", settings(2, 0.85f, 27), normal(2, 0.0f, 1.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenSampler ours(c.settings);
        const auto theirs = llamaChain(c.settings);
        std::mt19937 random(99);
        for (int step = 0; step < c.steps; ++step) {
            const std::vector<float> logits = c.logits(random);
            const std::optional<std::int32_t> chosen = ours.sample(logits);
            const llama_token expected = llamaChoice(theirs.get(), logits);
            ASSERT_EQ(chosen, expected) << "step " << step;
            ours.accept(*chosen);
            llama_sampler_accept(theirs.get(), expected);
        }
    }
}

TEST(TokenSamplerTest, LogitsThatAreNotOneFiniteNumberPerTokenChooseNothing) {
    const TokenSampler::Settings settings{
        .vocabularySize = 8, .penaltyWindow = 4, .repeatPenalty = 1.1f, .temperature = 0.4f, .seed = 1};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<std::string, std::vector<float>>> table = {
        {"NaN", {0, 1, 2, nan, 4, 5, 6, 7}},
        {"NaN first", {nan, 1, 2, 3, 4, 5, 6, 7}},
        {"infinity", {0, 1, 2, 3, inf, 5, 6, 7}},
        {"minus infinity", {0, 1, 2, 3, 4, 5, 6, -inf}},
        {"one short", {0, 1, 2, 3, 4, 5, 6}},
        {"one over", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"none", {}},
    };
    TokenSampler sampler(settings);
    for (const auto& [name, logits] : table)
        EXPECT_EQ(sampler.sample(logits), std::nullopt) << name;
    EXPECT_EQ(TokenSampler({.vocabularySize = 0}).sample({}), std::nullopt);
    EXPECT_TRUE(sampler.sample(std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}).has_value());
}

} // namespace
} // namespace velnote
