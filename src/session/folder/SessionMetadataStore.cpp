#include "session/folder/SessionMetadataStore.h"

#include "platform/fs/Files.h"
#include "platform/fs/OpenFolder.h"
#include "session/VelnoteLogger.h"
#include "session/folder/JsonView.h"

#include <cerrno>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace velnote {
namespace fs = std::filesystem;
using platform::Json;

namespace {

const char* const kMetadataFileName = "session.json";

// `inner` (the place within a member) after the member's own name or index.
std::string joinedPath(std::string outer, const std::string& inner) {
    if (!inner.empty() && inner.front() != '[')
        outer += '.';
    return outer + inner;
}

// Where the first number that is not finite lies ("" for `value` itself), if there is one. The
// path is made only for the number found: this runs on every write of the file.
std::optional<std::string> nonFinitePlace(const Json& value) {
    if (value.is_number_float())
        return std::isfinite(value.get<double>()) ? std::nullopt : std::optional<std::string>("");
    if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member)
            if (auto inner = nonFinitePlace(*member))
                return joinedPath(member.key(), *inner);
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto inner = nonFinitePlace(value[i]))
                return joinedPath("[" + std::to_string(i) + "]", *inner);
    }
    return std::nullopt;
}

// nlohmann writes NaN and infinities as null, which would make the file
// undecodable later; refuse them instead.
void requireFinite(const Json& value) {
    if (const auto place = nonFinitePlace(value))
        throw std::invalid_argument("session.json: non-finite number at " + *place);
}

// The first free name for keeping an unreadable file beside the new one.
std::string keptFileName(const platform::OpenFolder& session) {
    const std::string base = std::string(kMetadataFileName) + ".unreadable";
    if (!session.contains(base))
        return base;
    for (int n = 2; n <= 999; ++n) {
        std::string candidate = base + "_" + std::to_string(n);
        if (!session.contains(candidate))
            return candidate;
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "no free name to keep " + session.pathOf(kMetadataFileName).string());
}

// Disk space each "session.json" holds past its end: far more than the step states and dates a run
// adds (two error texts of at most 4 KiB, escaped), so that a run on a disk that has filled up can
// still record how it ended.
constexpr std::size_t kRoomBytes = 32 * 1024;

platform::AtomicWriteOptions withRoom() {
    platform::AtomicWriteOptions options;
    options.room = kRoomBytes;
    return options;
}

// Not EFBIG (platform::isOutOfSpace): a text past the file-size limit is cut at the limit in place
// too, which would leave the file broken instead of whole.
bool isDiskFull(const std::system_error& error) {
    return error.code() == std::errc::no_space_on_device ||
           (error.code().category() == std::generic_category() && error.code().value() == EDQUOT);
}

// Replaces "session.json" atomically; on a full disk, where no new file can be made, it is
// rewritten in place within the space it holds, so that it never goes on claiming work it no
// longer stands for.
void store(const platform::OpenFolder& session, const std::string& encoded) {
    try {
        session.writeFileAtomically(kMetadataFileName, encoded, withRoom());
    } catch (const std::system_error& error) {
        if (!isDiskFull(error) || !session.contains(kMetadataFileName))
            throw;
        session.overwriteInPlace(kMetadataFileName, encoded);
        VelnoteLogger::app().error("the disk is full: {} rewritten in place",
                                   session.pathOf(kMetadataFileName).string());
    }
}

} // namespace

std::mutex& SessionMetadataStore::updateLock() {
    static std::mutex lock;
    return lock;
}

fs::path SessionMetadataStore::fileIn(const fs::path& sessionDir) {
    return sessionDir / kMetadataFileName;
}

std::string SessionMetadataStore::encode(const SessionMetadata& metadata) {
    const Json j = metadata;
    requireFinite(j);
    return platform::toPrettyJson(j);
}

SessionMetadata SessionMetadataStore::decode(std::string_view bytes) {
    if (auto viewed = readThroughView<SessionMetadata>(bytes))
        return std::move(*viewed);
    return platform::decode<SessionMetadata>(platform::parseJson(bytes));
}

SessionMetadata SessionMetadataStore::read(const fs::path& sessionDir) {
    return decode(platform::OpenFolder::require(sessionDir).readFile(kMetadataFileName, kMaxFileBytes));
}

void SessionMetadataStore::update(const fs::path& sessionDir, const Mutation& mutation) {
    // Read and written in the one folder opened, whatever takes its path meanwhile.
    update(platform::OpenFolder::require(sessionDir), mutation);
}

void SessionMetadataStore::update(const platform::OpenFolder& session, const Mutation& mutation) {
    std::lock_guard lock(updateLock());
    SessionMetadata metadata = decode(session.readFile(kMetadataFileName, kMaxFileBytes));
    mutation(metadata);
    store(session, encode(metadata));
}

void SessionMetadataStore::write(const SessionMetadata& metadata, const fs::path& sessionDir) {
    platform::OpenFolder::require(sessionDir)
        .writeFileAtomically(kMetadataFileName, encode(metadata), withRoom());
}

std::optional<fs::path> SessionMetadataStore::updateOrRebuild(const fs::path& sessionDir,
                                                              const SessionConfig& config,
                                                              const Mutation& mutation,
                                                              const platform::Clock& clock) {
    const platform::OpenFolder session = platform::OpenFolder::require(sessionDir);
    if (session.isLink(kMetadataFileName))
        throw platform::SymbolicLinkError(session.pathOf(kMetadataFileName));
    std::lock_guard lock(updateLock());

    std::optional<std::string> bytes;
    std::optional<SessionMetadata> decoded;
    std::string problem;
    bool present = true;
    try {
        bytes = session.readFile(kMetadataFileName, kMaxFileBytes);
        decoded = decode(*bytes);
    } catch (const platform::JsonDecodeError& e) {
        problem = e.what();
    } catch (const platform::SymbolicLinkError&) {
        throw; // planted since the check above; never set aside nor replaced
    } catch (const std::system_error& e) {
        present = e.code() != std::errc::no_such_file_or_directory;
        problem = e.what();
    }
    if (decoded) {
        mutation(*decoded);
        store(session, encode(*decoded));
        return std::nullopt;
    }

    SessionMetadata rebuilt = SessionMetadata::initial(config, clock);
    mutation(rebuilt);
    const std::string encoded = encode(rebuilt);

    std::optional<fs::path> kept;
    if (present) {
        const std::string keptName = keptFileName(session);
        if (bytes) {
            session.writeFileAtomically(keptName, *bytes);
        } else {
            session.rename(kMetadataFileName, keptName); // unreadable to us; moving it keeps it whole
        }
        kept = session.pathOf(keptName);
        VelnoteLogger::app().error("session.json unusable, rebuilt: {}: kept old file as {}: {}",
                                   sessionDir.filename().string(), keptName, problem);
    }
    session.writeFileAtomically(kMetadataFileName, encoded, withRoom());
    return kept;
}

} // namespace velnote
