// scripts/torch-stream-to-safetensors on small legacy PyTorch streams written byte by byte: the
// pickle subset such a file uses is read, anything else is refused and nothing is written.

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
#include <string>
#include <sys/stat.h>
#include <vector>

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

struct Stream {
    std::string ordered = "ccollections\nOrderedDict\n";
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
        const std::string tensor = "ctorch._utils\n_rebuild_tensor_v2\n((" + text("storage") +
                                   "ctorch\nFloatStorage\n" + text("0") + text("cpu") + "K\x03Nt" + "Q" +
                                   std::string("K\x00", 2) + shape + "K\x03K\x01\x86\x89" + ordered + ")Rt" +
                                   "R";
        const std::string saved = "\x80\x02}(" + text("model_state") + ordered + ")R(" + text(name) + tensor +
                                  moreWeights + "u" + text("step") + step + "u.";
        std::string keys = "\x80\x02](";
        std::string storages;
        for (const auto& key : storageKeys) {
            keys += text(key);
            storages += bytesOf<std::int64_t>(static_cast<std::int64_t>(values.size()));
            for (float v : values)
                storages += bytesOf(v);
        }
        return magic + protocol + system + saved + keys + "e." + storages;
    }
};

class TorchStreamToSafetensorsTest : public ::testing::Test {
  protected:
    // The script's exit status; its error text in error_.
    int convert(const std::string& stream) {
        writeFileAtomically(source_, stream);
        return run(source_);
    }

    int run(const fs::path& source) {
        const std::string command = "timeout 30 python3 '" + kScript.string() + "' '" + source.string() +
                                    "' '" + target_.string() + "' 2>'" + (folder_ / "err").string() + "'";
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
    const std::string out = readFile(target_);
    std::uint64_t headerLength = 0;
    std::memcpy(&headerLength, out.data(), 8);
    const Json header = parseJson(out.substr(8, headerLength));
    EXPECT_EQ(header.size(), 1u);
    EXPECT_EQ(header.at("lin.weight").at("dtype"), "F32");
    EXPECT_EQ(header.at("lin.weight").at("shape"), Json::array({1, 3}));
    std::vector<float> values(3);
    std::memcpy(values.data(), out.data() + 8 + headerLength, 12);
    EXPECT_EQ(values, (std::vector<float>{0.5f, -1.25f, 3.0f}));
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
        {"not a stream", "PK\x03\x04", "pickle opcode"},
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

} // namespace
} // namespace velnote::platform::ml
