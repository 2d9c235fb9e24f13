#include "platform/fs/Files.h"
#include "platform/llama/LlamaModelCheck.h"
#include "platform/llama/LlamaRuntime.h"
#include "support/TempDir.h"
#include "support/TinyLlamaGguf.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

namespace velnote {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

bool isInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(folder));
    return !relative.empty() && *relative.begin() != "..";
}

// Where the loader finds each llama.cpp and ggml library `program` needs.
std::map<std::string, std::string> bundledLibrariesFound(const fs::path& program,
                                                         const testing::TempDir& dir) {
    const fs::path listing = dir / "ldd.txt";
    EXPECT_EQ(std::system(("ldd " + quoted(program) + " > " + quoted(listing)).c_str()), 0);
    std::map<std::string, std::string> found;
    std::istringstream lines(platform::readFile(listing));
    std::string name, arrow, path;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream(line) >> name >> arrow >> path;
        if (name.starts_with("libllama") || name.starts_with("libggml"))
            found[name] = path;
    }
    return found;
}

// An installation copied elsewhere (a package unpacked on another machine, a folder moved) runs the
// local model from its own copy of llama.cpp, not from the folder the build took it from.
TEST(LlamaInstallTest, AMovedInstallationLoadsLlamaCppFromItself) {
    testing::TempDir dir;
    const fs::path built = dir / "Opt Prefé";
    const std::string install = std::string("'") + VELNOTE_CMAKE_COMMAND + "' --install '" +
                                VELNOTE_BUILD_DIR + "' --component llama --prefix " + quoted(built) +
                                " > /dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const fs::path prefix = dir / "moved";
    fs::rename(built, prefix);
    const fs::path checker = prefix / "bin" / "velnote-check-model";

    const auto libraries = bundledLibrariesFound(checker, dir);
    EXPECT_TRUE(libraries.contains("libllama.so.0"));
    EXPECT_TRUE(libraries.contains("libggml.so.0"));
    for (const auto& [name, path] : libraries)
        EXPECT_TRUE(isInside(path, prefix)) << name << " => " << path;

    const fs::path loaded = platform::llamaLibraryFile(prefix / "bin" / "velnote");
    EXPECT_TRUE(isInside(loaded, prefix)) << loaded;
    EXPECT_TRUE(fs::is_regular_file(loaded)) << loaded;

    const fs::path model = dir / "tiny.gguf";
    testing::writeTinyLlamaGguf(model);
    EXPECT_EQ(platform::checkLlamaModelFile(model, {.program = checker}), std::nullopt);
}

} // namespace
} // namespace velnote
