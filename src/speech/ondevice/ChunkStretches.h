#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace velnote {

// One chunk file's audio and its place in the track.
struct ChunkAudio {
    std::filesystem::path path;
    double offset = 0;          // where the chunk starts in its track, in seconds
    std::vector<float> samples; // 16 kHz mono
};

// Consecutive chunks of a track joined into one piece of audio, so that the engine hears speech
// across the chunk edges instead of one chunk at a time. Times in the joined audio map back onto
// the track chunk by chunk.
struct ChunkStretch {
    struct Piece {
        std::filesystem::path path;
        double offset = 0;            // in the track, seconds
        std::int64_t firstSample = 0; // in the joined audio
        std::int64_t sampleCount = 0;
    };
    std::vector<Piece> pieces;
    std::vector<float> samples; // every piece's samples, in order

    const std::filesystem::path& firstChunk() const { return pieces.front().path; }
    const std::filesystem::path& lastChunk() const { return pieces.back().path; }
    double seconds() const;
    // A time of the joined audio on the track's time line, first held inside the joined audio. A
    // time on the edge between two pieces is the next piece's start, or with `isEnd` the earlier
    // piece's end; so is a time in a pause put between two pieces.
    float trackTime(float seconds, bool isEnd) const;
};

// Cuts the chunks of one track, given in order, into stretches: runs of consecutive chunks (each
// starting ten seconds after the one before). A silence (chunks below the silence threshold)
// that lasts at least `breakingSilenceSeconds` ends a stretch and is left out; a shorter one stays
// inside it. A stretch that grows beyond `maxSeconds` is cut at the quietest chunk edge of its
// last `cutSearchSeconds`, so memory stays bounded and a restart finds the same stretches.
class StretchBuilder {
  public:
    struct Limits {
        double maxSeconds = 600;
        double cutSearchSeconds = 120;
        double breakingSilenceSeconds = 1;
    };

    explicit StretchBuilder(Limits limits);

    // Takes the track's next chunk; returns the stretches it closes, in order.
    std::vector<ChunkStretch> add(ChunkAudio chunk, bool silent);
    // The stretch still open, if any.
    std::vector<ChunkStretch> finish();

  private:
    void close(std::vector<ChunkStretch>& closed);
    void cutWhileTooLong(std::vector<ChunkStretch>& closed);
    std::size_t quietestEdge() const;
    static ChunkStretch joined(std::vector<ChunkAudio> chunks);

    Limits limits_;
    std::vector<ChunkAudio> open_;
    std::vector<ChunkAudio> silence_; // a silence after open_, not yet long enough to end it
    std::int64_t openSamples_ = 0;
    std::int64_t silenceSamples_ = 0;
    bool started_ = false;
    double lastOffset_ = 0;
};

// Stretches one after another joined while the whole stays within `maxSeconds`, with half a second
// of silence between them: the engine hears one model window (30 s) at once however little of it a
// stretch fills, and a track whose silences were left out would otherwise cost a whole window for
// every few seconds of speech. A stretch longer than that passes on alone.
class StretchJoiner {
  public:
    explicit StretchJoiner(double maxSeconds);

    // Takes the next stretch; returns the stretches it closes, in order.
    std::vector<ChunkStretch> add(ChunkStretch stretch);
    // The stretch still open, if any.
    std::vector<ChunkStretch> finish();

  private:
    std::int64_t maxSamples_;
    std::vector<ChunkStretch> open_; // at most one
};

} // namespace velnote
