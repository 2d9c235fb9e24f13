#include "platform/ml/convert/ModelConverter.h"

#include "platform/fs/FileDescriptor.h"
#include "platform/fs/Files.h"
#include "platform/json/Json.h"
#include "platform/ml/convert/ConversionError.h"
#include "platform/ml/convert/MappedFile.h"
#include "platform/ml/model/ModelWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace velnote::platform::ml {

namespace fs = std::filesystem;

namespace {

constexpr int kKvCacheLength = 224;

// What the tokenizer loader needs of a configuration when the checkpoint brings none.
Json defaultTokenizerConfig() {
    return Json{{"tokenizer_class", "WhisperTokenizer"},
                {"bos_token", "<|endoftext|>"},
                {"eos_token", "<|endoftext|>"},
                {"unk_token", "<|endoftext|>"},
                {"pad_token", "<|endoftext|>"},
                {"add_prefix_space", false},
                {"errors", "replace"},
                {"model_max_length", 1024}};
}

// Counts every tensor handed to the writer and stops the conversion between two of them.
class TensorCounter {
  public:
    TensorCounter(std::int64_t total, const ConversionProgress& progress, const std::stop_token& stop)
        : total_(total), progress_(progress), stop_(stop) {}

    WeightTensor counted(WeightTensor tensor) {
        tensor.values = [this, values = std::move(tensor.values)] {
            throwIfStopped(stop_);
            auto result = values();
            ++written_;
            if (progress_)
                progress_(written_, total_);
            return result;
        };
        return tensor;
    }

