#include "summary/local/LlamaCppTextGenerator.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/fs/Files.h"
#include "platform/llama/LlamaModelCheck.h"
#include "platform/logging/EngineLogging.h"
#include "platform/logging/Logger.h"
#include "platform/process/ResidentMemory.h"
#include "summary/core/NativeSummarizationError.h"
#include "support/ChildProcess.h"
#include "support/DescriptorsExhausted.h"
#include "support/PollUntil.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"
#include "support/TinyLlamaGguf.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <llama.h>
#include <mutex>
#include <random>
#include <thread>

namespace velnote {
namespace {

using testing::TempDir;
using testing::TinyLlamaShape;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
const std::string kPrompt = "<|im_start|>user\nhello<|im_end|>\n<|im_start|>assistant";

LlamaCppTextGenerator::Options machine(std::uint64_t memoryBytes, unsigned processors = 4) {
    return {.machine = {.physicalMemoryBytes = memoryBytes, .processorCount = processors},
            .executor = nullptr};
}

std::filesystem::path writeModel(const TempDir& dir, const std::string& name, const std::string& favoured) {
    const auto path = dir / name;
    TinyLlamaShape shape;
    shape.favouredToken = favoured;
    shape.controlTokens = {"<|im_start|>", "<|im_end|>"};
    testing::writeTinyLlamaGguf(path, shape);
    return path;
}

// A file of `bytes` that takes no room on disk.
std::filesystem::path sparseFile(const TempDir& dir, const std::string& name, std::uint64_t bytes) {
    const auto path = dir / name;
    std::ofstream(path).close();
    std::filesystem::resize_file(path, bytes);
    return path;
}

TEST(LlamaCppTextGeneratorTest, GpuLayersFollowTheModelSizeAndTheMachineMemory) {
    struct Case {
        const char* sizeClass;
        double memoryGB;
        std::int32_t layers;
    };
    for (const Case& c : {Case{"small", 4, 99}, Case{"medium", 24, 99}, Case{"medium", 16, 40},
                          Case{"medium", 12, 20}, Case{"medium", 6, 10}, Case{"large", 32, 60},
                          Case{"large", 16, 20}, Case{"large", 12, 0}, Case{"unknown", 1, 99}})
        EXPECT_EQ(LlamaCppTextGenerator::nGpuLayers(c.sizeClass, c.memoryGB), c.layers)
            << c.sizeClass << " " << c.memoryGB;

    TempDir dir;
    const auto small = sparseFile(dir, "small.gguf", kGiB * 24 / 10);
    const auto large = sparseFile(dir, "large.gguf", kGiB * 5);
    EXPECT_EQ(LlamaCppTextGenerator(machine(8 * kGiB)).calculateOptimalGpuLayers(small), 99);
    EXPECT_EQ(LlamaCppTextGenerator(machine(32 * kGiB)).calculateOptimalGpuLayers(large), 60);
    EXPECT_EQ(LlamaCppTextGenerator(machine(16 * kGiB)).calculateOptimalGpuLayers(large), 20);
    EXPECT_EQ(LlamaCppTextGenerator::estimateParamSize(sparseFile(dir, "edge.gguf", kGiB * 45 / 10)),
              "large");
    EXPECT_EQ(LlamaCppTextGenerator::estimateParamSize(dir / "missing.gguf"), "medium");
}

TEST(LlamaCppTextGeneratorTest, ThreadsAndContextSize) {
    EXPECT_EQ(LlamaCppTextGenerator::threadCount(0), 1);
    EXPECT_EQ(LlamaCppTextGenerator::threadCount(2), 1);
    EXPECT_EQ(LlamaCppTextGenerator::threadCount(4), 2);
    EXPECT_EQ(LlamaCppTextGenerator::threadCount(16), 8);
    // Processors that other work keeps busy are not taken: a loaded machine gets one thread.
    struct Loaded {
        unsigned processors;
        double othersLoad;
        std::int32_t threads;
    };
    for (const Loaded& c : {Loaded{8, 0.3, 6}, Loaded{8, 2.6, 5}, Loaded{8, 6, 2}, Loaded{8, 25, 1},
                            Loaded{8, -3, 6}, Loaded{8, std::nan(""), 6}, Loaded{8, 1e300, 1}})
        EXPECT_EQ(LlamaCppTextGenerator::threadCount(c.processors, c.othersLoad), c.threads)
            << c.processors << " " << c.othersLoad;
    EXPECT_EQ(LlamaCppTextGenerator::contextSize(1000, 400), 1536);
    EXPECT_EQ(LlamaCppTextGenerator::contextSize(1072, 400), 1536);
    EXPECT_EQ(LlamaCppTextGenerator::contextSize(1073, 400), 2048);
    EXPECT_EQ(LlamaCppTextGenerator::contextSize(10, -5), 512);
    EXPECT_EQ(LlamaCppTextGenerator::contextSize(10, INT64_MAX), 2147484160); // no overflow
}

// A prompt goes in the fewest passes of at most 512 tokens, of about one length: no short last
// pass that reads every weight for a few tokens.
TEST(LlamaCppTextGeneratorTest, PromptPiecesAreEven) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 1},      {1, 1},      {511, 511},
                                                           {512, 512},  {513, 257},  {568, 284},
                                                           {1025, 342}, {3000, 500}, {INT32_MAX, 512}};
    for (const auto& [tokens, piece] : cases)
        EXPECT_EQ(LlamaCppTextGenerator::promptPieceLength(tokens), piece) << tokens;
}

