// scripts/torch-stream-to-safetensors on small legacy PyTorch streams and zip archives written byte
// by byte: the pickle subset such a file uses is read, anything else is refused and nothing is
// written.

#include "platform/fs/Files.h"
#include "platform/json/Json.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace velnote::platform::ml {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(VELNOTE_TEST_DATA_DIR) / "../../scripts/torch-stream-to-safetensors";

std::string text(const std::string& s) { // BINUNICODE
    const auto n = static_cast<std::uint32_t>(s.size());
    return "X" + std::string(reinterpret_cast<const char*>(&n), 4) + s;
}

template <class T> std::string bytesOf(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string floatsOf(const std::vector<float>& values) {
    std::string bytes;
    for (float v : values)
        bytes += bytesOf(v);
    return bytes;
}

std::string number(double value) { // BINFLOAT, big-endian
    std::string bytes = bytesOf(value);
    std::reverse(bytes.begin(), bytes.end());
    return "G" + bytes;
}

const std::string kOrderedDict = "ccollections\nOrderedDict\n";

// The persistent id of a storage: its type, key, place and element count, without the closing mark.
std::string storageId(const std::string& type, const std::string& key, const std::string& numel) {
    return "(" + text("storage") + "ctorch\n" + type + "\n" + text(key) + text("cpu") + numel;
}

// _rebuild_tensor_v2(storage, offset, shape, stride, False, hooks); `id` is open, as storageId gives.
std::string tensorOf(const std::string& id, const std::string& offset, const std::string& shape,
                     const std::string& stride, const std::string& hooks) {
    return "ctorch._utils\n_rebuild_tensor_v2\n(" + id + "tQ" + offset + shape + stride + "\x89" + hooks +
           ")Rt" + "R";
}

struct Stream {
    std::string ordered = kOrderedDict;
    std::string step = "K\x05";
    std::string shape = "K\x01K\x03\x86";
    std::string moreWeights; // further key, value pairs of the weight dictionary
    std::string name = "lin.weight";
    std::vector<std::string> storageKeys = {"0"}; // each followed by the same storage
    std::vector<float> values = {0.5f, -1.25f, 3.0f};

    std::string bytes() const {
        const std::string magic =
            "\x80\x02\x8a\x0a" + std::string("\x6c\xfc\x9c\x46\xf9\x20\x6a\xa8\x50\x19", 10) + ".";
        const std::string protocol = std::string("\x80\x02M\xe9\x03.", 6);
        const std::string system = "\x80\x02}.";
        const std::string tensor = tensorOf(storageId("FloatStorage", "0", "K\x03N"), std::string("K\x00", 2),
                                            shape, "K\x03K\x01\x86", ordered);
        const std::string saved = "\x80\x02}(" + text("model_state") + ordered + ")R(" + text(name) + tensor +
                                  moreWeights + "u" + text("step") + step + "u.";
        std::string keys = "\x80\x02](";
        std::string storages;
        for (const auto& key : storageKeys) {
            keys += text(key);
            storages += bytesOf<std::int64_t>(static_cast<std::int64_t>(values.size())) + floatsOf(values);
        }
        return magic + protocol + system + saved + keys + "e." + storages;
    }
};

struct ZipEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 0; // stored
    int sameAs = -1;          // else only listed, at the bytes of that earlier entry
};

// The entries as a zip file: local headers with the data, then the central directory.
std::string zipOf(const std::vector<ZipEntry>& entries) {
    std::string local, central;
    std::vector<std::uint32_t> offsets;
    for (const auto& listed : entries) {
        const bool alias = listed.sameAs >= 0;
        const auto& e = alias ? entries[static_cast<std::size_t>(listed.sameAs)] : listed;
        offsets.push_back(alias ? offsets[static_cast<std::size_t>(listed.sameAs)]
                                : static_cast<std::uint32_t>(local.size()));
        const auto crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const auto size = static_cast<std::uint32_t>(e.data.size());
        // version needed, flags, method, time, date, CRC, sizes, name length, extra length
        const auto fields = [&](const std::string& name) {
            return bytesOf<std::uint16_t>(20) + bytesOf<std::uint16_t>(0) + bytesOf(e.method) +
                   bytesOf<std::uint32_t>(0) + bytesOf(crc) + bytesOf(size) + bytesOf(size) +
                   bytesOf(static_cast<std::uint16_t>(name.size())) + bytesOf<std::uint16_t>(0);
        };
        // made by, the fields, comment length, disk, attributes, local header offset
        central += "PK\x01\x02" + bytesOf<std::uint16_t>(20) + fields(listed.name) + std::string(10, '\0') +
                   bytesOf(offsets.back()) + listed.name;
        if (!alias)
            local += "PK\x03\x04" + fields(e.name) + e.name + e.data;
    }
    const auto count = static_cast<std::uint16_t>(entries.size());
    return local + central + "PK\x05\x06" + std::string(4, '\0') + bytesOf(count) + bytesOf(count) +
           bytesOf(static_cast<std::uint32_t>(central.size())) +
           bytesOf(static_cast<std::uint32_t>(local.size())) + std::string(2, '\0');
}

