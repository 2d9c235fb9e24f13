// Goal: a one-hour meeting (about 9,000 words) summarised through the local road on 2 threads with
// the real quantized instruct model of scripts/fetch-models takes at most 1.15 times its floor: the
// time llama-bench needs to process the same prompts and generate the same number of tokens at the
// same context depths, measured by llama-bench right after each call (ours and the yardstick turn
// about). Each model call's prompt and answer length are printed beside its floor as it ends, and
// the load average. Then the same summary runs again with every processor kept busy by threads of
// the bench's own, as a machine busy with other work would, the generator choosing its threads from
// the machine's load as the application's does, and its time is reported as a ratio to the quiet
// run's.

#include "LlamaBench.h"
#include "platform/llama/LlamaRuntime.h"
#include "processing/modelslot/ModelExecutionScheduler.h"
#include "summary/local/LlamaCppTextGenerator.h"
#include "summary/local/LlamaSummarizationPipeline.h"
#include "support/RealInstructModel.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <llama.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 2;
constexpr int kDepthProbeTokens = 32; // generated at each depth to learn llama-bench's rate there

// One hour of two people talking (about 9,000 words): a line every eight seconds, the topics
// changing every few minutes as in a real meeting.
std::string oneHourTranscript() {
    const std::vector<std::string> topics = {
        "the mobile release", "the billing migration", "the hiring plan",  "the support backlog",
        "the office move",    "the security audit",    "the partner demo", "the quarterly budget"};
    const std::vector<std::string> says = {
        "I think we should move {} to next week because the tests are still failing on older machines",
        "the numbers for {} look better than last month but we still need two more people",
        "can you send me the draft for {} before Thursday so I can review it with the team",
        "we agreed that {} needs a single owner, and Maria will take it from tomorrow",
        "the customer asked again about {} and expects an answer by the end of the week",
        "let us write down the open questions on {} and go through them one by one",
        "my concern with {} is the cost, we spent almost twice what we planned in March",
        "I will check with finance whether {} can start before the contract is signed"};
    std::ostringstream out;
    for (int line = 0; line < 450; ++line) {
        const int second = line * 8;
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
        std::string text = says[static_cast<std::size_t>(line * 7 + line / 5) % says.size()];
        text.replace(text.find("{}"), 2, topics[static_cast<std::size_t>(line / 40) % topics.size()]);
        out << (line % 2 == 0 ? "[MIC " : "[SYS ") << stamp << "] " << text << ".\n";
    }
    return out.str();
}

// Keeps every processor busy while it lives: one spinning thread per processor.
class BusyProcessors {
  public:
    BusyProcessors() {
        const unsigned count = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned n = 0; n < count; ++n) {
            threads_.emplace_back([](std::stop_token stop) {
                volatile std::uint64_t spins = 0;
                while (!stop.stop_requested())
                    spins = spins + 1;
            });
        }
    }
    std::size_t count() const { return threads_.size(); }

  private:
    std::vector<std::jthread> threads_;
};

struct ModelDeleter {
    void operator()(llama_model* model) const { llama_model_free(model); }
};

struct Call {
    int promptTokens = 0;
    int answerTokens = 0;
    double seconds = 0;
};

