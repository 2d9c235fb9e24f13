#include "processing/sessions/SessionMediaCleanup.h"

#include "platform/fs/FileUrl.h"
#include "platform/fs/Files.h"
#include "platform/fs/OpenFolder.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/ImageLinks.h"
#include "platform/text/Split.h"
#include "session/VelnoteLogger.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace velnote {
namespace {

namespace fs = std::filesystem;

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A link target as written without the Markdown around it: surrounding blanks, <angle brackets>,
// a "title" after the path and "./" prefixes removed; percent escapes stay.
std::string bareTarget(std::string_view target) {
    const auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
    // Cut as a view: blanks or "./" taken off one at a time moved the rest of the target each
    // time, and a summary's target may be megabytes long.
    while (!target.empty() && isBlank(target.front()))
        target.remove_prefix(1);
    while (!target.empty() && isBlank(target.back()))
        target.remove_suffix(1);
    if (target.size() >= 2 && target.front() == '<') {
        if (const auto close = target.find('>'); close != std::string_view::npos)
            target = target.substr(1, close - 1);
    } else if (const auto blank = std::find_if(target.begin(), target.end(), isBlank);
               blank != target.end()) {
        target = target.substr(0, static_cast<std::size_t>(blank - target.begin()));
    }
    while (target.starts_with("./"))
        target.remove_prefix(2);
    return std::string(target);
}

// The folder as a path to compare others with: absolute, normal and without a trailing "/".
fs::path comparable(const fs::path& folder) {
    std::error_code noWorkingFolder; // a relative folder then stays relative
    auto absolute = fs::absolute(folder, noWorkingFolder);
    auto normal = (noWorkingFolder ? folder : absolute).lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

// The folders whose files a session's absolute links may name: its own, the one a close has just
// moved it from, or, where that is no longer known, any.
struct LinkFolders {
    std::vector<fs::path> folders;
    bool anyFolder = false;
};

// The path inside one of the folders (as "screencaptures/a.jpg") that a "file://" address or an
// absolute path names; with `anyFolder`, the last two parts of a file outside them; none for any
// other target.
std::optional<std::string> relativeToFolders(const std::string& bare, const LinkFolders& links) {
    std::optional<fs::path> file = platform::pathOfFileUrl(bare);
    if (!file && bare.starts_with('/'))
        file = percentDecoded(bare);
    if (!file)
        return std::nullopt;
    const auto normal = file->lexically_normal();
    for (const auto& folder : links.folders) {
        const auto relative = normal.lexically_relative(folder);
        if (!relative.empty() && *relative.begin() != ".." && relative != ".")
            return relative.generic_string();
    }
    if (links.anyFolder && normal.has_filename() && normal.parent_path().has_filename())
        return (normal.parent_path().filename() / normal.filename()).generic_string();
    return std::nullopt;
}

std::string missingOr(const std::error_code& error, const char* missing) {
    return error == std::errc::no_such_file_or_directory ? std::string(missing) : error.message();
}

// One deletion's course: whether it finishes an earlier one (which removed some media already), and
// what it removed, as paths in the session folder.
struct Deletion {
    bool finishing = false;
    std::vector<std::string> removed;
};

// Everything through descriptors: the session folder opened once, the media folder opened inside
// it without following a link, so a folder swapped for a link midway cannot lead the deletion out.
void cleanupSubdirectory(const platform::OpenFolder& session, const std::string& subdirName,
                         const fs::path& sessionDir, const std::set<std::string>& referencedPaths,
                         Deletion& deletion) {
    const auto& log = VelnoteLogger::processing();
    std::error_code error;
    const auto subdir = session.openFolder(subdirName, error);
    if (error == std::errc::no_such_file_or_directory)
        return;
    if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory) {
        log.error("media folder is a symbolic link or not a folder, left alone: {}",
                  (sessionDir / subdirName).string());
        return;
    }
    if (!subdir) {
        log.error("failed to list {}: {}", subdirName, error.message());
        return;
    }

    // What a screenshot's write cut short by the process's end left goes too: a part of a picture of
    // the screen, never shown. The user's other hidden files stay.
    const auto names = subdir->entryNames(platform::HiddenEntries::include, error);
    if (error) {
        log.error("failed to list {}: {}", subdirName, error.message());
        return;
    }
    for (const auto& fileName : names) {
        const std::string path = subdirName + "/" + fileName;
        if (referencedPaths.count(path) ||
            (fileName.starts_with('.') && !platform::isWriteTemporaryName(fileName)))
            continue;
        if (subdir->removeAll(fileName, error); error) {
            log.error("failed to remove media file: {}: {}", fileName, error.message());
        } else {
            deletion.removed.push_back(path);
        }
    }

    const bool empty = subdir->entryNames(platform::HiddenEntries::include, error).empty();
    if (error) {
        log.error("failed to check if {} is empty: {}", subdirName, error.message());
    } else if (empty && (session.removeEmptyFolder(subdirName, error), error)) {
        log.error("failed to remove empty {}: {}", subdirName, error.message());
    }
}

std::set<std::string> referencedImagePaths(const fs::path& sessionDir, const LinkFolders& links) {
    const auto& log = VelnoteLogger::processing();
    std::set<std::string> referenced;
    std::error_code error;
    const auto entries = platform::listDirectory(sessionDir, platform::HiddenEntries::skip, error);
    if (error) {
        log.error("failed to list session directory for markdown scan: {}: {}",
                  sessionDir.filename().string(), error.message());
        return referenced;
    }
    for (const auto& entry : entries) {
        if (platform::asciiLowercased(entry.extension().string()) != ".md")
            continue;
        std::string text;
        try {
            // Uncapped: a cut would miss links and delete images a note still shows. A FIFO or a
            // folder named like a note shows none and must not hold the scan.
            text = platform::readRegularFile(entry, std::string::npos);
        } catch (const std::system_error& e) {
            log.error("failed to read markdown file: {}: {}", entry.filename().string(), e.code().message());
            continue;
        }
        for (const platform::ImageLink& link : platform::imageLinks(text)) {
            const std::string_view target = link.target;
            if (target.starts_with("data:"))
                continue;
            referenced.emplace(target);
            const std::string bare = bareTarget(target);
            referenced.insert(percentDecoded(bare));
            if (auto inside = relativeToFolders(bare, links))
                referenced.insert(std::move(*inside));
        }
    }
    return referenced;
}

// Removes the entry `name` (a folder with its content when `folder`); a finishing pass expects
// what the first one removed to be gone.
void removeMedium(const platform::OpenFolder& session, const std::string& name, bool folder,
                  Deletion& deletion) {
    std::error_code error;
    if (deletion.finishing && !session.contains(name))
        return;
    if (folder)
        session.removeAll(name, error);
    else
        session.removeFile(name, error);
    if (!error) {
        deletion.removed.push_back(name);
        return;
    }
    VelnoteLogger::processing().error("failed to remove {}: {}: {}", folder ? name + " directory" : name,
                                      session.path().filename().string(),
                                      missingOr(error, folder ? "no such directory" : "no such file"));
}

// Audio, then unreferenced screenshots, then the OCR text file.
void deleteMedia(const fs::path& sessionDir, const LinkFolders& links, Deletion& deletion) {
    std::error_code error;
    const auto session = platform::OpenFolder::open(sessionDir, error);
    if (!session) {
        VelnoteLogger::processing().error("failed to open session directory: {}: {}",
                                          sessionDir.filename().string(), error.message());
        return;
    }
    removeMedium(*session, "audio", true, deletion);
    if (session->contains("screencaptures") || session->contains("manualcaptures")) {
        const auto referenced = referencedImagePaths(sessionDir, links);
        cleanupSubdirectory(*session, "screencaptures", sessionDir, referenced, deletion);
        cleanupSubdirectory(*session, "manualcaptures", sessionDir, referenced, deletion);
    }
    removeMedium(*session, "ocr_context.txt", false, deletion);
}

LinkFolders linkFolders(const fs::path& sessionDir, const std::optional<fs::path>& movedFrom) {
    LinkFolders links{{comparable(sessionDir)}, false};
    if (movedFrom)
        links.folders.push_back(comparable(*movedFrom));
    return links;
}

} // namespace

