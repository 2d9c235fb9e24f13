#include "support/RefusedFileCalls.h"

#include "platform/fs/Files.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace velnote::platform {
namespace {
using testing::ScopedRefusals;
using testing::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// FAT, exFAT and many network and FUSE file systems keep no Unix permissions: chmod fails there, or
// is missing. A file is still written; any other chmod failure still stops the write.
TEST(RefusedFileCallsTest, FilesAreWrittenWhereTheFileSystemKeepsNoPermissions) {
    for (const int refusal : {ENOSYS, EOPNOTSUPP, EPERM}) {
        TempDir dir;
        writeFileAtomically(dir / "settings.json", "old", {.mode = 0644, .beforeRename = {}});
        ScopedRefusals refused(refusal, 0, 0);
        EXPECT_NO_THROW(writeFileAtomically(dir / "session.json", "new")) << refusal;
        EXPECT_EQ(readFile(dir / "session.json"), "new") << refusal;
        EXPECT_NO_THROW(openRegularFile(dir / "settings.json", O_WRONLY | O_TRUNC, 0600)) << refusal;
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"session.json", "settings.json"}));
    }

    TempDir dir;
    writeFileAtomically(dir / "session.json", "old");
    ScopedRefusals refused(EIO, 0, 0);
    try {
        writeFileAtomically(dir / "session.json", "new");
        ADD_FAILURE() << "written";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EIO);
    }
    EXPECT_EQ(readFile(dir / "session.json"), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"session.json"});
}

// Where a rename cannot be told to keep off a taken name (EINVAL) and no link can be made either,
// an archived copy still takes its new name, and still never one that is taken.
TEST(RefusedFileCallsTest, ACopyTakesANewNameWhereNeitherExclusiveRenamesNorLinksAre) {
    for (const int linkRefusal : {EPERM, EOPNOTSUPP}) {
        TempDir dir;
        writeFileAtomically(dir / "summary.md", "summary");
        ScopedRefusals refused(0, EINVAL, linkRefusal);
        copyToNewFile(dir / "summary.md", dir / "archived.md");
        EXPECT_EQ(readFile(dir / "archived.md"), "summary") << linkRefusal;

        AtomicFileWriter late(dir / "late.md");
        late.write("late");
        writeFileAtomically(dir / "late.md", "taken meanwhile");
        try {
            late.commitAsNew();
            ADD_FAILURE() << "replaced";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::file_exists);
        }
        EXPECT_EQ(readFile(dir / "late.md"), "taken meanwhile");
    }
}

} // namespace
} // namespace velnote::platform