  private:
    std::int64_t written_ = 0;
    std::int64_t total_;
    const ConversionProgress& progress_;
    const std::stop_token& stop_;
};

std::vector<WeightTensor> weightTensors(const WhisperCheckpoint& checkpoint, TensorCounter& counter) {
    std::vector<WeightTensor> tensors;
    for (const auto& [name, tensor] : checkpoint.tensors())
        tensors.push_back(counter.counted(
            {.name = name, .shape = tensor.shape, .values = [&tensor] { return tensor.toFloat(); }}));
    return tensors;
}

std::vector<std::vector<TensorSpec>> modelSpecs(const VariantConfigs& configs) {
    return {tensorSpecs(configs.melSpectrogram), tensorSpecs(configs.audioEncoder),
            tensorSpecs(configs.textDecoder), tensorSpecs(configs.contextPrefill)};
}

std::int64_t tensorCount(const VariantConfigs& configs) {
    std::int64_t count = 0;
    for (const auto& specs : modelSpecs(configs))
        count += static_cast<std::int64_t>(specs.size());
    return count;
}

constexpr std::string_view kStagingMark = ".partial-";
constexpr std::size_t kStagingSuffixLength = 6; // mkdtemp's XXXXXX

std::string stagingPrefix(const fs::path& destination) {
    return "." + destination.filename().string() + std::string(kStagingMark);
}

// A staging folder, locked (flock) while its conversion runs: the sweep of abandoned ones, from any
// process, leaves it alone.
struct Staging {
    fs::path folder;
    FileDescriptor lock;
};

FileDescriptor openFolder(const fs::path& folder) {
    return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool isStillAt(int fd, const fs::path& path) {
    struct stat opened {};
    struct stat current {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &current) == 0 &&
           opened.st_dev == current.st_dev && opened.st_ino == current.st_ino;
}

// A fresh hidden folder beside `destination`, so the final rename stays on one file system. A
// sweep may take it between its making and its lock: then another one is made. Where the file
// system has no locks, the folder goes unlocked.
Staging stagingFolder(const fs::path& destination) {
    for (;;) {
        std::string pattern = (destination.parent_path() /
                               (stagingPrefix(destination) + std::string(kStagingSuffixLength, 'X')));
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot create a folder beside " + destination.string());
        FileDescriptor lock = openFolder(pattern);
        if (lock.get() < 0 && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "cannot open " + pattern);
        const bool locked = lock.get() >= 0 && ::flock(lock.get(), LOCK_EX) == 0;
        if (lock.get() >= 0 && (!locked || isStillAt(lock.get(), pattern)))
            return {pattern, std::move(lock)};
    }
}

// Locked by a conversion under way, in this process or another.
bool isInUse(const fs::path& staging) {
    const FileDescriptor folder = openFolder(staging);
    return folder.get() >= 0 && ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// "models/base/", as a shell completes the name of a folder, names the folder "models/base".
fs::path withoutTrailingSeparator(const fs::path& destination) {
    return destination.has_filename() || !destination.has_relative_path() ? destination
                                                                          : destination.parent_path();
}

void checkDestination(const fs::path& destination) {
    if (destination.filename().empty())
        throw ConversionError(ConversionError::Code::writeFailed, "the destination must name a folder");
    std::error_code error;
    // The final rename cannot put a folder in a link's place: refused before any work is done.
    if (fs::is_symlink(fs::symlink_status(destination, error)))
        throw ConversionError(ConversionError::Code::writeFailed,
                              destination.string() + " is a symbolic link; name a folder");
    if (fs::exists(destination, error) &&
        !(fs::is_directory(destination) && fs::is_empty(destination, error)))
        throw ConversionError(ConversionError::Code::writeFailed,
                              destination.string() + " already exists; remove it or name another folder");
}

void writeVariant(const WhisperCheckpoint& checkpoint, const VariantConfigs& configs, const fs::path& folder,
                  TensorCounter& counter) {
    writeModel(folder / kMelSpectrogramFolder, configs.melSpectrogram,
               {counter.counted(melFilterTensor(configs.melSpectrogram))});
    const auto weights = weightTensors(checkpoint, counter);
    writeModel(folder / kAudioEncoderFolder, configs.audioEncoder, weights);
    writeModel(folder / kTextDecoderFolder, configs.textDecoder, weights);
    writeModel(folder / kTextDecoderContextPrefillFolder, configs.contextPrefill, weights);
    // Written anew rather than copied, which would keep the source's mode.
    for (const auto& [name, path] : checkpoint.tokenizerFiles())
        writeFileAtomically(folder / name, readRegularFile(path, kMaxTokenizerFileBytes));
    if (!checkpoint.tokenizerFiles().contains("tokenizer_config.json"))
        writeFileAtomically(folder / "tokenizer_config.json", toPrettyJson(defaultTokenizerConfig()));
}

// Whether `folder` is a folder (not a link) whose four models are byte for byte those in `staging`.
bool holdsTheSameModels(const fs::path& folder, const fs::path& staging) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return false;
    try {
        for (const char* model : {kMelSpectrogramFolder, kAudioEncoderFolder, kTextDecoderFolder,
                                  kTextDecoderContextPrefillFolder}) {
            const MappedFile ours(staging / model / kModelFileName);
            const MappedFile theirs(folder / model / kModelFileName);
            if (!std::ranges::equal(ours.bytes(), theirs.bytes()))
                return false;
        }
    } catch (const ConversionError&) {
        return false; // a model missing or unreadable
    }
    return true;
}

// Renames the finished staging folder to `destination`. Another conversion of the same checkpoint
// may have finished there first (the application's, which takes no notice of this command): what
// it put there is what this one would, so it stays and the staging folder goes.
ConversionOutcome placeVariant(const fs::path& staging, const fs::path& destination) {
    try {
        fs::rename(staging, destination);
        return ConversionOutcome::written;
    } catch (const fs::filesystem_error&) {
        if (!holdsTheSameModels(destination, staging))
            throw;
    }
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return ConversionOutcome::alreadyThere;
}

} // namespace

VariantConfigs variantConfigs(const WhisperCheckpoint& checkpoint) {
    const auto& p = checkpoint.parameters();
    VariantConfigs c;
    auto& mel = c.melSpectrogram;
    mel.windowSamples = std::int64_t{2} * p.audioContextLength * mel.hopLength;
    mel.melCount = p.melCount;
    auto& encoder = c.audioEncoder;
    encoder.melCount = p.melCount;
    encoder.contextLength = p.audioContextLength;
    encoder.width = p.width;
    encoder.headCount = p.audioHeadCount;
    encoder.layerCount = p.audioLayerCount;
    auto& decoder = c.textDecoder;
    decoder.vocabularySize = p.vocabularySize;
    decoder.contextLength = p.textContextLength;
    decoder.width = p.width;
    decoder.headCount = p.textHeadCount;
    decoder.layerCount = p.textLayerCount;
    decoder.audioContextLength = p.audioContextLength;
    decoder.kvCacheLength = std::min(kKvCacheLength, p.textContextLength);
    for (const auto& [layer, head] : checkpoint.alignmentHeads())
        decoder.alignmentHeads.push_back({.layer = layer, .head = head});
    auto& prefill = c.contextPrefill;
    prefill.decoder = decoder;
    prefill.startOfTranscriptToken = checkpoint.promptTokens().startOfTranscript;
    prefill.transcribeToken = checkpoint.promptTokens().transcribe;
    prefill.translateToken = checkpoint.promptTokens().translate;
    prefill.multilingual = p.vocabularySize != kEnglishOnlyVocabularySize;
    try {
        validate(c.melSpectrogram);
        validate(c.audioEncoder);
        validate(c.textDecoder);
        validate(c.contextPrefill);
    } catch (const std::invalid_argument& e) {
        throw ConversionError(ConversionError::Code::malformedFile,
                              checkpoint.folder().string() + ": the sizes make no usable model: " + e.what());
    }
    return c;
}

ConversionOutcome convertCheckpoint(const WhisperCheckpoint& checkpoint, const fs::path& destination) {
    return convertCheckpoint(checkpoint, destination, {});
}

ConversionOutcome convertCheckpoint(const WhisperCheckpoint& checkpoint, const fs::path& named,
                                    const ConversionProgress& progress, const std::stop_token& stop) {
    const VariantConfigs configs = variantConfigs(checkpoint);
    const fs::path destination = withoutTrailingSeparator(named);
    checkDestination(destination);
    TensorCounter counter(tensorCount(configs), progress, stop);
    Staging staging;
    try {
        if (!destination.parent_path().empty())
            createDirectories(destination.parent_path());
        staging = stagingFolder(destination);
        writeVariant(checkpoint, configs, staging.folder, counter);
        return placeVariant(staging.folder, destination);
    } catch (...) {
        std::error_code ignored;
        if (!staging.folder.empty())
            fs::remove_all(staging.folder, ignored);
        try {
            throw;
        } catch (const std::invalid_argument& e) {
            throw ConversionError(ConversionError::Code::incompleteWeights,
                                  checkpoint.folder().string() + ": cannot be converted: " + e.what());
        } catch (const std::system_error& e) {
            throw ConversionError(ConversionError::Code::writeFailed, e.what());
        }
    }
}

void removeAbandonedConversions(const fs::path& destination) {
    const std::string prefix = stagingPrefix(destination);
    std::vector<fs::path> abandoned;
    std::error_code error;
    for (fs::directory_iterator it(destination.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + kStagingSuffixLength && name.starts_with(prefix) &&
            it->is_directory(error) && !it->is_symlink(error))
            abandoned.push_back(it->path());
    }
    for (const auto& folder : abandoned) {
        if (!isInUse(folder))
            fs::remove_all(folder, error);
    }
}

std::int64_t convertedSize(const WhisperCheckpoint& checkpoint) {
    std::int64_t bytes = 0;
    for (const auto& specs : modelSpecs(variantConfigs(checkpoint))) {
        for (const auto& spec : specs) {
            const std::int64_t elementBytes = spec.storedType == StoredType::float16 ? 2 : 4;
            bytes += checkedElementCount(spec.shape, elementBytes).value_or(0) * elementBytes;
        }
    }
    return bytes;
}

ConversionOutcome convertModel(const fs::path& source, const fs::path& destination) {
    return convertCheckpoint(WhisperCheckpoint::load(source), destination);
}

int runConvertModelCommand(std::span<const char* const> arguments, std::ostream& out, std::ostream& err,
                           const std::stop_token& stop) {
    if (arguments.size() != 3) {
        err << "usage: velnote-convert-model SOURCE DEST\n"
               "  SOURCE  a checkpoint folder: model.safetensors with config.json and tokenizer.json,\n"
               "          or the model.bin, config.json and tokenizer.json that scripts/fetch-models "
               "unpacks\n"
               "  DEST    the variant folder to create, e.g. .../openai_whisper-base\n";
        return 2;
    }
    try {
        const auto checkpoint = WhisperCheckpoint::load(arguments[1]);
        if (convertCheckpoint(checkpoint, arguments[2], {}, stop) == ConversionOutcome::alreadyThere) {
            out << arguments[2] << " was already there: another conversion finished the same model first, "
                << "and it was kept\n";
            return 0;
        }
        const auto& p = checkpoint.parameters();
        out << "Wrote " << arguments[2] << ": width " << p.width << ", " << p.audioLayerCount
            << " encoder and " << p.textLayerCount << " decoder layers, vocabulary " << p.vocabularySize
            << ", " << p.melCount << " mel bands\n";
        return 0;
    } catch (const ConversionError& e) {
        err << "velnote-convert-model: " << e.what() << "\n";
        return 1;
    }
}

} // namespace velnote::platform::ml
