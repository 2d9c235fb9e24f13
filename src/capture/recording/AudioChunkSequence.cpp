#include "capture/recording/AudioChunkSequence.h"

#include "audio/AudioChunkNames.h"
#include "capture/recording/InputLevelMeter.h"
#include "platform/fs/FileDescriptor.h"
#include "platform/fs/Files.h"
#include "platform/fs/OpenFolder.h"
#include "session/VelnoteLogger.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sndfile.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velnote {
namespace fs = std::filesystem;

namespace {
constexpr const char* kChunkSettings = "WAV linear PCM 16000 Hz 1 ch 16-bit little-endian integer";
constexpr int kMaxExclusiveAttempts = 1000;
constexpr std::int64_t kHighestFollowedNumber = std::numeric_limits<std::int32_t>::max();
} // namespace

// One chunk file open for writing: the folder it was made in, the descriptor we created exclusively
// there and libsndfile's handle on it. The folder is held open, so the chunk is found where it is
// when the session folder was moved meanwhile. Dropped, the file is closed with its WAV header
// finished but not synced to disk.
class AudioChunkSequence::File {
  public:
    File(platform::OpenFolder folder, std::string name, platform::FileDescriptor descriptor, SNDFILE* handle)
        : folder_(std::move(folder)), name_(std::move(name)), descriptor_(std::move(descriptor)),
          handle_(handle) {}
    ~File() {
        if (handle_ != nullptr)
            sf_close(handle_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The number of frames written; an error text when fewer than all.
    std::size_t write(std::span<const float> samples, std::string& error) {
        const sf_count_t written =
            sf_writef_float(handle_, samples.data(), static_cast<sf_count_t>(samples.size()));
        if (written != static_cast<sf_count_t>(samples.size())) {
            error = sf_strerror(handle_);
        }
        return written > 0 ? static_cast<std::size_t>(written) : 0;
    }

    // Finishes the header, syncs the file to disk and closes it: why any of it failed, else empty.
    std::string close() {
        const int finished = sf_close(std::exchange(handle_, nullptr));
        std::string error = finished != 0 ? sf_error_number(finished) : "";
        if (error.empty() && ::fdatasync(descriptor_.get()) != 0)
            error = std::system_category().message(errno);
        if (descriptor_.close() != 0 && error.empty())
            error = std::system_category().message(errno);
        return error;
    }

    // Deletes the file from its folder, wherever that is now; a file already gone is no error.
    std::error_code remove() const {
        std::error_code error;
        folder_.removeFile(name_, error);
        return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
    }

  private:
    platform::OpenFolder folder_;
    std::string name_;
    platform::FileDescriptor descriptor_;
    SNDFILE* handle_;
};

AudioChunkSequence::AudioChunkSequence(fs::path sessionDir, CaptureChannel channel, std::int64_t firstNumber,
                                       Options options, AlertHandler alert, ChunkHandler completed)
    : sessionDir_(std::move(sessionDir)), texts_(captureTexts(channel)), options_(options),
      alert_(std::move(alert)), completed_(std::move(completed)),
      nextNumber_(std::max<std::int64_t>(firstNumber, 0)) {}

AudioChunkSequence::~AudioChunkSequence() {
    close();
}

fs::path AudioChunkSequence::audioDir() const {
    return sessionDir_ / "audio";
}

void AudioChunkSequence::write(std::span<const float> samples, bool muted) {
    // A buffer that crosses a chunk's end is split there: a chunk's place on the track is its
    // number times its length, so frames past that end would shift every later chunk.
    while (!samples.empty()) {
        if (!placeGap() || !ensureOpen()) {
            gapFrames_ += samples.size(); // the failure has been reported
            return;
        }
        const std::size_t part = std::min<std::size_t>(samples.size(), chunkLength() - framesInChunk_);
        if (!writeToChunk(samples.first(part), muted)) {
            gapFrames_ += samples.size() - part;
            return;
        }
        samples = samples.subspan(part);
    }
}

// False when the write failed (reported); what could not be written is kept as a gap.
bool AudioChunkSequence::writeToChunk(std::span<const float> samples, bool muted) {
    std::vector<float> silence;
    if (muted) {
        silence.assign(samples.size(), 0.0f);
    }
    std::string error;
    const std::size_t written = file_->write(muted ? std::span<const float>(silence) : samples, error);
    framesInChunk_ += static_cast<std::uint32_t>(written);
    // Only what the chunk holds decides whether it is kept.
    if (!muted && written > 0) {
        chunkPeak_ = std::max(chunkPeak_, InputLevelMeter::rms(samples.first(written)));
    }
    // A full disk fails every buffer, dozens a second: each episode is logged once, at its start.
    if (!error.empty()) {
        gapFrames_ += samples.size() - written;
        reportWriteFailure(error);
        return false;
    }
    noticeSavedAgain(writeFailureAlerted_);
    if (framesInChunk_ >= chunkLength()) {
        openNext();
    }
    return true;
}

std::uint32_t AudioChunkSequence::chunkLength() const {
    return std::max<std::uint32_t>(options_.chunkFrames, 1);
}

std::uint64_t AudioChunkSequence::position() const {
    const auto number =
        static_cast<std::uint64_t>(file_ ? currentNumber_ : std::max(nextNumber_, highestNumberOnDisk() + 1));
    return number * chunkLength() + (file_ ? framesInChunk_ : 0) + gapFrames_;
}

// Silence up to the end of the open chunk, whole chunks as skipped numbers, the rest as silence
// at the start of the next chunk. False when the gap could not be placed (reported).
bool AudioChunkSequence::placeGap() {
    const std::uint64_t chunk = chunkLength();
    while (gapFrames_ > 0) {
        if (file_ && framesInChunk_ == 0 && gapFrames_ >= chunk) {
            dropEmptyChunk();
        }
        if (!file_ && gapFrames_ >= chunk) {
            nextNumber_ = std::max(nextNumber_, highestNumberOnDisk() + 1) +
                          static_cast<std::int64_t>(gapFrames_ / chunk);
            gapFrames_ %= chunk;
            continue;
        }
        if (!ensureOpen()) {
            return false;
        }
        if (!writeSilence(std::min<std::uint64_t>(gapFrames_, chunk - framesInChunk_))) {
            return false;
        }
        if (framesInChunk_ >= chunk) {
            openNext();
        }
    }
    return true;
}

bool AudioChunkSequence::writeSilence(std::uint64_t frames) {
    const std::vector<float> silence(std::min<std::uint64_t>(frames, 16000), 0.0f);
    while (frames > 0) {
        const std::size_t n = std::min<std::uint64_t>(frames, silence.size());
        std::string error;
        const std::size_t written = file_->write(std::span<const float>(silence).first(n), error);
        framesInChunk_ += static_cast<std::uint32_t>(written);
        gapFrames_ -= written;
        frames -= written;
        if (!error.empty()) {
            reportWriteFailure(error);
            return false;
        }
    }
    return true;
}

bool AudioChunkSequence::ensureOpen() {
    if (!file_) {
        openNext();
    }
    return file_ != nullptr;
}

// The open chunk has no frames and a whole chunk of gap comes first: it is not created at all.
void AudioChunkSequence::dropEmptyChunk() {
    file_->remove();
    file_.reset();
    currentChunk_.reset();
    nextNumber_ = currentNumber_;
}

// Logged once per episode of failures: a full disk fails every buffer.
void AudioChunkSequence::reportWriteFailure(const std::string& error) {
    if (!writeFailureAlerted_)
        VelnoteLogger::audio().error(texts_.writeFailed, error);
    alertOnce(writeFailureAlerted_, texts_.writeAlert);
}

// The recording is in two places from now on: told once each time the folder goes.
void AudioChunkSequence::tellIfFolderGone() {
    std::error_code error;
    if (fs::is_directory(sessionDir_, error)) {
        folderGoneAlerted_ = false;
        return;
    }
    if (!folderGoneAlerted_)
        VelnoteLogger::audio().error(texts_.folderGone, sessionDir_.string());
    alertOnce(folderGoneAlerted_, texts_.folderGoneAlert);
}

void AudioChunkSequence::close() {
    if (file_ && framesInChunk_ == 0) { // stays as it is, not judged
        file_.reset();
        currentChunk_.reset();
        chunkPeak_ = 0.0f;
    }
    finishChunk();
}

// Closes the open chunk and applies the silence rule. A chunk that is kept is on disk before it
// is handed on: the app takes it as recorded from then on. A silent one is not worth the sync.
void AudioChunkSequence::finishChunk() {
    std::unique_ptr<File> file = std::move(file_);
    const std::optional<fs::path> chunk = std::exchange(currentChunk_, std::nullopt);
    const float peak = std::exchange(chunkPeak_, 0.0f);
    if (!file) {
        return;
    }
    if (peak < options_.silenceThreshold) {
        removeSilent(*file, currentNumber_, peak);
        return;
    }
    // A disk that fills up or fails may only say so now.
    if (const std::string error = file->close(); !error.empty()) {
        reportWriteFailure(error);
    }
    if (completed_) {
        completed_(*chunk, currentNumber_);
    }
}

void AudioChunkSequence::openNext() {
    finishChunk();
    tellIfFolderGone();
    std::error_code folderError;
    std::optional<platform::OpenFolder> folder = openAudioFolder(folderError);
    std::int64_t number = std::max(nextNumber_, highestNumberOnDisk() + 1);
    fs::path path;
    file_ = createFile(folder, folderError, number, path);
    // A number whose file could not be made is free for the next attempt: the time meanwhile is a
    // gap, not a chunk.
    nextNumber_ = file_ ? number + 1 : number;
    framesInChunk_ = 0;
    if (file_) {
        noticeSavedAgain(createFailureAlerted_);
        currentChunk_ = path;
        currentNumber_ = number;
        VelnoteLogger::audio().debug(texts_.opened, path.filename().string(), kChunkSettings);
    } else {
        alertOnce(createFailureAlerted_, texts_.createAlert);
    }
}

// The "audio" folder, made with the session folder when they are gone. A symbolic link in the
// place of either is not followed: the chunks would land in whatever folder it leads to.
std::optional<platform::OpenFolder> AudioChunkSequence::openAudioFolder(std::error_code& error) const {
    try {
        platform::createDirectories(sessionDir_);
        return platform::OpenFolder::require(sessionDir_).createFolder("audio");
    } catch (const std::system_error& dirError) {
        error = dirError.code();
        if (!createFailureAlerted_)
            VelnoteLogger::audio().error(texts_.dirFailed, dirError.what());
        return std::nullopt;
    }
}

// Creates the chunk file exclusively in `folder`, moving past numbers whose file already exists.
// `number` ends as the number used (also when creation failed); nullptr on failure, which is
// logged when it starts an episode of failures (every write retries the creation).
std::unique_ptr<AudioChunkSequence::File>
AudioChunkSequence::createFile(std::optional<platform::OpenFolder>& folder, std::error_code folderError,
                               std::int64_t& number, fs::path& path) {
    int openError = folderError.value();
    std::string name;
    platform::FileDescriptor descriptor;
    for (int attempt = 0;; ++attempt) {
        name = AudioChunkNames::chunkFileName(texts_.chunkPrefix, number);
        path = audioDir() / name;
        if (!folder) {
            break;
        }
        descriptor = platform::FileDescriptor(
            ::openat(folder->descriptor(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        openError = errno;
        if (descriptor.get() >= 0 || openError != EEXIST || attempt + 1 == kMaxExclusiveAttempts) {
            break;
        }
        ++number;
    }
    if (descriptor.get() < 0) {
        if (!createFailureAlerted_)
            VelnoteLogger::audio().error(texts_.createFailed, path.string(), std::strerror(openError));
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    SNDFILE* handle = sf_open_fd(descriptor.get(), SFM_WRITE, &info, SF_FALSE);
    if (!handle) {
        if (!createFailureAlerted_)
            VelnoteLogger::audio().error(texts_.createFailed, path.string(), sf_strerror(nullptr));
        std::error_code ignored;
        folder->removeFile(name, ignored);
        return nullptr;
    }
    // Samples beyond full scale clip rather than wrap around. (The header is not rewritten after
    // every write: after a failed write that rewrite puts later audio over earlier audio.)
    sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return std::make_unique<File>(std::move(*folder), std::move(name), std::move(descriptor), handle);
}

// Listed as the chunks are made: a folder a link leads to holds no chunk of this recording.
std::int64_t AudioChunkSequence::highestNumberOnDisk() const {
    std::error_code error;
    const auto session = platform::OpenFolder::open(sessionDir_, error);
    const auto audio = session ? session->openFolder("audio", error) : std::nullopt;
    if (!audio)
        return -1;
    std::int64_t highest = -1;
    for (const std::string& name : audio->entryNames(platform::HiddenEntries::include, error)) {
        const auto number = AudioChunkNames::chunkNumber(name, texts_.chunkPrefix);
        // A number with no room after it (a file this sequence never made) is not built upon: the
        // next number would overflow.
        if (number && *number <= kHighestFollowedNumber)
            highest = std::max(highest, *number);
    }
    return highest;
}

void AudioChunkSequence::removeSilent(const File& file, std::int64_t number, float peak) {
    VelnoteLogger::audio().debug(texts_.silentDropped, number, static_cast<double>(peak));
    if (const std::error_code error = file.remove()) {
        VelnoteLogger::audio().error(texts_.removeFailed, error.message());
    }
}

void AudioChunkSequence::noticeSavedAgain(bool& alerted) {
    if (!std::exchange(alerted, false)) {
        return;
    }
    VelnoteLogger::audio().notice("{} chunks are saved again", texts_.chunkPrefix);
    if (notice_) {
        notice_(texts_.savedAgainNotice.localized());
    }
}

void AudioChunkSequence::alertOnce(bool& alerted, const CaptureAlertText& text) {
    if (alerted) {
        return;
    }
    alerted = true;
    if (alert_) {
        alert_(text.localized());
    }
}

} // namespace velnote
