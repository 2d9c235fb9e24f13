#include "platform/ml/model/ModelFile.h"

#include "platform/fs/FileDescriptor.h"
#include "platform/ml/kernels/CpuSupport.h"
#include "platform/ml/kernels/EightBitProduct.h"
#include "platform/ml/model/GgufKeys.h"
#include "platform/ml/model/ModelError.h"
#include "platform/ml/networks/GgmlSupport.h"

#include <algorithm>
#include <cstdio>
#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpp.h>
#include <ggml-cpu.h>
#include <ggml.h>
#include <gguf.h>
#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace velnote::platform::ml {

struct ModelFile::Handles {
    ggml_context_ptr context;
    ggml_backend_buffer_ptr buffer;
    std::map<std::string, ggml_tensor*> tensors;
};

namespace {

[[noreturn]] void invalid(const fs::path& path, const std::string& reason) {
    throw ModelError(ModelError::Code::invalidModel, "Invalid model file " + path.string() + ": " + reason);
}

ggml_type ggmlType(StoredType type) {
    return type == StoredType::float16 ? GGML_TYPE_F16 : GGML_TYPE_F32;
}

// Whether this weight is held packed for the 8-bit product: on AVX2 its byte products multiply
// the audio encoder's matrices about 1.3 to 2 times as fast as our F16 product (BF16 dot products
// and the tile unit are faster still), and the transcripts' word error rate does not change.
bool packsHere(const TensorSpec& spec) {
    return spec.packedEightBit && spec.storedType == StoredType::float16 && spec.shape.size() == 2 &&
           packsEightBit(spec.shape[1], spec.shape[0]) && !holdsProductWeightsInBf16() &&
           eightBitProductRuns();
}

// The type a weight is held in. A processor with native BF16 dot products multiplies BF16 weights
// (and activations) about 1.6 to 2 times as fast as F16 ones (base-size encoder products on 2
// threads: 100-120 against 150-200 GFLOP/s); the 8-bit mantissa costs the transcripts nothing
// measurable. Eight-bit blocks need rows of whole blocks.
ggml_type heldType(const TensorSpec& spec) {
    if (packsHere(spec))
        return GGML_TYPE_I8;
    if (spec.eightBit && spec.storedType == StoredType::float16 &&
        spec.shape.back() % ggml_blck_size(GGML_TYPE_Q8_0) == 0)
        return GGML_TYPE_Q8_0;
    if (spec.productWeight && spec.storedType == StoredType::float16 && holdsProductWeightsInBf16())
        return GGML_TYPE_BF16;
    return ggmlType(spec.storedType);
}

} // namespace

bool holdsProductWeightsInBf16() {
    return ggml_cpu_has_avx512_bf16() != 0 && cpuAllows(CpuFeature::avx512bf16);
}

