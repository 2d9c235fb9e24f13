// The status snapshots of 10,000 sessions (a few years of meetings): a warm build (every session
// unchanged since the last build, so taken from the cache) against a cold one (every
// "session.json" read and decoded) in the same run. Goal: warm within 0.3 times cold (the
// `floor_ratio` counter; here the "floor" is the cold build).
//
// BM_ColdSnapshotsAgainstFindCat: the cold build as a whole process (this program started again
// with "--cold-build <folder>": start, one build, exit) against reading the same files with
// `find <folder> -name session.json -print0 | xargs -0 cat > /dev/null`. Goal: within 1 time.
// With the argument 1 the page cache is dropped before each side (as after a reboot; needs root,
// else the label says the files stayed cached); with 0 both read cached files. The label gives
// the ratio against the goal and the load average the run began with.

#include "FloorComparison.h"
#include "platform/concurrency/SystemClock.h"
#include "processing/sessions/SessionSnapshotBuilder.h"
#include "session/folder/SessionMetadataStore.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velnote {
namespace {
namespace fs = std::filesystem;

constexpr int kSessions = 10000;

struct Folders {
    fs::path root;
    fs::path working;
    fs::path saved;
    bool owned = true; // removed with everything in it when done
    ~Folders() {
        std::error_code ignored;
        if (owned)
            fs::remove_all(root, ignored);
    }
};

const Folders& folders() {
    static const Folders made = [] {
        Folders f;
        f.root = fs::temp_directory_path() / ("velnote-bench-snapshots-" + std::to_string(::getpid()));
        f.working = f.root / "WorkingSessions";
        f.saved = f.root / "Saved";
        fs::remove_all(f.root);
        SessionConfig config;
        config.summary.provider = "local";
        for (int i = 0; i < kSessions; ++i) {
            // Most sessions are closed into the saved folder; a few are still being worked on.
            const fs::path dir = (i % 20 == 0 ? f.working : f.saved) / ("session-" + std::to_string(i));
            fs::create_directories(dir);
            SessionMetadataStore::write(SessionMetadata::initial(config, platform::SystemClock::shared()),
                                        dir);
        }
        return f;
    }();
    return made;
}

SessionSnapshotBuilder::Dependencies dependencies(const Folders& f) {
    return {[&f] { return f.working; }, [&f] { return ResolvedDirectory{.url = f.saved}; }, nullptr};
}

void BM_WarmAgainstColdSnapshots(benchmark::State& state) {
    const Folders& f = folders();
    SessionSnapshotBuilder warm(dependencies(f));
    warm.snapshotAll({}, {});
    bench::compareWithFloor(
        state, [] {}, [&] { benchmark::DoNotOptimize(warm.snapshotAll({}, {})); },
        [&] {
            SessionSnapshotBuilder cold(dependencies(f));
            benchmark::DoNotOptimize(cold.snapshotAll({}, {}));
        });
    state.counters["sessions"] = kSessions;
}
BENCHMARK(BM_WarmAgainstColdSnapshots)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void runProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");
}

// Empties the page cache (after writing back what is dirty); false when that is refused.
bool dropPageCache() {
    ::sync();
    std::ofstream control("/proc/sys/vm/drop_caches");
    control << "3\n";
    control.flush();
    return control.good();
}

std::string goalLabel(double ratio, double load, bool cold) {
    char text[128];
    std::snprintf(text, sizeof text, "%s: %.2fx find|cat, goal <= 1.0x %s, load %.2f",
                  cold ? "cold" : "cached", ratio, ratio <= 1.0 ? "met" : "MISSED", load);
    return text;
}

void BM_ColdSnapshotsAgainstFindCat(benchmark::State& state) {
    const Folders& f = folders();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const bool wantCold = state.range(0) == 1;
    bool cold = wantCold;
    double load = 0;
    ::getloadavg(&load, 1);
    bench::compareWithFloor(
        state,
        [&] {
            if (wantCold)
                cold = dropPageCache() && cold;
        },
        [&] {
            runProcess({self, "--cold-build", f.root.string()});
        },
        [&] {
            runProcess({"/bin/sh", "-c", "find \"$0\" -name session.json -print0 | xargs -0 cat > /dev/null",
                        f.root.string()});
        });
    state.counters["sessions"] = kSessions;
    state.counters["load"] = load;
    std::string label = goalLabel(state.counters["floor_ratio"], load, cold);
    if (wantCold && !cold)
        label += " (page cache could not be dropped: not cold)";
    state.SetLabel(label);
}
BENCHMARK(BM_ColdSnapshotsAgainstFindCat)
    ->ArgName("dropCache")
    ->Arg(1)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdSnapshotsAgainstFindCat)
    ->ArgName("dropCache")
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// The child of BM_ColdSnapshotsAgainstFindCat: one cold build of the folders under `root`.
int coldBuild(const fs::path& root) {
    const Folders f{root, root / "WorkingSessions", root / "Saved", false};
    SessionSnapshotBuilder cold(dependencies(f));
    return cold.snapshotAll({}, {}).size() == kSessions ? 0 : 1;
}

} // namespace
} // namespace velnote

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--cold-build")
        return velnote::coldBuild(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
