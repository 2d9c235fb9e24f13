#include "platform/fs/OpenFolder.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <system_error>

namespace velnote::platform {
namespace {
using testing::TempDir;
namespace fs = std::filesystem;

// A link planted at the name an operation works on: refused with the link error, and the file and
// folder it points to keep their bytes and entries.
TEST(OpenFolderTest, NothingGoesThroughALinkInTheEntrysPlace) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "inner");
    writeFileAtomically(outside / "witness.txt", "witness");
    fs::create_directories(dir / "inside");
    const OpenFolder inside = OpenFolder::require(dir / "inside");
    writeFileAtomically(dir / "inside/ours.txt", "ours");
    fs::create_symlink(outside / "witness.txt", dir / "inside/file");
    fs::create_symlink(outside, dir / "inside/folder");
    fs::create_symlink(outside, dir / "linked");

    const struct {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"write", [&] { inside.writeFileAtomically("file", "new"); }},
        {"read", [&] { inside.readFile("file"); }},
        {"open for appending", [&] { inside.openFile("file", O_WRONLY | O_APPEND, 0600); }},
        {"copy from", [&] { inside.copyToNewFile("file", inside, "copy.txt"); }},
        {"open a sub-folder", [&] { inside.requireFolder("folder"); }},
        {"create a sub-folder", [&] { inside.createFolder("folder"); }},
        {"open the folder itself", [&] { OpenFolder::require(dir / "linked"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.run(), SymbolicLinkError);
        EXPECT_EQ(readFile(outside / "witness.txt"), "witness");
        EXPECT_FALSE(fs::exists(dir / "inside/copy.txt"));
    }
    EXPECT_THROW(inside.copyToNewFile("ours.txt", inside, "file"), std::system_error) << "never over a link";

    // A rename or a removal takes the link itself.
    inside.rename("file", "moved");
    std::error_code error;
    inside.removeFile("moved", error);
    EXPECT_FALSE(error);
    EXPECT_EQ(readFile(outside / "witness.txt"), "witness");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
}

// The folder's path taken by a link, another folder or nothing after it was opened: its work stays
// in the folder opened, and requireAt tells.
TEST(OpenFolderTest, AFolderSwappedAfterOpeningIsStillTheOneWrittenAndIsNoticed) {
    TempDir dir;
    fs::create_directories(dir / "session");
    fs::create_directories(dir / "outside");
    const OpenFolder session = OpenFolder::require(dir / "session");
    EXPECT_NO_THROW(session.requireAt(dir / "session"));

    fs::rename(dir / "session", dir / "aside");
    fs::create_directory_symlink(dir / "outside", dir / "session");
    session.writeFileAtomically("transcript.txt", "lines\n");
    session.createFolder("versions").writeFileAtomically("old.txt", "old\n");
    EXPECT_EQ(readFile(dir / "aside/transcript.txt"), "lines\n");
    EXPECT_EQ(readFile(dir / "aside/versions/old.txt"), "old\n");
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_THROW(session.requireAt(dir / "session"), SymbolicLinkError);

    for (const bool replaced : {true, false}) {
        fs::remove(dir / "session");
        if (replaced)
            fs::create_directories(dir / "session");
        try {
            session.requireAt(dir / "session");
            ADD_FAILURE() << "not noticed";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        }
    }
}

// removeAll takes one entry of its folder and what is in it: a name that leads anywhere else (the
// folder itself, its parent, a path through a link inside) is refused and removes nothing.
TEST(OpenFolderTest, RemovingAllTakesAnEntryOfTheFolderAndNothingElse) {
    TempDir dir;
    fs::create_directories(dir / "session/audio/deep");
    writeFileAtomically(dir / "session/audio/deep/chunk.wav", "chunk");
    writeFileAtomically(dir / "session/transcript.txt", "kept");
    writeFileAtomically(dir / "sibling.txt", "kept");
    fs::create_directories(dir / "outside");
    writeFileAtomically(dir / "outside/witness.txt", "kept");
    fs::create_directory_symlink(dir / "outside", dir / "session/linked");
    const OpenFolder session = OpenFolder::require(dir / "session");

    for (const char* name : {"..", ".", "", "linked/witness.txt", "audio/../.."}) {
        SCOPED_TRACE(name);
        std::error_code error;
        session.removeAll(name, error);
        EXPECT_EQ(error, std::errc::invalid_argument);
        EXPECT_EQ(readFile(dir / "sibling.txt"), "kept");
        EXPECT_EQ(readFile(dir / "session/transcript.txt"), "kept");
        EXPECT_EQ(readFile(dir / "outside/witness.txt"), "kept");
        EXPECT_TRUE(fs::exists(dir / "session/audio/deep/chunk.wav"));
    }

    std::error_code error;
    session.removeAll("audio", error);
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(dir / "session/audio"));
    session.removeAll("audio", error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// The room a file was written with lets it be rewritten in place (on a full disk, where no new file
// can be made): a longer text grows into it, a shorter one is padded with spaces to the old size; a
// text the room cannot hold is refused and the file keeps its bytes.
TEST(OpenFolderTest, AFileIsRewrittenInPlaceOnlyWithinTheRoomItHolds) {
    TempDir dir;
    const OpenFolder folder = OpenFolder::require(dir.path());
    const struct {
        const char* name;
        std::size_t room;
        std::string next;
        std::optional<std::string> expected; // none: refused
    } cases[] = {
        {"shorter", 0, "{}", std::string("{}") + std::string(7, ' ')},
        {"longer, within the room", 64 * 1024, std::string(20'000, 'x'), std::string(20'000, 'x')},
        {"longer than the room", 0, std::string(70'000, 'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtomicWriteOptions options;
        options.room = c.room;
        folder.writeFileAtomically("file.json", "{\"a\": 1}\n", options);
        if (c.expected) {
            folder.overwriteInPlace("file.json", c.next);
            EXPECT_EQ(folder.readFile("file.json"), *c.expected);
        } else {
            EXPECT_THROW(folder.overwriteInPlace("file.json", c.next), std::system_error);
            EXPECT_EQ(folder.readFile("file.json"), "{\"a\": 1}\n");
        }
    }
}

} // namespace
} // namespace velnote::platform
