#pragma once

#include "capture/recording/CaptureChannel.h"
#include "platform/fs/OpenFolder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace velnote {

// The numbered ten-second WAV chunks of one channel in a session's "audio" folder: "mic_0000.wav",
// "mic_0001.wav", ... (16 kHz mono 16-bit little-endian PCM, samples clipped to full scale).
//
// A chunk is closed when it holds `chunkFrames` frames and the next one is opened at once; a
// buffer that crosses that mark goes on in the next chunk. A closed chunk whose loudest unmuted buffer
// has an RMS below `silenceThreshold` is deleted; its number is not used again. One that is kept
// is synced to disk before it is reported; a sync or close that fails is a failed write.
//
// Numbers only grow: each opening takes the next number after both the last one this sequence
// used and the highest chunk of the channel already in the folder, and creates the file
// exclusively, so chunks of an earlier capture in the same folder are never overwritten and two
// writers never share a chunk. Failures are logged; the user is alerted once per run of failures
// of a kind (creating, writing), not once per buffer, and told when saving works again. A session
// folder moved or deleted during the recording is made again under its name for the chunks that
// follow (what was recorded stays where it went, the chunk open then too, judged there), and the
// user is told. A symbolic link in the place of the session folder or its "audio" is not followed:
// no chunk can be created until it is gone.
//
// A chunk's place on the track is its number times `chunkFrames`, so time the track did not get
// (a buffer that could not be written, a stream that was away) is kept as a gap: it goes in as
// silence before the next audio, and whole chunks of it only skip their numbers. What comes after
// a gap keeps its real time and the two tracks stay aligned.
//
// Not thread-safe: a capture uses it on its file-write queue only.
class AudioChunkSequence {
  public:
    struct Options {
        std::uint32_t chunkFrames = 160000; // 10 s at 16 kHz
        float silenceThreshold = 0.008f;    // RMS of the loudest buffer, full scale = 1
    };
    using AlertHandler = std::function<void(const std::string& message)>;
    // A closed chunk that is kept: its file and number.
    using ChunkHandler = std::function<void(const std::filesystem::path& chunk, std::int64_t number)>;

    AudioChunkSequence(std::filesystem::path sessionDir, CaptureChannel channel, std::int64_t firstNumber,
                       Options options, AlertHandler alert, ChunkHandler completed);
    ~AudioChunkSequence(); // closes the open chunk like close()
    AudioChunkSequence(const AudioChunkSequence&) = delete;
    AudioChunkSequence& operator=(const AudioChunkSequence&) = delete;

    // Appends one working-format buffer (16 kHz mono, after gain), opening a chunk first when
    // none is open. A muted buffer is written as silence and does not count towards the peak.
    void write(std::span<const float> samples, bool muted);
    // Closes the open chunk and applies the silence rule. A chunk that got no frames stays on
    // disk as it is (an empty WAV file) and is not reported.
    void close();
    // `frames` of time without audio at this point of the track (see above).
    void addGap(std::uint64_t frames) { gapFrames_ += frames; }

    // Where the next frame goes on the track, in frames from the start of chunk 0, gaps included
    // (chunks already in the folder count). Lists the folder while no chunk is open.
    std::uint64_t position() const;
    // Told (with a localized text) when chunks are saved again after a failure the user was
    // alerted to. Set before the first write.
    void setNotice(AlertHandler notice) { notice_ = std::move(notice); }

    // The number the next chunk will get at least.
    std::int64_t nextNumber() const { return nextNumber_; }
    // The file of the open chunk; none while no chunk is open.
    const std::optional<std::filesystem::path>& currentChunk() const { return currentChunk_; }

  private:
    class File;

    std::filesystem::path audioDir() const;
    void openNext();
    bool ensureOpen();
    bool writeToChunk(std::span<const float> samples, bool muted);
    std::uint32_t chunkLength() const;
    bool placeGap();
    bool writeSilence(std::uint64_t frames);
    void dropEmptyChunk();
    void reportWriteFailure(const std::string& error);
    void tellIfFolderGone();
    std::optional<platform::OpenFolder> openAudioFolder(std::error_code& error) const;
    std::unique_ptr<File> createFile(std::optional<platform::OpenFolder>& folder, std::error_code folderError,
                                     std::int64_t& number, std::filesystem::path& path);
    std::int64_t highestNumberOnDisk() const;
    void finishChunk();
    void removeSilent(const File& file, std::int64_t number, float peak);
    void alertOnce(bool& alerted, const CaptureAlertText& text);
    void noticeSavedAgain(bool& alerted);

    std::filesystem::path sessionDir_;
    const CaptureTexts& texts_;
    Options options_;
    AlertHandler alert_;
    AlertHandler notice_;
    ChunkHandler completed_;

    std::unique_ptr<File> file_;
    std::optional<std::filesystem::path> currentChunk_;
    std::int64_t currentNumber_ = -1;
    std::int64_t nextNumber_;
    std::uint32_t framesInChunk_ = 0;
    float chunkPeak_ = 0.0f;
    std::uint64_t gapFrames_ = 0;       // not yet placed
    bool createFailureAlerted_ = false; // since the last chunk that could be created
    bool writeFailureAlerted_ = false;  // since the last buffer that could be written
    bool folderGoneAlerted_ = false;    // since the session folder was last seen
};

} // namespace velnote
