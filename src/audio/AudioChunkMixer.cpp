#include "audio/AudioChunkMixer.h"

#include "audio/AudioChunkLength.h"
#include "audio/AudioChunkNames.h"
#include "audio/AudioFileError.h"
#include "audio/MixError.h"
#include "audio/MixKernels.h"
#include "audio/SoundFile.h"
#include "platform/fs/Files.h"
#include "platform/fs/OpenFolder.h"
#include "platform/text/Uuid.h"
#include "session/VelnoteLogger.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sndfile.h>
#include <string_view>
#include <system_error>

namespace velnote {
namespace fs = std::filesystem;
namespace {

constexpr int kSampleRate = 16000;

// Opened here, not by the library, so that a FIFO in a chunk's place is refused at once instead of
// waiting for a writer, and relative to the audio folder, never through a symbolic link.
void openForReading(std::optional<SoundFile>& file, const platform::OpenFolder& folder, const fs::path& path,
                    SF_INFO& info) {
    info = SF_INFO{};
    file.emplace(folder.openFile(path.filename().string(), O_RDONLY, 0), SFM_READ, info);
}

// A new file only the user may read, as every other recording file.
void createForWriting(std::optional<SoundFile>& file, const platform::OpenFolder& folder,
                      const fs::path& path, SF_INFO& info) {
    try {
        file.emplace(folder.openFile(path.filename().string(), O_RDWR | O_CREAT | O_EXCL, 0600), SFM_WRITE,
                     info);
    } catch (const std::system_error&) {
    }
}

// Frames handled at a time: every buffer of a mix is a block this long, made once per run and
// reused from chunk to chunk, so a chunk of any length costs no fresh memory.
constexpr auto kBlockFrames = static_cast<sf_count_t>(mixing::kBlockFrames);

// Largest magnitude an input sample keeps: gains make at most 1 of each side, so the scaled sum
// stays far below the int range.
constexpr float kInputLimit = 1e4f;

// One side's block: 16-bit values as the library gives every integer format, or floats for the
// floating-point formats.
struct SideBuffers {
    std::vector<short> shorts = std::vector<short>(kBlockFrames);
    std::vector<float> floats = std::vector<float>(kBlockFrames);
};

struct MixBuffers {
    SideBuffers mic;
    SideBuffers sys;
    std::vector<short> out = std::vector<short>(kBlockFrames);
    std::vector<float> scratchFloat = std::vector<float>(kBlockFrames); // interleaved float frames
    std::vector<short> scratchShort = std::vector<short>(kBlockFrames); // interleaved integer frames
};

class ChunkReader {
  public:
    ChunkReader(const platform::OpenFolder& folder, const fs::path* path, SideBuffers& side,
                MixBuffers& buffers)
        : path_(path), side_(side), buffers_(buffers) {
        if (path == nullptr)
            return;
        try {
            openForReading(file_, folder, *path, info_);
        } catch (const std::system_error& error) {
            throw AudioFileError(*path, error.what());
        }
        // A chunk created as the power went keeps no header: it holds no audio, as a bare header does.
        if (!file_->get() && file_->size() == 0 && !file_->hasSystemError())
            return;
        if (!file_->get())
            throw AudioFileError(*path, file_->errorText());
        AudioChunkLength::check(*path, *file_, info_);
        // Both streams are recorded at the mix's rate; the mixer does not resample.
        if (info_.samplerate != kSampleRate)
            throw AudioFileError(*path, std::to_string(info_.samplerate) + " Hz, not the " +
                                            std::to_string(kSampleRate) + " Hz of the mix");
        if (info_.frames > 0 && info_.channels > 0)
            frames_ = info_.frames;
        const int subtype = info_.format & SF_FORMAT_SUBMASK;
        floating_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    }

    sf_count_t frames() const { return frames_; }
    bool floating() const { return floating_; }

