#pragma once

#include "summary/local/LlamaCppTextGenerator.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velnote::testing {

// One whole call of the generator on the calling thread: its prompt pass, then its tokens.
struct TimedGeneration {
    double seconds = 0;
    std::int64_t tokens = 0; // generated, as the generator counts them
};

inline TimedGeneration timeGeneration(LlamaCppTextGenerator& generator, std::string_view prompt,
                                      const std::filesystem::path& model, std::int64_t budget) {
    TimedGeneration timed;
    const auto start = std::chrono::steady_clock::now();
    generator.generate(
        prompt, model, budget, 1234, 0.4f, [] { return false; }, &timed.tokens);
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return timed;
}

// Tokens per second of whole calls: the prompt's `promptTokens` over a call that generates
// nothing, and the tokens a call with `budget` generates over the time it took beyond that.
struct GenerationRates {
    double prompt = 0;
    double generation = 0;
    std::int64_t generatedTokens = 0;
};

inline GenerationRates generationRates(LlamaCppTextGenerator& generator, std::string_view prompt,
                                       std::int64_t promptTokens, const std::filesystem::path& model,
                                       std::int64_t budget) {
    const TimedGeneration promptPass = timeGeneration(generator, prompt, model, 0);
    const TimedGeneration whole = timeGeneration(generator, prompt, model, budget);
    GenerationRates rates;
    rates.generatedTokens = whole.tokens;
    if (promptPass.seconds > 0)
        rates.prompt = static_cast<double>(promptTokens) / promptPass.seconds;
    if (const double generating = whole.seconds - promptPass.seconds; generating > 0)
        rates.generation = static_cast<double>(whole.tokens) / generating;
    return rates;
}

} // namespace velnote::testing
