#include "audio/AudioChunkLength.h"

#include "audio/AudioChunkNames.h"
#include "audio/AudioFileError.h"
#include "platform/fs/Files.h"

#include <system_error>

namespace velnote {

std::optional<std::string> AudioChunkLength::tooLongReason(std::int64_t frames, int sampleRate) {
    const double seconds = sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0;
    if (frames <= kMostFrames && seconds <= kLongestSeconds)
        return std::nullopt;
    return L10n::localized("L10n.AudioFileError.chunkTooLong",
                           "the header gives %ld frames at %ld Hz, more than a chunk holds (%ld s)",
                           {frames, std::int64_t{sampleRate}, static_cast<std::int64_t>(kLongestSeconds)});
}

namespace {

void checkBytes(const std::filesystem::path& chunk, std::uintmax_t bytes) {
    if (bytes > AudioChunkLength::kLargestFileBytes)
        throw AudioFileError(chunk, L10n::localized("L10n.AudioFileError.chunkTooLarge",
                                                    "the file holds %ld bytes, more than a chunk holds",
                                                    {static_cast<std::int64_t>(bytes)}));
}

} // namespace

void AudioChunkLength::checkSize(const std::filesystem::path& chunk) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(chunk, error);
    if (!error)
        checkBytes(chunk, bytes);
}

void AudioChunkLength::check(const std::filesystem::path& chunk, const SoundFile& file, const SF_INFO& info) {
    checkBytes(chunk, static_cast<std::uintmax_t>(file.size()));
    if (const auto reason = tooLongReason(info.frames, info.samplerate))
        throw AudioFileError(chunk, *reason);
}

void AudioChunkLength::check(const std::filesystem::path& chunk) {
    SF_INFO info{};
    std::optional<SoundFile> file;
    try {
        file.emplace(platform::openRegularFile(chunk), SFM_READ, info);
    } catch (const std::system_error& error) {
        throw AudioFileError(chunk, error.what());
    }
    if (!file->get())
        throw AudioFileError(chunk, file->errorText());
    check(chunk, *file, info);
}

std::optional<double> AudioChunkLength::seconds(const std::filesystem::path& chunk) {
    SF_INFO info{};
    try {
        const SoundFile file(platform::openRegularFile(chunk), SFM_READ, info);
        if (!file.get() || info.samplerate <= 0)
            return std::nullopt;
        AudioChunkLength::check(chunk, file, info);
    } catch (const std::system_error&) {
        return std::nullopt;
    } catch (const AudioFileError&) {
        return std::nullopt;
    }
    return static_cast<double>(info.frames) / info.samplerate;
}

std::optional<double> AudioChunkLength::recordedSeconds(const std::filesystem::path& sessionDir) {
    std::error_code unlistable;
    const auto files =
        platform::listDirectory(sessionDir / "audio", platform::HiddenEntries::skip, unlistable);
    std::optional<double> longest;
    for (const std::string_view prefix : {AudioChunkNames::micPrefix, AudioChunkNames::sysPrefix}) {
        std::optional<double> track;
        for (const auto& chunk : AudioChunkNames::chunkFiles(files, prefix)) {
            if (const auto length = seconds(chunk))
                track = track.value_or(0) + *length;
        }
        if (track && (!longest || *track > *longest))
            longest = track;
    }
    return longest;
}

} // namespace velnote