namespace {

enum class TensorRead { ok, truncated, notFinite };

// Converts `count` float values into `t`'s type, from element `first` on. Eight-bit blocks follow
// each other without a gap between rows, so a run of whole blocks converts as one row.
void convertValues(const float* values, ggml_tensor* t, std::int64_t first, std::int64_t count) {
    if (t->type == GGML_TYPE_BF16)
        ggml_fp32_to_bf16_row_ref(values, static_cast<ggml_bf16_t*>(t->data) + first, count);
    else
        ggml_quantize_chunk(t->type, values, static_cast<char*>(t->data) + ggml_row_size(t->type, first), 0,
                            1, count, nullptr);
}

// Reads `t`'s elements as the file stores them (`stored`), converting F16 to the type `t` is held
// in on the way, in runs of whole blocks. A NaN or an infinity in a weight would make every
// prediction NaN without an error, so the elements are checked as stored (ggml's check, vectorised;
// its BF16 check would let infinities through).
TensorRead readTensor(std::FILE* in, ggml_tensor* t, ggml_type stored) {
    if (t->type == stored) {
        if (std::fread(t->data, 1, ggml_nbytes(t), in) != ggml_nbytes(t))
            return TensorRead::truncated;
        return ggml_validate_row_data(stored, t->data, ggml_nbytes(t)) ? TensorRead::ok
                                                                       : TensorRead::notFinite;
    }
    constexpr std::size_t kChunk = 1 << 16;
    std::vector<ggml_fp16_t> half(kChunk);
    std::vector<float> wide(kChunk);
    for (std::size_t done = 0, total = static_cast<std::size_t>(ggml_nelements(t)); done < total;) {
        const std::size_t n = std::min(kChunk, total - done);
        if (std::fread(half.data(), sizeof(ggml_fp16_t), n, in) != n)
            return TensorRead::truncated;
        if (!ggml_validate_row_data(GGML_TYPE_F16, half.data(), n * sizeof(ggml_fp16_t)))
            return TensorRead::notFinite;
        ggml_fp16_to_fp32_row(half.data(), wide.data(), static_cast<std::int64_t>(n));
        convertValues(wide.data(), t, static_cast<std::int64_t>(done), static_cast<std::int64_t>(n));
        done += n;
    }
    return TensorRead::ok;
}

// Reads an F16 weight [k, n] as the file stores it into `t`, packed for the 8-bit product 16 rows
// at a time; checked as readTensor checks.
TensorRead readPacked(std::FILE* in, ggml_tensor* t, std::int64_t k) {
    constexpr std::int64_t kRows = 16;
    const auto count = static_cast<std::size_t>(kRows * k);
    std::vector<ggml_fp16_t> half(count);
    std::vector<float> wide(count);
    for (std::int64_t first = 0; first < t->ne[1]; first += kRows) {
        if (std::fread(half.data(), sizeof(ggml_fp16_t), count, in) != count)
            return TensorRead::truncated;
        if (!ggml_validate_row_data(GGML_TYPE_F16, half.data(), count * sizeof(ggml_fp16_t)))
            return TensorRead::notFinite;
        ggml_fp16_to_fp32_row(half.data(), wide.data(), static_cast<std::int64_t>(count));
        packEightBitRows(wide.data(), k, static_cast<char*>(t->data) + first * t->nb[1]);
    }
    return TensorRead::ok;
}

// ggml's reader compares every key and every tensor name with all those before it, so a file of a
// few megabytes declaring a hundred thousand of either takes minutes to open. Our models hold a few
// dozen keys, and a decoder of the most layers the hyper-parameters allow about 6,150 tensors.
constexpr std::uint64_t kMaxKeys = 1024;
constexpr std::uint64_t kMaxTensors = 8192;

// Refuses a file whose header declares more keys or tensors than any model holds, before ggml reads
// it. A file too short for a header, or no GGUF file, is left for ggml to refuse.
void checkDeclaredCounts(const fs::path& path) {
    struct Header {
        char magic[4];
        std::uint32_t version;
        std::uint64_t tensors;
        std::uint64_t keys;
    } header{};
    const FilePtr in(std::fopen(path.c_str(), "rb"));
    if (!in || std::fread(&header, sizeof header, 1, in.get()) != 1 ||
        std::string_view(header.magic, sizeof header.magic) != "GGUF")
        return;
    if (header.tensors > kMaxTensors)
        invalid(path, "it declares " + std::to_string(header.tensors) +
                          " tensors, more than any model holds (" + std::to_string(kMaxTensors) + ")");
    if (header.keys > kMaxKeys)
        invalid(path, "it declares " + std::to_string(header.keys) + " keys, more than any model holds (" +
                          std::to_string(kMaxKeys) + ")");
}

// Checks one tensor's entry in the file against what the network needs; returns the file offset
// of its data.
std::uint64_t checkTensor(const gguf_context* file, const TensorSpec& spec, std::uintmax_t fileSize,
                          const fs::path& path) {
    const std::int64_t id = gguf_find_tensor(file, spec.name.c_str());
    if (id < 0)
        invalid(path, "missing tensor " + spec.name);
    if (gguf_get_tensor_type(file, id) != ggmlType(spec.storedType))
        invalid(path, "tensor " + spec.name + " has another element type");
    const std::int64_t* ne = gguf_get_tensor_ne(file, id);
    for (std::size_t dim = 0; dim < GGML_MAX_DIMS; ++dim) {
        const std::int64_t expected = dim < spec.shape.size() ? spec.shape[spec.shape.size() - 1 - dim] : 1;
        if (ne[dim] != expected)
            invalid(path, "tensor " + spec.name + " has another shape");
    }
    const std::uint64_t offset = gguf_get_data_offset(file) + gguf_get_tensor_offset(file, id);
    const std::uint64_t size = gguf_get_tensor_size(file, id);
    if (offset > fileSize || size > fileSize - offset)
        invalid(path, "tensor " + spec.name + " lies beyond the end of the file (truncated?)");
    return offset;
}

// The file's keys and tensor list, its tensors unread.
gguf_context_ptr openKeys(const fs::path& path) {
    checkDeclaredCounts(path);
    gguf_init_params params{true, nullptr};
    gguf_context_ptr file(gguf_init_from_file(path.c_str(), params));
    if (!file)
        invalid(path, "not a GGUF file, or damaged or truncated");
    return file;
}

} // namespace

