// One change to a session's "session.json" through the metadata store (lock, read, decode,
// change, encode, atomic replace) against its floor in the same run: writing the same bytes to a
// new file, syncing it and renaming it over the old one, then syncing the folder, as the store
// does so that the new name survives a crash (BM_MetadataUpdateAgainstFloor); and against the
// same floor without the folder's sync (BM_MetadataUpdateAgainstFileSyncOnly). Both folders hold
// the audio chunks of an hour-long session. The store's price over the floor is the `floor_ratio`
// counter; goal: within 1.2 times.

#include "FloorComparison.h"
#include "platform/concurrency/SystemClock.h"
#include "session/folder/SessionMetadataStore.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;

enum class FolderSync { yes, no };

void writeSyncRename(const fs::path& target, const std::string& bytes, FolderSync folderSync) {
    const fs::path temporary = target.parent_path() / ".floor.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0)
        throw std::runtime_error("cannot write " + temporary.string());
    ::close(fd);
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        throw std::runtime_error("cannot rename " + temporary.string());
    if (folderSync == FolderSync::no)
        return;
    const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::fsync(folder) != 0)
        throw std::runtime_error("cannot sync " + target.parent_path().string());
    ::close(folder);
}

// An hour of recording: 360 chunks a side.
void addChunks(const fs::path& folder) {
    fs::create_directories(folder / "audio");
    for (int n = 0; n < 360; ++n)
        for (const char* side : {"mic", "sys"}) {
            char name[32];
            std::snprintf(name, sizeof name, "%s_%04d.wav", side, n);
            std::ofstream(folder / "audio" / name).flush();
        }
}

void compareUpdate(benchmark::State& state, FolderSync folderSync) {
    const fs::path root =
        fs::temp_directory_path() / ("velnote-bench-metadata-" + std::to_string(::getpid()));
    const fs::path session = root / "session";
    const fs::path floorDir = root / "floor";
    addChunks(session);
    addChunks(floorDir);
    SessionConfig config;
    config.summary.provider = "local";
    SessionMetadataStore::write(SessionMetadata::initial(config, platform::SystemClock::shared()), session);
    const std::string bytes = SessionMetadataStore::encode(SessionMetadataStore::read(session));
    int round = 0;
    bench::compareWithFloor(
        state, [] {},
        [&] {
            SessionMetadataStore::update(session, [&](SessionMetadata& metadata) {
                metadata.summaryHeadline = "Round " + std::to_string(++round);
            });
        },
        [&] { writeSyncRename(floorDir / "session.json", bytes, folderSync); });
    fs::remove_all(root);
}

void BM_MetadataUpdateAgainstFloor(benchmark::State& state) {
    compareUpdate(state, FolderSync::yes);
}
BENCHMARK(BM_MetadataUpdateAgainstFloor)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_MetadataUpdateAgainstFileSyncOnly(benchmark::State& state) {
    compareUpdate(state, FolderSync::no);
}
BENCHMARK(BM_MetadataUpdateAgainstFileSyncOnly)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
} // namespace velnote

BENCHMARK_MAIN();