// The thread counts the generator chose, in order, from its log.
std::vector<int> threadChoices(const platform::LogCapture& log) {
    std::vector<int> counts;
    for (const auto& record : log.records()) {
        if (const auto at = record.message.find("llama.cpp threads="); at != std::string::npos)
            counts.push_back(std::stoi(record.message.substr(at + 18)));
    }
    return counts;
}

// A generation started while other work keeps every processor busy takes one thread, and takes
// the machine's threads within the same generation once that work ends.
TEST(LlamaCppTextGeneratorTest, AGenerationStartedUnderLoadTakesMoreThreadsWhenTheLoadEnds) {
    TempDir dir;
    const auto path = writeModel(dir, "letter.gguf", "a");
    auto options = machine(8 * kGiB, 4);
    std::atomic<int> samples = 0;
    std::atomic<bool> loaded = true;
    LlamaCppTextGenerator::ProcessorTimes times;
    options.processorTimes = [&] {
        ++samples;
        times.wall += 0.3;
        times.own += 0.1;
        times.busy += 0.1 + (loaded ? 4 * 0.3 : 0.0); // the others' share, then nothing
        if (samples == 5)
            loaded = false;
        return times;
    };
    LlamaCppTextGenerator generator(options);
    platform::LogCapture log;
    EXPECT_EQ(generator.generate(kPrompt, path, 12, 1, 0.4f, [] { return false; }), std::string(12, 'a'));
    EXPECT_EQ(threadChoices(log), (std::vector<int>{1, 2}));
    EXPECT_GE(samples.load(), 12) << "chosen again through the generation";

    generator.setFollowsMachineLoad(false);
    const int before = samples;
    generator.generate(kPrompt, path, 4, 1, 0.4f, [] { return false; });
    EXPECT_EQ(samples, before);
}

