#pragma once

#include "audio/SoundFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velnote {

// The recorder closes a chunk after ten seconds of audio. A chunk file that claims far more is
// damaged or not one of ours, and every reader would take the memory of its whole length (a 3 GB
// header is a day of audio), so it is refused before its samples are read.
struct AudioChunkLength {
    // The longest audio a chunk may hold, at its own sample rate.
    static constexpr double kLongestSeconds = 60;
    // The most frames a chunk may hold whatever its rate: a minute at the highest rate sound
    // hardware records.
    static constexpr std::int64_t kMostFrames = 60 * 192000;
    // The largest chunk file: a minute of eight channels of 64-bit samples at 16 kHz, with room
    // for a header.
    static constexpr std::uintmax_t kLargestFileBytes = 64u << 20;

    // Why a chunk whose header gives `frames` at `sampleRate` is refused; std::nullopt when it is
    // not too long.
    static std::optional<std::string> tooLongReason(std::int64_t frames, int sampleRate);

    // Throws AudioFileError when `chunk` is larger than kLargestFileBytes, cannot be opened as
    // audio, or its header gives more than kLongestSeconds or kMostFrames. Reads only the header.
    static void check(const std::filesystem::path& chunk);
    // Throws AudioFileError when `chunk` is larger than kLargestFileBytes, for a reader that takes
    // the file's bytes as they are; a file it cannot look at is left to that reader.
    static void checkSize(const std::filesystem::path& chunk);
    // The same as check() for a chunk the caller has opened, `info` as the library filled it.
    static void check(const std::filesystem::path& chunk, const SoundFile& file, const SF_INFO& info);

    // The chunk's length in seconds from its header; std::nullopt for a chunk check() refuses.
    static std::optional<double> seconds(const std::filesystem::path& chunk);

    // The length of the recording in `sessionDir`'s "audio" folder, in seconds, from the chunks'
    // headers: the longer of the microphone and system-audio tracks, each the sum of its chunks.
    // A chunk check() refuses counts nothing; std::nullopt without a chunk that counts.
    static std::optional<double> recordedSeconds(const std::filesystem::path& sessionDir);
};

} // namespace velnote