fs::path ModelFile::locate(const fs::path& location) {
    std::error_code ec;
    if (fs::is_regular_file(location, ec))
        return location;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(location, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (entry.extension() == ".gguf" && entry.filename().string().front() != '.' &&
            fs::is_regular_file(entry, ec))
            found.push_back(entry);
    }
    if (found.empty())
        throw ModelError(ModelError::Code::notFound, "Model file not found at " + location.string());
    if (found.size() > 1)
        throw ModelError(ModelError::Code::notFound, "More than one model file in " + location.string());
    return found.front();
}

ModelConfig ModelFile::readConfig(const fs::path& location) {
    const fs::path path = locate(location);
    const gguf_context_ptr file = openKeys(path);
    try {
        return gguf_keys::readConfig(file.get());
    } catch (const std::invalid_argument& error) {
        invalid(path, error.what());
    }
}

std::shared_ptr<const ModelFile> ModelFile::load(const fs::path& location) {
    installGgmlLogger();
    requireCpuSupport();
    const fs::path path = locate(location);
    std::error_code ec;
    const std::uintmax_t fileSize = fs::file_size(path, ec);
    if (ec)
        throw ModelError(ModelError::Code::notFound, "Cannot read model file " + path.string());

    const gguf_context_ptr file = openKeys(path);
    ModelConfig config;
    FeatureSpecs features;
    try {
        config = gguf_keys::readConfig(file.get());
        features = gguf_keys::readFeatures(file.get());
    } catch (const std::invalid_argument& error) {
        invalid(path, error.what());
    }
    try {
        checkDeclaredFeatures(features, featureSpecs(config), allowsDeclaredLayout(config));
    } catch (const std::invalid_argument& error) {
        invalid(path, std::string("its declared inputs and outputs do not match its hyper-parameters: ") +
                          error.what());
    }

    const std::vector<TensorSpec> specs = tensorSpecs(config);
    std::vector<std::uint64_t> offsets;
    for (const auto& spec : specs)
        offsets.push_back(checkTensor(file.get(), spec, fileSize, path));

    auto handles = std::make_unique<Handles>();
    ggml_init_params init{ggml_tensor_overhead() * (specs.size() + 1), nullptr, true};
    handles->context.reset(ggml_init(init));
    for (const auto& spec : specs) {
        std::int64_t ne[GGML_MAX_DIMS] = {1, 1, 1, 1};
        std::reverse_copy(spec.shape.begin(), spec.shape.end(), ne);
        if (packsHere(spec))
            ne[0] = packedRowBytes(ne[0]);
        ggml_tensor* t =
            ggml_new_tensor(handles->context.get(), heldType(spec), static_cast<int>(spec.shape.size()), ne);
        ggml_set_name(t, spec.name.c_str());
        handles->tensors[spec.name] = t;
    }
    handles->buffer.reset(
        ggml_backend_alloc_ctx_tensors_from_buft(handles->context.get(), ggml_backend_cpu_buffer_type()));
    if (!handles->buffer)
        throw ModelError(ModelError::Code::invalidModel,
                         "Not enough memory for the weights of " + path.string());
    ggml_backend_buffer_set_usage(handles->buffer.get(), GGML_BACKEND_BUFFER_USAGE_WEIGHTS);

    FilePtr in(std::fopen(path.c_str(), "rb"));
    if (!in)
        throw ModelError(ModelError::Code::notFound, "Cannot read model file " + path.string());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        ggml_tensor* t = handles->tensors[specs[i].name];
        const TensorRead read =
            fseeko(in.get(), static_cast<off_t>(offsets[i]), SEEK_SET) != 0 ? TensorRead::truncated
            : packsHere(specs[i]) ? readPacked(in.get(), t, specs[i].shape[1])
                                  : readTensor(in.get(), t, ggmlType(specs[i].storedType));
        if (read == TensorRead::truncated)
            invalid(path, "cannot read tensor " + specs[i].name + " (truncated?)");
        if (read == TensorRead::notFinite)
            invalid(path, "tensor " + specs[i].name + " holds a value that is not a finite number");
    }
    return std::shared_ptr<const ModelFile>(
        new ModelFile(path, std::move(config), std::move(features), std::move(handles)));
}

ModelFile::ModelFile(fs::path path, ModelConfig config, FeatureSpecs features,
                     std::unique_ptr<Handles> handles)
    : path_(std::move(path)), config_(std::move(config)), features_(std::move(features)),
      handles_(std::move(handles)) {}

ModelFile::~ModelFile() = default;

ggml_tensor* ModelFile::tensor(const std::string& name) const {
    auto found = handles_->tensors.find(name);
    if (found == handles_->tensors.end())
        throw std::out_of_range("model has no tensor " + name);
    return found->second;
}

} // namespace velnote::platform::ml
