#include "speech/chunks/ChunkAudio.h"

#include "support/TempDir.h"
#include "support/ToneFiles.h"

#include <fstream>
#include <gtest/gtest.h>

namespace velnote {
namespace {

// A chunk file left empty (created as the power went, its header never written) holds no audio, as
// a bare header does: it reads as silence instead of failing the track's transcription on every
// retry. A missing chunk or one that is no audio still fails.
TEST(ChunkAudio, AnEmptyFileHoldsNoAudioAsABareHeaderDoes) {
    const testing::TempDir dir;
    std::ofstream(dir.path() / "mic_0000.wav").flush();
    testing::ToneFiles::writeSparse(dir.path() / "mic_0001.wav", 0);
    testing::ToneFiles::write(dir.path() / "mic_0002.wav", 16000, 1,
                              {{.seconds = 1, .frequency = 440, .amplitude = 0.5}});
    std::ofstream(dir.path() / "mic_0003.wav") << "not audio";
    EXPECT_TRUE(loadChunkSamples(dir.path() / "mic_0000.wav").empty());
    EXPECT_TRUE(loadChunkSamples(dir.path() / "mic_0001.wav").empty());
    EXPECT_EQ(loadChunkSamples(dir.path() / "mic_0002.wav").size(), 16000u);
    EXPECT_ANY_THROW(loadChunkSamples(dir.path() / "mic_0003.wav"));
    EXPECT_ANY_THROW(loadChunkSamples(dir.path() / "mic_0004.wav"));
}

} // namespace
} // namespace velnote
