#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace velnote {
namespace {

// A tree of three folders: session and ui stand on platform, app on both; summary/service is
// a folder of its own above summary.
constexpr const char* kArchitecture = R"(# Architecture

## Layers, bottom up

| folder | stands on | its job |
|---|---|---|
| `platform` | — | the ground |
| `session` | `platform` | sessions |
| `summary` | `session` | summaries |
| `summary/service` | `summary` | the step |
| `ui` | `platform` | windows |
| `app` | `ui`, `summary/service` | the root |

## Threads
| `threads` | `app` | not a layer |
)";

struct Verdict {
    int status;
    std::string errors;
};

// A source tree in a temporary folder, and the script's verdict on it.
class Tree {
  public:
    Tree() {
        write("docs/ARCHITECTURE.md", kArchitecture);
        write("src/platform/fs/Files.h", "#pragma once\n");
        write("src/session/Session.h", "#pragma once\n#include \"platform/fs/Files.h\"\n");
        write("src/summary/core/Summary.h", "#pragma once\n#include \"session/Session.h\"\n");
        write("src/summary/service/Step.h", "#pragma once\n#include \"summary/core/Summary.h\"\n");
        write("src/ui/Window.h", "#pragma once\n#include <QWidget>\n#include \"generated/Version.h\"\n");
        write("src/app/main.cpp", "#include \"ui/Window.h\"\n#include \"summary/service/Step.h\"\n"
                                  "#include \"platform/fs/Files.h\"\n");
    }
    void write(const std::string& relative, const std::string& text) {
        const auto path = dir_.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    Verdict check() { return check(dir_.path()); }
    Verdict check(const std::filesystem::path& root) {
        const auto errors = dir_.path() / "errors.txt";
        const std::string command =
            std::string(VELNOTE_CHECK_LAYERS) + " '" + root.string() + "' 2>'" + errors.string() + "'";
        const int status = std::system(command.c_str());
        std::stringstream text;
        text << std::ifstream(errors).rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
    }

  private:
    testing::TempDir dir_;
};

TEST(CheckLayersTest, TheProjectsOwnTreeFollowsItsTable) {
    const Verdict run = Tree().check(VELNOTE_SOURCE_ROOT);
    EXPECT_EQ(run.status, 0) << run.errors;
}

TEST(CheckLayersTest, IncludesThatRunDownDirectlyOrThroughAnotherFolderPass) {
    const Verdict run = Tree().check();
    EXPECT_EQ(run.status, 0) << run.errors;
}

TEST(CheckLayersTest, AnIncludeUpOrSidewaysFailsNamingTheFileAndTheInclude) {
    struct Case {
        const char* file;
        const char* include;
        const char* fault;
    };
    for (const Case& planted : {
             Case{"src/session/Up.h", "ui/Window.h", "session does not stand on ui"},
             Case{"src/ui/Sideways.cpp", "session/Session.h", "ui does not stand on session"},
             // summary/core is summary's, below the step it must not reach
             Case{"src/summary/core/Up.cpp", "summary/service/Step.h",
                  "summary does not stand on summary/service"},
             Case{"src/platform/fs/Up.cpp", "app/main.cpp", "platform does not stand on app"},
         }) {
        Tree tree;
        tree.write(planted.file, std::string("#include <vector>\n#  include \"") + planted.include + "\"\n");
        const Verdict run = tree.check();
        EXPECT_EQ(run.status, 1) << planted.file;
        EXPECT_NE(run.errors.find(std::string(planted.file) + ":2: includes \"" + planted.include + "\""),
                  std::string::npos)
            << run.errors;
        EXPECT_NE(run.errors.find(planted.fault), std::string::npos) << run.errors;
    }
}

TEST(CheckLayersTest, AFolderOrARowOutsideTheTableFails) {
    Tree unplaced;
    unplaced.write("src/tools/Tool.h", "#pragma once\n");
    Verdict run = unplaced.check();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("src/tools/Tool.h: its folder is no row of the layer table"), std::string::npos)
        << run.errors;

    Tree unknown;
    std::string table = kArchitecture;
    const std::string row = "| `ui` | `platform` |";
    table.replace(table.find(row), row.size(), "| `ui` | `widgets` |");
    unknown.write("docs/ARCHITECTURE.md", table);
    run = unknown.check();
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find("ui stands on widgets, which is no row of it"), std::string::npos)
        << run.errors;

    Tree cycle;
    std::string circular = kArchitecture;
    const std::string ground = "| `platform` | — |";
    circular.replace(circular.find(ground), ground.size(), "| `platform` | `app` |");
    cycle.write("docs/ARCHITECTURE.md", circular);
    run = cycle.check();
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find("layer table: a cycle through platform -> app"), std::string::npos)
        << run.errors;
}

// A table of thousands of rows, each standing on the next, is walked to its end; a table that is
// not UTF-8 is the script's own error, not a trace of its interpreter.
TEST(CheckLayersTest, ALongChainOfRowsOrAnUnreadableTableEndsInTheScriptsOwnWords) {
    Tree chain;
    std::string table = "## Layers, bottom up\n\n| folder | stands on |\n|---|---|\n| `platform` | — |\n";
    for (int row = 0; row < 5000; ++row)
        table += "| `l" + std::to_string(row + 1) + "` | `" +
                 (row == 0 ? std::string("platform") : "l" + std::to_string(row)) + "` |\n";
    table += "| `session` | `l5000` |\n| `summary` | `session` |\n| `summary/service` | `summary` |\n"
             "| `ui` | `platform` |\n| `app` | `ui`, `summary/service` |\n";
    chain.write("docs/ARCHITECTURE.md", table);
    Verdict run = chain.check();
    EXPECT_EQ(run.status, 0) << run.errors;

    Tree unreadable;
    unreadable.write("docs/ARCHITECTURE.md", std::string("\xff\xfe## Layers, bottom up\n"));
    run = unreadable.check();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("docs/ARCHITECTURE.md: cannot be read"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("Traceback"), std::string::npos) << run.errors;
}

} // namespace
} // namespace velnote