    // The next `count` frames (at most kBlockFrames) into the side's floats when `asFloat`, else
    // into its shorts (only for a side that is not floating()). Past `count` the block holds
    // earlier samples or silence.
    void read(sf_count_t count, bool asFloat) {
        const sf_count_t available = std::clamp<sf_count_t>(frames_ - position_, 0, count);
        if (floating_) {
            readFloats(available);
            std::fill(side_.floats.begin() + available, side_.floats.begin() + count, 0.0f);
        } else {
            readShorts(available);
            std::fill(side_.shorts.begin() + available, side_.shorts.begin() + count, short{0});
            if (asFloat)
                pcm16ToFloat(side_.shorts.data(), side_.floats.data());
        }
        position_ += count;
    }

  private:
    void readShorts(sf_count_t count) {
        if (count == 0)
            return;
        const auto channels = static_cast<std::size_t>(info_.channels);
        if (channels == 1) {
            check(sf_readf_short(file_->get(), side_.shorts.data(), count), count);
            return;
        }
        buffers_.scratchShort.resize(
            std::max(static_cast<std::size_t>(count) * channels, buffers_.scratchShort.size()));
        check(sf_readf_short(file_->get(), buffers_.scratchShort.data(), count), count);
        for (sf_count_t i = 0; i < count; ++i)
            side_.shorts[static_cast<std::size_t>(i)] =
                buffers_.scratchShort[static_cast<std::size_t>(i) * channels];
    }

    void readFloats(sf_count_t count) {
        if (count == 0)
            return;
        const auto channels = static_cast<std::size_t>(info_.channels);
        float* in = side_.floats.data();
        if (channels > 1) {
            buffers_.scratchFloat.resize(
                std::max(static_cast<std::size_t>(count) * channels, buffers_.scratchFloat.size()));
            in = buffers_.scratchFloat.data();
        }
        check(sf_readf_float(file_->get(), in, count), count);
        for (sf_count_t i = 0; i < count; ++i)
            side_.floats[static_cast<std::size_t>(i)] = bounded(in[static_cast<std::size_t>(i) * channels]);
    }

    void check(sf_count_t read, sf_count_t count) const {
        if (read == count)
            return;
        if (file_->hasSystemError() || sf_error(file_->get()) != SF_ERR_NO_ERROR)
            throw AudioFileError(*path_, file_->errorText());
        throw AudioFileError(*path_, "the samples end before the length its header gives");
    }

    // A float sample far beyond full scale is clipped by the mix anyway; kept within kInputLimit
    // (and NaN as silence) it stays a number the mix can convert.
    static float bounded(float sample) {
        return sample >= -kInputLimit ? std::min(sample, kInputLimit) : (sample < 0.0f ? -kInputLimit : 0.0f);
    }

    // Over whole blocks: a loop of fixed length the compiler turns into vector code.
    static void pcm16ToFloat(const short* in, float* out) {
        for (sf_count_t i = 0; i < kBlockFrames; ++i)
            out[i] = mixing::pcm16Value(in[i]);
    }