// A training checkpoint in the archive form: the model's state beside an optimizer's, whose
// tensors share storage 0.
struct Archive {
    std::string root = "epoch_9/";
    std::string byteorder = "little";
    std::string version = "3\n";
    std::string hooks = kOrderedDict;
    std::string name = "conv.weight";
    std::string shape = "K\x02K\x03\x86";
    std::string counter = "bn.num_batches_tracked";
    std::string declared = "K\x06"; // the element count storage 0 is named with
    std::string moreWeights;        // further key, value pairs of the model's state
    std::vector<float> values = {0.5f, -1.0f, 2.0f, 4.5f, -3.0f, 0.25f};

    std::string pickle() const {
        const std::string zero("K\x00", 2);
        const std::string model =
            kOrderedDict + ")R(" + text(name) +
            tensorOf(storageId("FloatStorage", "0", declared), zero, shape, "K\x03K\x01\x86", hooks) +
            text("bn.bias") +
            tensorOf(storageId("FloatStorage", "0", declared), "K\x04", "K\x02\x85", "K\x01\x85",
                     kOrderedDict) +
            text(counter) + tensorOf(storageId("LongStorage", "1", "K\x01"), zero, ")", ")", kOrderedDict) +
            text("weight") +
            tensorOf(storageId("FloatStorage", "2", "K\x02"), zero, "K\x01K\x02\x86", "K\x02K\x01\x86",
                     kOrderedDict) +
            moreWeights + "u";
        const std::string state =
            "}(" + zero + "}(" + text("step") +
            tensorOf(storageId("FloatStorage", "3", "K\x01"), zero, ")", ")", kOrderedDict) +
            text("exp_avg") +
            tensorOf(storageId("FloatStorage", "0", declared), zero, "K\x06\x85", "K\x01\x85", kOrderedDict) +
            "uu";
        const std::string group = "}(" + text("lr") + number(0.001) + text("betas") + number(0.9) +
                                  number(0.999) + "\x86" + text("params") + "](" + zero + "eu";
        const std::string optimizer =
            "}(" + text("state") + state + text("param_groups") + "](" + group + "eu";
        return "\x80\x02}(" + text("epoch") + "K\x09" + text("model_state_dict") + model +
               text("optimizer_state_dict") + optimizer + text("best_val_loss") + number(1.5) + "u.";
    }

    std::vector<ZipEntry> entries() const {
        return {{root + "data.pkl", pickle()},
                {root + "byteorder", byteorder},
                {root + "data/0", floatsOf(values)},
                {root + "data/1", bytesOf<std::int64_t>(148)},
                {root + "data/2", floatsOf({7.0f, 8.0f})},
                {root + "data/3", floatsOf({148.0f})},
                {root + "version", version}};
    }

    std::string bytes() const { return zipOf(entries()); }
};

struct Weight {
    Json shape;
    std::vector<float> values;
};

// The tensors of a safetensors file of F32 weights, by name.
std::map<std::string, Weight> readWeights(const fs::path& path) {
    const std::string file = readFile(path);
    std::uint64_t headerLength = 0;
    std::memcpy(&headerLength, file.data(), 8);
    const Json header = parseJson(file.substr(8, headerLength));
    std::map<std::string, Weight> weights;
    for (const auto& [name, entry] : header.items()) {
        EXPECT_EQ(entry.at("dtype"), "F32") << name;
        const auto begin = entry.at("data_offsets").at(0).get<std::size_t>();
        const auto end = entry.at("data_offsets").at(1).get<std::size_t>();
        std::vector<float> values((end - begin) / sizeof(float));
        std::memcpy(values.data(), file.data() + 8 + headerLength + begin, end - begin);
        weights[name] = {entry.at("shape"), values};
    }
    return weights;
}

class TorchStreamToSafetensorsTest : public ::testing::Test {
  protected:
    // The script's exit status; its error text in error_.
    int convert(const std::string& stream, const std::string& options = "") {
        writeFileAtomically(source_, stream);
        return run(source_, options);
    }

