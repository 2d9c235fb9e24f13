#include "platform/ml/networks/GgmlSupport.h"

#include "support/TempDir.h"
#include "support/ThreadCount.h"

#include <cstdlib>
#include <fstream>
#include <ggml-cpu.h>
#include <ggml.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velnote::platform::ml {
namespace {

constexpr const char* kReport = "VELNOTE_TEST_POLICY_REPORT";

void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A child process calls startWithShortSpinningWorkers with the environment's variable `name` set to
// `value` (neither OpenMP variable when null); the program it starts again runs this test alone,
// which then only reports the spin count it started with. Returns what was reported: the new
// start's spin count, or "returned".
std::string reportFromChild(const char* name, const char* value, const std::string& report) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::unsetenv("OMP_WAIT_POLICY");
        ::unsetenv("GOMP_SPINCOUNT");
        if (name)
            ::setenv(name, value, 1);
        ::setenv(kReport, report.c_str(), 1);
        std::string program = "platform_ml_unit_tests";
        std::string filter = "--gtest_filter=GgmlSupportTest.StartsAgainWithShortSpinsUnlessTheUserChose*";
        char* argv[] = {program.data(), filter.data(), nullptr};
        startWithShortSpinningWorkers(argv);
        write(report, "returned");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::stringstream text;
    text << std::ifstream(report).rdbuf();
    return text.str();
}

TEST(GgmlSupportTest, StartsAgainWithShortSpinsUnlessTheUserChose) {
    if (const char* report = std::getenv(kReport)) { // the program started again
        const char* spins = std::getenv("GOMP_SPINCOUNT");
        write(report, spins ? spins : "unset");
        return;
    }
    velnote::testing::TempDir dir;
    EXPECT_EQ(reportFromChild(nullptr, nullptr, (dir.path() / "unset").string()), "10000");
    EXPECT_EQ(reportFromChild("OMP_WAIT_POLICY", "passive", (dir.path() / "policy").string()), "returned");
    EXPECT_EQ(reportFromChild("GOMP_SPINCOUNT", "300000", (dir.path() / "spins").string()), "returned");
}

// One small graph computed on `threads` threads.
void compute(int threads) {
    ggml_init_params params{1 << 20, nullptr, false};
    ggml_context* context = ggml_init(params);
    ggml_tensor* x = ggml_new_tensor_1d(context, GGML_TYPE_F32, 4096);
    ggml_set_f32(x, 1.0f);
    ggml_cgraph* graph = ggml_new_graph(context);
    ggml_build_forward_expand(graph, ggml_scale(context, ggml_add(context, x, x), 0.5f));
    ASSERT_EQ(ggml_graph_compute_with_ctx(context, graph, threads), GGML_STATUS_SUCCESS);
    ggml_free(context);
}

// The OpenMP workers of a thread's computation stay, asleep, for as long as that thread lives,
// until they are ended; the next computation starts them again.
TEST(GgmlSupportTest, EndingComputeWorkersLeavesTheComputingThreadAlone) {
    std::thread([] {
        const int alone = velnote::testing::threadCount();
        compute(4);
        EXPECT_GT(velnote::testing::threadCount(), alone) << "the workers stay after the computation";
        endComputeWorkers();
        EXPECT_EQ(velnote::testing::threadCountOnceDownTo(alone), alone);
        compute(4);
        EXPECT_GT(velnote::testing::threadCount(), alone);
        endComputeWorkers();
    }).join();
}

} // namespace
} // namespace velnote::platform::ml
