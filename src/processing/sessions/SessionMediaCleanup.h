#pragma once

// Removing a session's bulky media when the user closes it and asks for that: the "audio"
// folder, "ocr_context.txt", and the screenshots in "screencaptures" and "manualcaptures" that no
// top-level Markdown file of the session shows. Transcripts, summaries, summary versions,
// "session.json" and everything else stay. Nothing here throws: each failure is logged in the
// "processing" category and the rest of the work goes on.

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace velnote {

class SessionMediaCleanup {
  public:
    SessionMediaCleanup() = delete;

    // The whole deletion: audio, then unreferenced screenshots, then the OCR text file.
    // `movedFrom`: the folder the session has just been moved from, whose absolute links still
    // name its files.
    static void deleteSessionMediaFiles(const std::filesystem::path& sessionDir,
                                        const std::optional<std::filesystem::path>& movedFrom = std::nullopt);

    // The rest of a deletion that the process's end or a failure cut short, for a session whose
    // "mediaFilesDeleted" is set: the same media go, but the folder the close moved the session
    // from is no longer known, so a "file://" address or absolute path of a file in any folder
    // keeps the session's file of the same media folder and name. What it removes is logged (info)
    // in one line; what was removed before is not looked for again.
    static void finishMediaDeletion(const std::filesystem::path& sessionDir);

    // The targets of Markdown image links ("![alt](target)") in the session folder's own ".md"
    // files (any case of the extension; subfolders are not read), as relative paths such as
    // "screencaptures/a.jpg". Besides each target as written, the set holds its normal form: a
    // title after the path dropped, "./" prefixes dropped and percent escapes decoded, so that
    // every spelling of a link keeps its image. A "file://" address or an absolute path of a file
    // in the session folder (or in `movedFrom`) counts as the file's relative path: a summary
    // without embedded images links its screenshots so. "data:" targets are left out.
    static std::set<std::string>
    collectMarkdownReferencedImagePaths(const std::filesystem::path& sessionDir,
                                        const std::optional<std::filesystem::path>& movedFrom = std::nullopt);

    // Deletes the files of `sessionDir`/`subdirName` whose "<subdirName>/<file name>" is not in
    // `referencedPaths`, then the subfolder when nothing, hidden files included, is left.
    static void cleanupSessionMediaSubdirectory(const std::string& subdirName,
                                                const std::filesystem::path& sessionDir,
                                                const std::set<std::string>& referencedPaths);
};

} // namespace velnote