    int run(const fs::path& source, const std::string& options = "") {
        // A script that loops on a hostile stream is stopped by its processor time, not by the
        // clock: on a busy machine the deepest stream here takes ten times its quiet 3 s.
        const std::string command = "ulimit -t 30; exec python3 '" + kScript.string() + "' '" +
                                    source.string() + "' '" + target_.string() + "' " + options + " 2>'" +
                                    (folder_ / "err").string() + "'";
        const int status = std::system(command.c_str());
        error_ = readFile(folder_ / "err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testing::TempDir folder_;
    const fs::path source_ = folder_ / "weights.pt";
    const fs::path target_ = folder_ / "weights.safetensors";
    std::string error_;
};

TEST_F(TorchStreamToSafetensorsTest, CopiesTheWeightDictionaryIntoSafetensors) {
    ASSERT_EQ(convert(Stream{}.bytes()), 0) << error_;
    const auto weights = readWeights(target_);
    ASSERT_EQ(weights.size(), 1u);
    EXPECT_EQ(weights.at("lin.weight").shape, Json::array({1, 3}));
    EXPECT_EQ(weights.at("lin.weight").values, (std::vector<float>{0.5f, -1.25f, 3.0f}));
}

// The model's state alone, less the dropped classifier and the batch norm counter; tensors sharing
// a storage each take their own part of it.
TEST_F(TorchStreamToSafetensorsTest, CopiesTheModelStateOfAnArchive) {
    const Archive archive;
    ASSERT_EQ(convert(archive.bytes(), "--prefix model_state_dict --drop weight"), 0) << error_;
    const auto weights = readWeights(target_);
    ASSERT_EQ(weights.size(), 2u);
    EXPECT_EQ(weights.at("conv.weight").shape, Json::array({2, 3}));
    EXPECT_EQ(weights.at("conv.weight").values, archive.values);
    EXPECT_EQ(weights.at("bn.bias").shape, Json::array({2}));
    EXPECT_EQ(weights.at("bn.bias").values, (std::vector<float>{-3.0f, 0.25f}));
    EXPECT_EQ(listDirectory(folder_.path()).size(), 3u); // the archive, the weights, the error text
}

TEST_F(TorchStreamToSafetensorsTest, RefusesWhatTheSubsetLeavesOutAndWritesNothing) {
    Stream evilGlobal;
    evilGlobal.ordered = "cos\nsystem\n";
    Stream textInteger; // INT, an opcode of the text protocol
    textInteger.step = "I5\n";
    Stream notFinite;
    notFinite.values[1] = std::numeric_limits<float>::quiet_NaN();
    Stream notAscii;
    notAscii.ordered = "c\xff\n\xff\n";
    Stream shapeNotTuple;
    shapeNotTuple.shape = "K\x03";
    Stream hugeDimension; // no elements, but a size no safetensors reader accepts
    hugeDimension.shape = std::string("K\x00\x8a\x09\0\0\0\0\0\0\0\0\x01\x86", 14);
    Stream storageTwice;
    storageTwice.storageKeys = {"0", "0"};
    Stream metadataName; // the one name a safetensors reader skips
    metadataName.name = "__metadata__";
    Stream emptyName;
    emptyName.name = "";
    Stream nulInName;
    nulInName.name = std::string("lin\0weight", 10);
    Stream mixedNames; // a second weight named by a number
    mixedNames.moreWeights = "K\x01N";
    Stream listInName;
    listInName.moreWeights = "]\x85N";
    Stream deepName; // hashing a tuple nested this deep overflows the interpreter's C stack
    deepName.moreWeights = ")" + std::string(1000000, '\x85') + "N";
    const std::string whole = Stream{}.bytes();
    const struct {
        const char* name;
        std::string stream;
        const char* naming;
    } cases[] = {
        {"another global", evilGlobal.bytes(), "os system"},
        {"opcode outside the subset", textInteger.bytes(), "opcode 0x49"},
        {"weight not finite", notFinite.bytes(), "not finite"},
        {"global not ASCII", notAscii.bytes(), "not ASCII"},
        {"shape not a tuple", shapeNotTuple.bytes(), "malformed shape"},
        {"dimension beyond 63 bits", hugeDimension.bytes(), "malformed shape"},
        {"a storage listed twice", storageTwice.bytes(), "storage 0 twice"},
        {"weight named __metadata__", metadataName.bytes(), "'__metadata__' is not a name"},
        {"weight named by nothing", emptyName.bytes(), "'' is not a name"},
        {"NUL in a weight name", nulInName.bytes(), "is not a name"},
        {"weight names of two types", mixedNames.bytes(), "weight 1 is not"},
        {"list inside a key", listInName.bytes(), "key of an unexpected type"},
        {"key nested deep", deepName.bytes(), "key of an unexpected type"},
        {"truncated storage", whole.substr(0, whole.size() - 2), "ends inside storage"},
        {"truncated pickle", whole.substr(0, 40), "ends inside a pickle"},
        {"bytes after the storages", whole + "x", "after its last storage"},
        {"not a stream",
         "\x7f"
         "ELF",
         "pickle opcode 0x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.stream), 1);
        EXPECT_THAT(error_, ::testing::HasSubstr(c.naming));
        EXPECT_EQ(std::count(error_.begin(), error_.end(), '\n'), 1) << error_;
        EXPECT_FALSE(fs::exists(target_));
        EXPECT_EQ(listDirectory(folder_.path()).size(), 2u); // the stream and the error text
    }
}

TEST_F(TorchStreamToSafetensorsTest, RefusesADamagedOrForeignArchiveAndWritesNothing) {
    const auto withEntries = [](auto change) {
        auto entries = Archive{}.entries();
        change(entries);
        return zipOf(entries);
    };
    const auto with = [](auto change) {
        Archive archive;
        change(archive);
        return archive.bytes();
    };
    std::string flipped = Archive{}.bytes();
    flipped[flipped.find(floatsOf(Archive{}.values))] ^= 1;
    const std::string whole = Archive{}.bytes();
    const struct {
        const char* name;
        std::string archive;
        const char* naming;
    } cases[] = {
        {"truncated", whole.substr(0, whole.size() - 30), "damaged archive"},
        {"a storage byte changed", flipped, "damaged archive (Bad CRC-32"},
        {"an entry compressed", withEntries([](auto& e) { e[2].method = 8; }),
         "'epoch_9/data/0' is compressed"},
        {"an entry twice", withEntries([](auto& e) { e.push_back(e[1]); }), "names an entry twice"},
        {"entries sharing their bytes", withEntries([](auto& e) {
             for (int copy = 0; copy < 4; ++copy)
                 e.push_back({e[0].name + std::to_string(copy), "", 0, 0});
         }),
         "entries overlap"},
        {"a storage missing", withEntries([](auto& e) { e.erase(e.begin() + 4); }), "lacks storage '2'"},
        {"a storage shorter than its name gives", with([](Archive& a) { a.declared = "K\x07"; }),
         "'0' is not of the size"},
        {"a tensor past its storage", with([](Archive& a) { a.shape = "K\x03K\x03\x86"; }),
         "runs past its storage"},
        {"a counter not dropped", with([](Archive& a) { a.counter = "bn.steps"; }),
         "bn.steps is not float32"},
        {"big-endian", with([](Archive& a) { a.byteorder = "big"; }), "little-endian"},
        {"another format version", with([](Archive& a) { a.version = "4\n"; }), "version 3"},
        {"an unknown class", with([](Archive& a) { a.hooks = "cbuiltins\neval\n"; }), "'builtins eval'"},
        {"NUL in a weight name", with([](Archive& a) { a.name = std::string("conv\0weight", 11); }),
         "is not a name"},
        {"a key nested deep",
         with([](Archive& a) { a.moreWeights = ")" + std::string(1000000, '\x85') + "N"; }),
         "key of an unexpected type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.archive, "--prefix model_state_dict --drop weight"), 1);
        EXPECT_THAT(error_, ::testing::HasSubstr(c.naming));
        EXPECT_EQ(std::count(error_.begin(), error_.end(), '\n'), 1) << error_;
        EXPECT_FALSE(fs::exists(target_));
        EXPECT_EQ(listDirectory(folder_.path()).size(), 2u); // the archive and the error text
    }
}

TEST_F(TorchStreamToSafetensorsTest, RefusesASourceThatIsNoFileOrHugeAtOnce) {
    ASSERT_EQ(::mkfifo((folder_ / "fifo.pt").c_str(), 0600), 0); // no writer: must not be waited on
    writeFileAtomically(folder_ / "huge.pt", "");
    fs::resize_file(folder_ / "huge.pt", (std::uintmax_t{1} << 30) + 1); // sparse: read whole, 1 GB
    const struct {
        fs::path source;
        const char* naming;
    } cases[] = {
        {folder_ / "fifo.pt", "not a regular file"},
        {folder_.path(), "not a regular file"},
        {folder_ / "huge.pt", "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(run(c.source), 1);
        EXPECT_THAT(error_, ::testing::HasSubstr(c.naming));
        EXPECT_FALSE(fs::exists(target_));
    }
}

// The weights are renamed into place: over a FIFO (or a device) that would replace the node itself.
TEST_F(TorchStreamToSafetensorsTest, LeavesADestinationThatIsNoFileAlone) {
    ASSERT_EQ(::mkfifo(target_.c_str(), 0600), 0);
    EXPECT_EQ(convert(Stream{}.bytes()), 1);
    EXPECT_THAT(error_, ::testing::HasSubstr("is not a regular file"));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(target_)));
    EXPECT_EQ(listDirectory(folder_.path()).size(), 3u); // the stream, the FIFO, the error text
}

} // namespace
} // namespace velnote::platform::ml
