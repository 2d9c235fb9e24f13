// Goal: the local text generator processes prompts and generates at least as many tokens per second
// as llama.cpp's own llama-bench on the real quantized instruct model of scripts/fetch-models, at 2
// and 8 threads, timed as whole calls: a call that only reads the prompt, and one that also
// generates, whose extra time its generated tokens (as the generator counts them) are set against.
// Each round runs ours and llama-bench, each first in every other round, so that a machine busy
// with other work, rising or falling, weighs on both alike; every round's figures and the ratio of
// the rounds' means are printed at the end, with the load average. BM_Sampler times the choice of
// one token alone, ours against llama.cpp's chain, on the model's own logits.

#include "LlamaBench.h"
#include "platform/llama/LlamaRuntime.h"
#include "summary/local/LlamaCppTextGenerator.h"
#include "summary/local/TokenSampler.h"
#include "support/GenerationTiming.h"
#include "support/RealInstructModel.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <llama.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace velnote {
namespace {
namespace fs = std::filesystem;

constexpr int kGeneratedTokens = 128; // llama-bench's own default
constexpr int kRounds = 4;            // each first in two of them

std::optional<fs::path> benchModel() {
    return testing::realInstructModel();
}

std::string chat(const std::string& user) {
    return "<|im_start|>user\n" + user + "<|im_end|>\n<|im_start|>assistant\n";
}

// Meeting talk of `lines` lines: 21 give 499 tokens, one pass of llama.cpp's graph; 24 give 568,
// which the generator decodes as two even passes and llama-bench as 512 + 56.
std::string meetingPrompt(int lines) {
    std::string talk;
    for (int i = 0; i < lines; ++i)
        talk += "Speaker " + std::to_string(i % 3 + 1) +
                ": we moved the release to next week because the installer still fails on older "
                "machines.\n";
    return chat("Summarise this meeting.\n" + talk);
}

// A request the small model answers at length, so that it goes on for all the tokens asked of it as
// llama-bench does (which never stops at an end of text): asked to count, it ended after 32.
const std::string kGenerationPrompt =
    chat("Write a long story about a lighthouse keeper and his cat. Use at least 500 words.");

struct ModelDeleter {
    void operator()(llama_model* model) const { llama_model_free(model); }
};

// The prompt's length in tokens as the generator tokenises it, so that llama-bench processes as many.
int promptTokens(const fs::path& model, const std::string& prompt) {
    auto params = llama_model_default_params();
    params.vocab_only = true;
    std::unique_ptr<llama_model, ModelDeleter> vocabulary(llama_model_load_from_file(model.c_str(), params));
    if (!vocabulary)
        throw std::runtime_error("cannot read the vocabulary of " + model.string());
    return static_cast<int>(
        LlamaCppTextGenerator::tokenizePrompt(prompt, llama_model_get_vocab(vocabulary.get())).size());
}

LlamaCppTextGenerator& generator(int threads) {
    static std::map<int, std::unique_ptr<LlamaCppTextGenerator>> generators;
    auto& slot = generators[threads];
    if (!slot) {
        LlamaCppTextGenerator::Options options;
        options.machine.processorCount = static_cast<unsigned>(threads) + 2; // it leaves two
        slot = std::make_unique<LlamaCppTextGenerator>(options);
        slot->setFollowsMachineLoad(false); // the same count as llama-bench's, whatever else runs
    }
    return *slot;
}

// Prompt tokens per second: a whole call that generates nothing (tokenising, the context and the
// prompt's decode; the model is already loaded).
double ourPromptRate(const fs::path& model, const std::string& prompt, int threads, int tokens) {
    return tokens / testing::timeGeneration(generator(threads), prompt, model, 0).seconds;
}

// Generated tokens per second: the tokens of a whole call over the time it took beyond the same
// call's prompt pass alone, as llama-bench times its tokens after its prompt.
double ourGenerationRate(const fs::path& model, int threads) {
    const auto rates =
        testing::generationRates(generator(threads), kGenerationPrompt, 0, model, kGeneratedTokens);
    if (rates.generatedTokens < kGeneratedTokens)
        std::fprintf(stderr, "the model ended after %lld of %d tokens\n",
                     static_cast<long long>(rates.generatedTokens), kGeneratedTokens);
    return rates.generation;
}

// llama-bench's figure (tokens per second, one repetition after its warm-up). Its generation runs
// after `depth` tokens already in the context, as ours runs after its prompt: at depth 0 each token
// attends to fewer, and on this small model that alone is several percent (measured: 90 tokens per
// second at depth 0, 86 at 30, 56 at 200, on 2 threads).
double llamaBenchRate(const fs::path& model, int threads, int promptTokens, int generatedTokens,
                      int depth = 0) {
    return bench::runLlamaBench("-m " + model.string() + " -p " + std::to_string(promptTokens) + " -n " +
                                std::to_string(generatedTokens) + " -d " + std::to_string(depth) + " -t " +
                                std::to_string(threads) + " -r 1")
        .at(0)
        .at("avg_ts")
        .get<double>();
}

struct Round {
    double ours = 0;
    double theirs = 0;
};

// One round: `ours` and `theirs` timed one after the other, `theirs` first in every other round.
Round runRound(std::size_t done, const std::function<double()>& ours, const std::function<double()>& theirs) {
    Round round;
    if (done % 2 == 1)
        round.theirs = theirs();
    round.ours = ours();
    if (done % 2 == 0)
        round.theirs = theirs();
    return round;
}

std::map<std::string, std::vector<Round>> rounds; // by "pp 2", "tg 8", ...

void printRound(const std::vector<Round>& done) {
    std::fprintf(stderr, "round %zu: ours %.1f, llama-bench %.1f tokens/s, ratio %.3f, load %s\n",
                 done.size(), done.back().ours, done.back().theirs, done.back().ours / done.back().theirs,
                 bench::loadAverage().c_str());
}

void report(benchmark::State& state, const std::vector<Round>& done) {
    double ours = 0;
    double theirs = 0;
    for (const Round& round : done) {
        ours += round.ours / static_cast<double>(done.size());
        theirs += round.theirs / static_cast<double>(done.size());
    }
    state.counters["tokens_per_second"] = ours;
    state.counters["llama_bench_tokens_per_second"] = theirs;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

// One round per iteration: ours, then llama-bench.
void BM_Prompt(benchmark::State& state) {
    const auto model = benchModel();
    if (!model || !fs::exists(VELNOTE_LLAMA_BENCH)) {
        state.SkipWithError("no model or no llama-bench: run scripts/install-deps and scripts/fetch-models");
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    const std::string prompt = meetingPrompt(static_cast<int>(state.range(1)));
    const int tokens = promptTokens(*model, prompt);
    ourPromptRate(*model, prompt, threads, tokens); // loads the model, as llama-bench's warm-up run
    auto& done = rounds["pp" + std::to_string(tokens) + " t" + std::to_string(threads)];
    for (auto _ : state) {
        done.push_back(runRound(
            done.size(), [&] { return ourPromptRate(*model, prompt, threads, tokens); },
            [&] { return llamaBenchRate(*model, threads, tokens, 0); }));
        printRound(done);
    }
    report(state, done);
}

void BM_Generation(benchmark::State& state) {
    const auto model = benchModel();
    if (!model || !fs::exists(VELNOTE_LLAMA_BENCH)) {
        state.SkipWithError("no model or no llama-bench: run scripts/install-deps and scripts/fetch-models");
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    const int depth = promptTokens(*model, kGenerationPrompt);
    ourGenerationRate(*model, threads);
    auto& done = rounds["tg" + std::to_string(kGeneratedTokens) + "@d" + std::to_string(depth) + " t" +
                        std::to_string(threads)];
    for (auto _ : state) {
        done.push_back(runRound(
            done.size(), [&] { return ourGenerationRate(*model, threads); },
            [&] { return llamaBenchRate(*model, threads, 0, kGeneratedTokens, depth); }));
        printRound(done);
    }
    report(state, done);
}

struct ContextDeleter {
    void operator()(llama_context* context) const { llama_free(context); }
};
struct ChainDeleter {
    void operator()(llama_sampler* chain) const { llama_sampler_free(chain); }
};

// The model's logits at each token of a short greedy answer.
const std::vector<std::vector<float>>& realLogits(const fs::path& path) {
    static const std::vector<std::vector<float>> all = [&] {
        std::unique_ptr<llama_model, ModelDeleter> model(
            llama_model_load_from_file(path.c_str(), llama_model_default_params()));
        if (!model)
            throw std::runtime_error("cannot load " + path.string());
        const llama_vocab* vocab = llama_model_get_vocab(model.get());
        auto params = llama_context_default_params();
        params.n_ctx = 512;
        std::unique_ptr<llama_context, ContextDeleter> context(llama_init_from_model(model.get(), params));
        if (!context)
            throw std::runtime_error("cannot create a context");
        std::vector<llama_token> prompt = LlamaCppTextGenerator::tokenizePrompt(kGenerationPrompt, vocab);
        llama_batch batch = llama_batch_get_one(prompt.data(), static_cast<std::int32_t>(prompt.size()));
        llama_token next = 0;
        std::vector<std::vector<float>> logits;
        for (int step = 0; step < 64; ++step) {
            if (llama_decode(context.get(), batch) != 0)
                throw std::runtime_error("decode failed");
            const float* row = llama_get_logits_ith(context.get(), -1);
            logits.emplace_back(row, row + llama_vocab_n_tokens(vocab));
            next = static_cast<llama_token>(std::max_element(logits.back().begin(), logits.back().end()) -
                                            logits.back().begin());
            batch = llama_batch_get_one(&next, 1);
        }
        return logits;
    }();
    return all;
}

// One token's choice from the model's logits at the generator's first temperature: TokenSampler
// (argument 0) against llama.cpp's chain of the same penalty, temperature and seed (argument 1),
// the latter with the copy into its candidate array that llama_sampler_sample makes.
void BM_Sampler(benchmark::State& state) {
    const auto model = benchModel();
    if (!model) {
        state.SkipWithError("no model: run scripts/fetch-models");
        return;
    }
    const auto& logits = realLogits(*model);
    const auto vocabulary = static_cast<std::int32_t>(logits.front().size());
    TokenSampler ours({.vocabularySize = vocabulary,
                       .penaltyWindow = 2048,
                       .repeatPenalty = 1.1f,
                       .temperature = 0.4f,
                       .seed = 1234});
    std::unique_ptr<llama_sampler, ChainDeleter> chain(
        llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_penalties(vocabulary, 2048, 1.1f, 0.0f, 0.0f));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(0.4f));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(1234));
    std::vector<llama_token_data> candidates(logits.front().size());
    std::size_t step = 0;
    for (auto _ : state) {
        const std::vector<float>& row = logits[step++ % logits.size()];
        if (state.range(0) == 0) {
            const std::int32_t token = ours.sample(row).value_or(0);
            ours.accept(token);
            benchmark::DoNotOptimize(token);
        } else {
            for (std::size_t i = 0; i < row.size(); ++i)
                candidates[i] = {static_cast<llama_token>(i), row[i], 0.0f};
            llama_token_data_array array{candidates.data(), candidates.size(), -1, false};
            llama_sampler_apply(chain.get(), &array);
            llama_sampler_accept(chain.get(), candidates[static_cast<std::size_t>(array.selected)].id);
        }
    }
}
BENCHMARK(BM_Sampler)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Prompt)
    ->ArgsProduct({{2, 8}, {21, 24}})
    ->Iterations(kRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Generation)->Arg(2)->Arg(8)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace velnote

int main(int argc, char** argv) {
    // llama.cpp's log lines go to the log, errors only
    const auto llamaLibrary = velnote::platform::holdLlamaLibrary();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [test, done] : velnote::rounds) {
        double ours = 0;
        double theirs = 0;
        std::printf("%-10s", test.c_str());
        for (const auto& round : done) {
            std::printf("  %.0f/%.0f (%.3f)", round.ours, round.theirs, round.ours / round.theirs);
            ours += round.ours;
            theirs += round.theirs;
        }
        std::printf("  ours/llama-bench %.3f%s\n", ours / theirs, " (goal >= 1.0)");
    }
    std::printf("load average %s\n", velnote::bench::loadAverage().c_str());
    return 0;
}