int run() {
    const auto found = testing::realInstructModel();
    if (!found || !fs::exists(VELNOTE_LLAMA_BENCH)) {
        std::fprintf(stderr,
                     "no model or no llama-bench: run scripts/install-deps and scripts/fetch-models\n");
        return 1;
    }
    const fs::path model = *found;
    // llama.cpp's log lines go to the log, errors only
    const auto llamaLibrary = platform::holdLlamaLibrary();
    testing::TempDir dir;

    const GenerativeSummaryContext context = testing::meetingContext(dir / "session", oneHourTranscript());
    fs::create_directories(context.sessionDir);

    auto params = llama_model_default_params();
    params.vocab_only = true;
    std::unique_ptr<llama_model, ModelDeleter> vocabulary(llama_model_load_from_file(model.c_str(), params));
    if (!vocabulary)
        throw std::runtime_error("cannot read the vocabulary of " + model.string());
    const llama_vocab* vocab = llama_model_get_vocab(vocabulary.get());
    const auto tokens = [&](const std::string& text) {
        return text.empty() ? 0 : static_cast<int>(LlamaCppTextGenerator::tokenizePrompt(text, vocab).size());
    };

    LlamaCppTextGenerator::Options options;
    options.machine.processorCount = kThreads + 2; // the generator leaves two
    LlamaCppTextGenerator generator(options);
    generator.setFollowsMachineLoad(false); // the same count as its floor's, whatever else runs
    generator.generate("<|im_start|>user\nhi<|im_end|>\n", model, 1, 1234, 0.4f,
                       [] { return false; }); // loads
    ModelExecutionScheduler scheduler;
    std::mutex mutex;
    std::vector<Call> calls;
    double floor = 0;
    bool measureFloor = true;
    std::chrono::duration<double> yardstick{}; // llama-bench's runs, not ours
    const LlamaSummarizationPipeline::Environment environment{
        .generate =
            [&](const std::string& prompt, const fs::path& path, std::int64_t maxTokens,
                std::stop_token stop) {
                const auto start = Clock::now();
                std::string answer = generator.generateAsync(prompt, path, maxTokens, stop);
                const auto end = Clock::now();
                std::lock_guard lock(mutex);
                calls.push_back(
                    {tokens(prompt), tokens(answer), std::chrono::duration<double>(end - start).count()});
                const double callFloor =
                    measureFloor ? bench::llamaBenchFloor(path.string(), kThreads, calls.back().promptTokens,
                                                          calls.back().answerTokens, kDepthProbeTokens)
                                 : 0.0;
                floor += callFloor;
                yardstick += Clock::now() - end;
                std::printf(
                    "call %zu: prompt %d tokens, answer %d tokens, ours %.2f s, floor %.2f s, load %s\n",
                    calls.size(), calls.back().promptTokens, calls.back().answerTokens, calls.back().seconds,
                    callFloor, bench::loadAverage().c_str());
                std::fflush(stdout);
                return answer;
            },
        .scheduler = &scheduler,
        .models = testing::offlineModelStore(dir.path())};

    // The whole summary's time without llama-bench's runs.
    const auto summarise = [&](std::string& summary) {
        yardstick = {};
        const auto start = Clock::now();
        summary = LlamaSummarizationPipeline::buildGenerativeSummary(context, false, model.string(), {},
                                                                     environment);
        return std::chrono::duration<double>(Clock::now() - start - yardstick).count();
    };
    std::string summary;
    const double ours = summarise(summary);
    double modelSeconds = 0;
    for (const Call& call : calls)
        modelSeconds += call.seconds;
    std::istringstream words(context.transcript);
    std::size_t wordCount = 0;
    for (std::string word; words >> word;)
        ++wordCount;
    std::printf("%zu words, %zu model calls, a summary of %zu bytes\n", wordCount, calls.size(),
                summary.size());
    std::printf(
        "ours %.1f s (model calls %.1f s), floor %.1f s, ratio %.3f (goal <= 1.15), load average %s\n", ours,
        modelSeconds, floor, ours / floor, bench::loadAverage().c_str());

    measureFloor = false;
    calls.clear();
    std::string busySummary;
    double busy = 0;
    std::size_t busyThreads = 0;
    {
        const BusyProcessors load;
        busyThreads = load.count();
        generator.setFollowsMachineLoad(true);
        busy = summarise(busySummary);
    }
    std::printf("busy: %zu spinning threads, %zu model calls, ours %.1f s, ratio to the quiet run %.3f, "
                "load average %s\n",
                busyThreads, calls.size(), busy, busy / ours, bench::loadAverage().c_str());
    return 0;
}

} // namespace
} // namespace velnote

int main() {
    try {
        return velnote::run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "local_summary_bench: %s\n", error.what());
        return 1;
    }
}