// A thread that generated on several threads keeps none of them: a processing pool's thread kept the
// idle OpenMP workers of every summary it had run.
TEST(LlamaCppTextGeneratorTest, AGenerationLeavesNoWorkersOnItsThread) {
    TempDir dir;
    const auto path = writeModel(dir, "letter.gguf", "a");
    platform::ManualClock clock;
    platform::TimerScheduler timers(clock);
    auto options = machine(8 * kGiB, 6);
    options.timers = &timers;
    LlamaCppTextGenerator::ProcessorTimes times;
    options.processorTimes = [&times] {
        times.wall += 0.3; // nothing else runs
        return times;
    };
    LlamaCppTextGenerator generator(options);
    std::thread([&] {
        const int alone = testing::threadCount();
        platform::LogCapture log;
        EXPECT_EQ(generator.generate(kPrompt, path, 4, 1, 0.4f, [] { return false; }), "aaaa");
        EXPECT_EQ(threadChoices(log), std::vector<int>{4});
        EXPECT_EQ(testing::threadCountOnceDownTo(alone), alone);
    }).join();
}

// Other processes that keep the processors busy show in the machine's times, not in this one's.
TEST(LlamaCppTextGeneratorTest, ProcessorTimesSeeOtherProcessesKeepingTheProcessorsBusy) {
    const unsigned processors = LlamaCppTextGenerator::Machine::current().processorCount;
    std::vector<std::unique_ptr<testing::ChildProcess>> spinners;
    for (unsigned i = 0; i < processors; ++i)
        spinners.push_back(std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{"sh", "-c", "while :; do :; done"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = LlamaCppTextGenerator::ProcessorTimes::current();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto end = LlamaCppTextGenerator::ProcessorTimes::current();
    const double elapsed = end.wall - start.wall;
    ASSERT_GT(elapsed, 0.4);
    EXPECT_GE((end.busy - start.busy) - (end.own - start.own), 0.5 * processors * elapsed);
    EXPECT_LT(end.own - start.own, 0.25 * processors * elapsed);
}

TEST(LlamaCppTextGeneratorTest, AnswerBytesBecomeTextWithoutLosingTheAnswer) {
    // A budget that ends inside a character drops only that character.
    EXPECT_EQ(LlamaCppTextGenerator::answerText("決定\xE4\xBA"), "決定");
    EXPECT_EQ(LlamaCppTextGenerator::answerText("ok \xF0\x9F\x98"), "ok");
    EXPECT_EQ(LlamaCppTextGenerator::answerText("\n  決定 \n"), "決定");
    EXPECT_EQ(LlamaCppTextGenerator::answerText("a\xFF"
                                                "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(LlamaCppTextGenerator::answerText("a\x80"), "a\xEF\xBF\xBD");
    EXPECT_EQ(LlamaCppTextGenerator::answerText(""), "");
    // A byte-level vocabulary has a token for the NUL byte; written into "summary.md" it would end
    // the summary early for every reader that stops at it.
    EXPECT_EQ(LlamaCppTextGenerator::answerText(std::string_view("# A\0\n\0- b\0", 9)), "# A\n- b");
}

TEST(LlamaCppTextGeneratorTest, ChatMarkersOfThePromptAreTheModelsSpecialTokens) {
    TempDir dir;
    const auto path = writeModel(dir, "tiny.gguf", "");
    llama_backend_init();
    auto params = llama_model_default_params();
    std::unique_ptr<llama_model, decltype(&llama_model_free)> model(
        llama_model_load_from_file(path.c_str(), params), &llama_model_free);
    ASSERT_TRUE(model);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    const std::vector<llama_token> tokens = LlamaCppTextGenerator::tokenizePrompt("<|im_start|>user", vocab);
    const llama_token start = llama_vocab_n_tokens(vocab) - 2; // the first added control token
    ASSERT_FALSE(tokens.empty());
    EXPECT_NE(std::find(tokens.begin(), tokens.end(), start), tokens.end());
    EXPECT_LE(tokens.size(), 6u); // the marker, "user" and at most a BOS; not twelve byte tokens

    // Another control token's text inside the frame (a transcript quoting one) is read as the
    // characters it is: an end of text in the middle of the prompt would end the model's input there.
    const llama_token end = llama_vocab_n_tokens(vocab) - 1;
    const std::vector<llama_token> quoting = LlamaCppTextGenerator::tokenizePrompt(
        "<|im_start|>user\nsay <|endoftext|> or <|bos|><|im_end|>\n<|im_start|>assistant", vocab);
    EXPECT_EQ(std::count(quoting.begin(), quoting.end(), start), 2);
    EXPECT_EQ(std::count(quoting.begin(), quoting.end(), end), 1);
    EXPECT_EQ(std::count(quoting.begin(), quoting.end(), llama_vocab_eos(vocab)), 0);
    EXPECT_EQ(std::count(quoting.begin() + 1, quoting.end(), llama_vocab_bos(vocab)), 0);
}

TEST(LlamaCppTextGeneratorTest, AnAnswerEndingAtOnceIsRetriedOnceAndStaysEmpty) {
    TempDir dir;
    const auto path = writeModel(dir, "ends.gguf", "<|endoftext|>");
    LlamaCppTextGenerator generator(machine(8 * kGiB));
    platform::LogCapture log;
    EXPECT_EQ(generator.generateAsync(kPrompt, path, 32), "");
    std::size_t retries = 0;
    for (const auto& record : log.records())
        retries += record.message.find("output looked degenerate") != std::string::npos;
    EXPECT_EQ(retries, 1u);
    EXPECT_EQ(generator.loadCount(), 1); // the retry reuses the loaded model
}

TEST(LlamaCppTextGeneratorTest, ADegenerateFirstAnswerGivesTheSecondUnchanged) {
    TempDir dir;
    const auto path = writeModel(dir, "letter.gguf", "a");
    LlamaCppTextGenerator generator(machine(8 * kGiB));
    platform::LogCapture log;
    EXPECT_EQ(generator.generateAsync(kPrompt, path, 12), "aaaaaaaaaaaa");
    EXPECT_TRUE(log.contains("retrying once with adjusted sampling"));
    EXPECT_EQ(generator.generate(kPrompt, path, 0, 1, 0.4f, [] { return false; }), "");
}

// Past the context the model was trained for (256 tokens here, one a byte) its answer is noise, and
// one cut short for want of room would pass for whole: a prompt that leaves no room for its budget
// fails, so that the direct summary takes the chunked road.
TEST(LlamaCppTextGeneratorTest, APromptMustLeaveRoomForItsBudgetInTheTrainedContext) {
    TempDir dir;
    const auto path = writeModel(dir, "letter.gguf", "a");
    LlamaCppTextGenerator generator(machine(8 * kGiB));
    const auto never = [] { return false; };
    EXPECT_EQ(generator.generate(kPrompt, path, 200, 1, 0.4f, never), std::string(200, 'a'));
    EXPECT_THROW(generator.generate(kPrompt, path, 1000, 1, 0.4f, never), LlamaCppGenerationError);
    const std::string longPrompt = "<|im_start|>user\n" + std::string(300, 'x') + "<|im_end|>";
    EXPECT_THROW(generator.generate(longPrompt, path, 8, 1, 0.4f, never), LlamaCppGenerationError);
}

// A model whose logits are not numbers fails the attempt as a decode failure, with no retry.
TEST(LlamaCppTextGeneratorTest, LogitsThatAreNotNumbersAreADecodeFailure) {
    TempDir dir;
    for (const float weight :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(weight);
        TinyLlamaShape shape;
        shape.favouredToken = "a";
        shape.favouredWeight = weight;
        const auto path = dir / "broken.gguf";
        testing::writeTinyLlamaGguf(path, shape);
        LlamaCppTextGenerator generator(machine(8 * kGiB));
        try {
            generator.generateAsync(kPrompt, path, 8);
            ADD_FAILURE() << "no error";
        } catch (const LlamaCppGenerationError& error) {
            EXPECT_EQ(error.kind(), LlamaCppGenerationError::Kind::decodeFailed);
            EXPECT_STREQ(error.what(), "llama.cpp decode failed (code=1)");
        }
    }
}

TEST(LlamaCppTextGeneratorTest, CancellationEndsTheAttemptBeforeTheNextToken) {
    TempDir dir;
    const auto path = writeModel(dir, "letter.gguf", "a");
    LlamaCppTextGenerator generator(machine(8 * kGiB));
    int checks = 0;
    // Checked between tokens and, inside each decode, between the graph's operations.
    EXPECT_THROW(generator.generate(kPrompt, path, 100, 1, 0.4f, [&] { return ++checks == 3; }),
                 platform::CancellationError);
    EXPECT_EQ(checks, 3) << "a stop, once seen, is not asked again";

    // Already cancelled: the model is loaded and the prompt decoded, then the attempt ends, with
    // no second attempt.
    LlamaCppTextGenerator fresh(machine(8 * kGiB));
    std::stop_source stop;
    stop.request_stop();
    platform::LogCapture log;
    EXPECT_THROW(fresh.generateAsync(kPrompt, path, 100, stop.get_token()), platform::CancellationError);
    EXPECT_EQ(fresh.loadedModelPath(), path.string());
    EXPECT_FALSE(log.contains("degenerate"));
}

// Nothing reads the logits of the budget's last token, so it is not decoded: a stop that comes once
// that token is chosen finds the answer whole.
TEST(LlamaCppTextGeneratorTest, TheBudgetsLastTokenIsNotDecoded) {
    TempDir dir;
    const auto path = writeModel(dir, "letter.gguf", "a");
    LlamaCppTextGenerator generator(machine(8 * kGiB));
    for (const std::int64_t budget : {1, 5}) {
        std::int64_t generated = 0;
        EXPECT_EQ(generator.generate(
                      kPrompt, path, budget, 1, 0.4f, [&] { return generated == budget; }, &generated),
                  std::string(static_cast<std::size_t>(budget), 'a'));
    }
}

// An idle application gives its memory back: the model goes once unused for the whole delay, and a
// use in between restarts the wait.
TEST(LlamaCppTextGeneratorTest, AModelUnusedForTheIdleDelayIsLetGo) {
    using namespace std::chrono_literals;
    TempDir dir;
    const auto path = writeModel(dir, "letter.gguf", "a");
    platform::ManualClock clock;
    platform::TimerScheduler timers(clock);
    auto options = machine(8 * kGiB);
    options.timers = &timers;
    LlamaCppTextGenerator generator(options);
    const auto loadedAfter = [&](platform::Clock::Duration idle) {
        clock.advance(idle);
        // The unload runs on the generator's own thread: give it the time to show.
        testing::pollUntil([&] { return !generator.loadedModelPath(); }, 2s);
        return generator.loadedModelPath().has_value();
    };

    generator.generateAsync(kPrompt, path, 4);
    EXPECT_TRUE(loadedAfter(LlamaCppTextGenerator::kIdleUnloadDelay - 1s));
    generator.generateAsync(kPrompt, path, 4);
    EXPECT_TRUE(loadedAfter(2s)) << "the use restarted the wait";
    EXPECT_TRUE(platform::isMapped(path)) << "the weights are mapped while the model is loaded";
    EXPECT_FALSE(loadedAfter(LlamaCppTextGenerator::kIdleUnloadDelay));
    EXPECT_FALSE(platform::isMapped(path)) << "the process holds nothing of the model any more";
    EXPECT_EQ(generator.loadCount(), 1);
    generator.generateAsync(kPrompt, path, 4);
    EXPECT_EQ(generator.loadCount(), 2) << "loaded again when next needed";
}

// Callers are themselves pool jobs (a processing task, the live translation): when every worker
// is one, an attempt that needed another worker would never start.
TEST(LlamaCppTextGeneratorTest, CallsFromEveryPoolWorkerAtOnceAllEnd) {
    TempDir dir;
    const auto path = writeModel(dir, "letter.gguf", "a");
    // Shared with the calls, which outlive the test should they hang.
    auto generator = std::make_shared<LlamaCppTextGenerator>(machine(8 * kGiB));
    platform::ThreadPool& pool = platform::ThreadPool::shared();
    struct Calls {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t started = 0;
        std::size_t ended = 0;
    };
    auto calls = std::make_shared<Calls>();
    const std::size_t workers = pool.threadCount();
    for (std::size_t i = 0; i < workers; ++i) {
        pool.post([calls, workers, generator, path] {
            std::unique_lock lock(calls->mutex);
            ++calls->started;
            calls->changed.notify_all();
            calls->changed.wait(lock, [&] { return calls->started == workers; }); // every worker a caller
            lock.unlock();
            try {
                generator->generateAsync(kPrompt, path, 2, {});
            } catch (const std::exception&) {
            }
            lock.lock();
            ++calls->ended;
            calls->changed.notify_all();
        });
    }
    std::unique_lock lock(calls->mutex);
    EXPECT_TRUE(
        calls->changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls->ended == workers; }));
}

TEST(LlamaCppTextGeneratorTest, TheModelStaysLoadedUntilItsFileOrLayerCountChanges) {
    TempDir dir;
    const auto path = writeModel(dir, "letter.gguf", "a");
    const auto other = writeModel(dir, "other.gguf", "a");
    LlamaCppTextGenerator generator(machine(8 * kGiB));
    const auto answer = [&](const std::filesystem::path& model) {
        return generator.generate(kPrompt, model, 2, 1, 0.4f, [] { return false; });
    };
    EXPECT_EQ(answer(path), "aa");
    EXPECT_EQ(answer(path), "aa");
    EXPECT_EQ(generator.loadCount(), 1);
    EXPECT_EQ(answer(other), "aa");
    EXPECT_EQ(generator.loadedModelPath(), other.string());
    EXPECT_EQ(generator.loadCount(), 2);
    // Grown into the medium class, the same file gets 20 GPU layers on 8 GiB instead of 99.
    std::filesystem::resize_file(other, kGiB * 3);
    EXPECT_EQ(answer(other), "aa");
    EXPECT_EQ(generator.loadCount(), 3);
}

TEST(LlamaCppTextGeneratorTest, AModelThatWouldAbortLlamaCppIsRefusedNamingTheFile) {
    TempDir dir;
    const auto bad = writeModel(dir, "duplicate.gguf", "a");
    testing::duplicateVocabularyToken(bad);
    LlamaCppTextGenerator generator(machine(8 * kGiB));
    try {
        generator.generateAsync(kPrompt, bad, 4);
        FAIL() << "loaded a vocabulary with a duplicate token";
    } catch (const LlamaCppGenerationError& error) {
        EXPECT_EQ(error.kind(), LlamaCppGenerationError::Kind::cannotLoadModel);
        EXPECT_EQ(std::string(error.what()), "llama.cpp model load failed: " + bad.string());
    }
    EXPECT_EQ(generator.loadCount(), 0);
}

// A model file the process cannot open for want of descriptors is not refused (a downloaded one
// would be deleted): the load fails with the system's error and works once descriptors are back.
TEST(LlamaCppTextGeneratorTest, AModelLoadWithoutDescriptorsIsNoRefusalOfTheFile) {
    TempDir dir;
    const auto path = writeModel(dir, "letter.gguf", "a");
    {
        LlamaCppTextGenerator checked(machine(8 * kGiB)); // the file's check passes and is kept
        ASSERT_EQ(checked.generateAsync(kPrompt, path, 1), "a");
    }
    LlamaCppTextGenerator generator(machine(8 * kGiB));
    // What the failed load meets first, met where descriptors are free (see DescriptorsExhausted):
    // the engines' logger that llama.cpp's error reaches, and the error itself.
    (void)basalith::Logging::shared();
    const std::error_code outOfDescriptors = std::make_error_code(std::errc::too_many_files_open);
    ASSERT_TRUE(platform::isOutOfDescriptors(outOfDescriptors));
    (void)std::system_error(outOfDescriptors, "warm");
    try {
        testing::DescriptorsExhausted exhausted;
        generator.generateAsync(kPrompt, path, 1);
        FAIL() << "loaded a model without descriptors";
    } catch (const LlamaCppGenerationError& error) {
        FAIL() << "the file was refused: " << error.what();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::too_many_files_open);
    }
    EXPECT_EQ(generator.generateAsync(kPrompt, path, 1), "a");
}

// A model that does not fit the memory free would thrash or get the process killed; it is refused
// before anything loads, the model loaded before it let go. A system that gives no figure loads
// as before (here a file llama.cpp refuses).
TEST(LlamaCppTextGeneratorTest, AModelLargerThanTheFreeMemoryIsRefusedBeforeLoading) {
    TempDir dir;
    const auto good = writeModel(dir, "letter.gguf", "a");
    const auto large = sparseFile(dir, "large.gguf", 4 * kGiB);
    const std::uint64_t needed = 4 * kGiB + platform::kLlamaWorkingBytes;
    const struct {
        std::optional<std::uint64_t> available;
        bool refused;
    } cases[] = {{needed - 1, true}, {kGiB, true}, {needed, false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        auto options = machine(8 * kGiB);
        options.availableMemory = [&c] { return c.available; };
        LlamaCppTextGenerator generator(options);
        EXPECT_EQ(generator.generateAsync(kPrompt, good, 1), "a");
        try {
            generator.generateAsync(kPrompt, large, 8);
            ADD_FAILURE() << "loaded a file of 4 GiB";
        } catch (const NativeSummarizationError& error) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(error.kind(), NativeSummarizationError::Kind::modelNeedsMoreMemory);
            EXPECT_EQ(error.searchedPaths(),
                      (std::vector<std::string>{"4608", std::to_string(*c.available >> 20)}));
            EXPECT_THAT(error.what(), ::testing::HasSubstr(large.string()));
        } catch (const LlamaCppGenerationError& error) {
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(error.kind(), LlamaCppGenerationError::Kind::cannotLoadModel);
        }
        EXPECT_EQ(generator.loadedModelPath(), std::nullopt);
        EXPECT_EQ(generator.loadCount(), 1);
    }
}

TEST(LlamaCppTextGeneratorTest, AFileThatDoesNotLoadLeavesNoModelLoaded) {
    TempDir dir;
    const auto good = writeModel(dir, "letter.gguf", "a");
    const auto bad = dir / "random.gguf";
    std::mt19937 random(7);
    std::string bytes(4096, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    std::ofstream(bad, std::ios::binary) << bytes;

    LlamaCppTextGenerator generator(machine(8 * kGiB));
    EXPECT_EQ(generator.generateAsync(kPrompt, good, 1), "a");
    platform::LogCapture log;
    try {
        generator.generateAsync(kPrompt, bad, 8);
        FAIL() << "loaded random bytes";
    } catch (const LlamaCppGenerationError& error) {
        EXPECT_EQ(error.kind(), LlamaCppGenerationError::Kind::cannotLoadModel);
        EXPECT_EQ(std::string(error.what()), "llama.cpp model load failed: " + bad.string());
    }
    EXPECT_EQ(generator.loadedModelPath(), std::nullopt);
    // llama.cpp's own errors reach the log (here those of the child that tried the file), even after
    // a generation; its progress lines do not.
    std::size_t errors = 0;
    for (const auto& record : log.records()) {
        if (record.message.starts_with("llama.cpp: ")) {
            EXPECT_EQ(record.level, platform::LogLevel::error) << record.message;
            ++errors;
        }
    }
    EXPECT_GT(errors, 0u);
}

} // namespace
} // namespace velnote