    const fs::path* path_;
    SideBuffers& side_;
    MixBuffers& buffers_;
    SF_INFO info_{};
    std::optional<SoundFile> file_;
    sf_count_t frames_ = 0;
    sf_count_t position_ = 0;
    bool floating_ = false;
};

float mixSample(float mic, float sys, float micScale, float sysScale) {
    return std::clamp(mic * micScale + sys * sysScale, -1.0f, 1.0f);
}

// The mix of the two chunks as a new 16 kHz mono 16-bit PCM WAV file, block by block. Two silent
// sources give one silent frame, so a mixed chunk always has at least one frame and is reused
// later.
void writeMix(ChunkReader& mic, ChunkReader& sys, float micScale, float sysScale,
              const platform::OpenFolder& folder, const fs::path& path, MixBuffers& buffers) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::optional<SoundFile> file;
    createForWriting(file, folder, path, info);
    if (!file || !file->get())
        throw MixError(MixError::Kind::cannotCreateOutputFile, path);
    const bool floating = mic.floating() || sys.floating();
    const mixing::Pcm16Kernel kernel = mixing::pcm16Kernel();
    const sf_count_t total = std::max<sf_count_t>(std::max(mic.frames(), sys.frames()), 1);
    for (sf_count_t done = 0; done < total;) {
        const sf_count_t count = std::min(kBlockFrames, total - done);
        mic.read(count, floating);
        sys.read(count, floating);
        // Over the whole block (past `count` both sides hold earlier samples or silence).
        if (floating)
            mixing::mixFloat(buffers.mic.floats.data(), buffers.sys.floats.data(), buffers.out.data(),
                             micScale, sysScale);
        else
            kernel(buffers.mic.shorts.data(), buffers.sys.shorts.data(), buffers.out.data(), micScale,
                   sysScale);
        if (sf_writef_short(file->get(), buffers.out.data(), count) != count)
            throw AudioFileError(path, file->errorText());
        done += count;
    }
    if (!file->close())
        throw AudioFileError(path, "closing failed");
}

// Divides by the gain sum when it is above 1, so that full scale on both sides stays in range.
std::pair<float, float> scales(float micGain, float sysGain) {
    const float divisor = micGain + sysGain > 1.0f ? micGain + sysGain : 1.0f;
    return {micGain / divisor, sysGain / divisor};
}

void removeUnusable(const platform::OpenFolder& folder, const std::string& name) {
    VelnoteLogger::processing().error("mix chunk unreadable, regenerating: {}", name);
    std::error_code error;
    folder.removeFile(name, error);
    if (error)
        VelnoteLogger::processing().error("failed to remove unreadable mix chunk: {}: {}", name,
                                          error.message());
}

// Writes under a temporary name and moves the finished file into place; the
// temporary file does not outlive a failure.
void writeMixedChunk(const platform::OpenFolder& folder, const fs::path* micPath, const fs::path* sysPath,
                     float micGain, float sysGain, const std::string& target, MixBuffers& buffers) {
    ChunkReader mic(folder, micPath, buffers.mic, buffers);
    ChunkReader sys(folder, sysPath, buffers.sys, buffers);
    const auto [micScale, sysScale] = scales(micGain, sysGain);
    const std::string temporary =
        std::string(AudioChunkNames::mixTemporaryPrefix) + platform::Uuid::random().toString() + ".wav";
    try {
        writeMix(mic, sys, micScale, sysScale, folder, folder.pathOf(temporary), buffers);
        folder.rename(temporary, target);
    } catch (...) {
        std::error_code ignored;
        folder.removeFile(temporary, ignored);
        throw;
    }
}

const fs::path* find(const std::map<std::int64_t, fs::path>& map, std::int64_t number) {
    const auto found = map.find(number);
    return found == map.end() ? nullptr : &found->second;
}

} // namespace

std::vector<fs::path> AudioChunkMixer::buildMixedChunks(const fs::path& sessionDir,
                                                        const std::vector<fs::path>& micChunks,
                                                        const std::vector<fs::path>& sysChunks,
                                                        double micGain, double sysGain) const {
    if (chunkMap(micChunks, AudioChunkNames::micPrefix).empty() &&
        chunkMap(sysChunks, AudioChunkNames::sysPrefix).empty())
        return {};
    return buildMixedChunks(platform::OpenFolder::require(sessionDir).createFolder("audio"), micChunks,
                            sysChunks, micGain, sysGain);
}

