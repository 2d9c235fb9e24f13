#pragma once

// A session is its folder: everything the application reads, writes, moves or deletes of a
// session lies in that folder itself. A symbolic link there (the folder itself, "audio",
// "summary_versions", any of its files) would take the work to a folder or file elsewhere, so it
// is refused, never followed.

#include <filesystem>

namespace velnote::SessionFolder {

// Throws platform::SymbolicLinkError when `sessionDir` itself, or any component of `entry` (a
// path relative to the folder, such as "audio/mic_0000.wav"), is a symbolic link. Missing parts
// pass: they are the caller's to report.
void refuseLinks(const std::filesystem::path& sessionDir, const std::filesystem::path& entry = {});

} // namespace velnote::SessionFolder