void SessionMediaCleanup::deleteSessionMediaFiles(const fs::path& sessionDir,
                                                  const std::optional<fs::path>& movedFrom) {
    Deletion deletion;
    deleteMedia(sessionDir, linkFolders(sessionDir, movedFrom), deletion);
}

void SessionMediaCleanup::finishMediaDeletion(const fs::path& sessionDir) {
    Deletion deletion{.finishing = true, .removed = {}};
    auto links = linkFolders(sessionDir, std::nullopt);
    links.anyFolder = true;
    deleteMedia(sessionDir, links, deletion);
    if (!deletion.removed.empty()) {
        VelnoteLogger::processing().info("finished the media deletion of {}: removed {}",
                                         sessionDir.filename().string(),
                                         platform::joined(deletion.removed, ", "));
    }
}

std::set<std::string>
SessionMediaCleanup::collectMarkdownReferencedImagePaths(const fs::path& sessionDir,
                                                         const std::optional<fs::path>& movedFrom) {
    return referencedImagePaths(sessionDir, linkFolders(sessionDir, movedFrom));
}

void SessionMediaCleanup::cleanupSessionMediaSubdirectory(const std::string& subdirName,
                                                          const fs::path& sessionDir,
                                                          const std::set<std::string>& referencedPaths) {
    std::error_code error;
    if (const auto session = platform::OpenFolder::open(sessionDir, error)) {
        Deletion deletion;
        cleanupSubdirectory(*session, subdirName, sessionDir, referencedPaths, deletion);
    } else {
        VelnoteLogger::processing().error("failed to open session directory: {}: {}",
                                          sessionDir.filename().string(), error.message());
    }
}

} // namespace velnote