std::vector<fs::path> AudioChunkMixer::buildMixedChunks(const platform::OpenFolder& audio,
                                                        const std::vector<fs::path>& micChunks,
                                                        const std::vector<fs::path>& sysChunks,
                                                        double micGain, double sysGain) const {
    const auto mic = chunkMap(micChunks, AudioChunkNames::micPrefix);
    const auto sys = chunkMap(sysChunks, AudioChunkNames::sysPrefix);
    std::set<std::int64_t> numbers;
    for (const auto& [number, path] : mic)
        numbers.insert(number);
    for (const auto& [number, path] : sys)
        numbers.insert(number);

    const float g1 = clampedGain(micGain);
    const float g2 = clampedGain(sysGain);
    std::vector<fs::path> result;
    MixBuffers buffers;
    for (const std::int64_t number : numbers) {
        const std::string target = mixedChunkName(g1, g2, number);
        if (audio.contains(target)) {
            if (isUsableMixedChunk(audio, target)) {
                result.push_back(audio.pathOf(target));
                continue;
            }
            removeUnusable(audio, target);
        }
        writeMixedChunk(audio, find(mic, number), find(sys, number), g1, g2, target, buffers);
        result.push_back(audio.pathOf(target));
    }
    return result;
}

bool AudioChunkMixer::isUsableMixedChunk(const platform::OpenFolder& audio, const std::string& name) {
    SF_INFO info;
    try {
        std::optional<SoundFile> file;
        openForReading(file, audio, name, info);
        return file->get() && info.frames > 0;
    } catch (const std::system_error&) {
        return false;
    }
}

float AudioChunkMixer::clampedGain(double gain) {
    if (std::isnan(gain))
        return 1.0f;
    return static_cast<float>(std::clamp(gain, static_cast<double>(minGain), static_cast<double>(maxGain)));
}

std::string AudioChunkMixer::gainText(float gain) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, gain);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

// Mixed chunks are named "mix_m<mic gain>_s<system gain>_<number>.wav".
constexpr std::string_view kMixedNameStart = "mix_m";

std::string AudioChunkMixer::mixedChunkPrefix(double micGain, double sysGain) {
    return std::string(kMixedNameStart) + gainText(clampedGain(micGain)) + "_s" +
           gainText(clampedGain(sysGain)) + "_";
}

std::string AudioChunkMixer::mixedChunkName(double micGain, double sysGain, std::int64_t number) {
    return AudioChunkNames::chunkFileName(mixedChunkPrefix(micGain, sysGain), number);
}

std::optional<AudioChunkMixer::MixedChunkName> AudioChunkMixer::parseMixedChunkName(const fs::path& chunk) {
    const std::string name = chunk.filename().string();
    const auto lastUnderscore = name.rfind('_');
    // The last "_" must follow "mix_m": in "mix_m.wav" it is the one of "mix_" itself.
    if (!name.starts_with(kMixedNameStart) || !AudioChunkNames::isWav(chunk) ||
        lastUnderscore == std::string::npos || lastUnderscore < kMixedNameStart.size())
        return std::nullopt;
    const std::string prefix = name.substr(0, lastUnderscore + 1);
    const auto gains =
        std::string_view(prefix).substr(kMixedNameStart.size(), lastUnderscore - kMixedNameStart.size());
    const auto separator = gains.find("_s");
    if (separator == std::string_view::npos || separator == 0 || separator + 2 == gains.size())
        return std::nullopt;
    const auto number = AudioChunkNames::chunkNumber(chunk, prefix);
    if (!number || *number < 0)
        return std::nullopt;
    return MixedChunkName{prefix, *number};
}

std::map<std::int64_t, fs::path> AudioChunkMixer::chunkMap(const std::vector<fs::path>& chunks,
                                                           std::string_view prefix) {
    std::map<std::int64_t, fs::path> map;
    for (const auto& chunk : chunks) {
        if (const auto number = AudioChunkNames::chunkNumber(chunk, prefix))
            map[*number] = chunk;
    }
    return map;
}

std::vector<float> AudioChunkMixer::mixSamples(const std::vector<float>& mic, const std::vector<float>& sys,
                                               float micGain, float sysGain) {
    const auto [micScale, sysScale] = scales(micGain, sysGain);
    std::vector<float> out(std::max(mic.size(), sys.size()));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] =
            mixSample(i < mic.size() ? mic[i] : 0.0f, i < sys.size() ? sys[i] : 0.0f, micScale, sysScale);
    return out;
}

} // namespace velnote
