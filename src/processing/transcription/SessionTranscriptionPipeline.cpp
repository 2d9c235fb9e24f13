#include "processing/transcription/SessionTranscriptionPipeline.h"

#include "audio/AudioChunkNames.h"
#include "platform/error/DomainError.h"
#include "platform/fs/Files.h"
#include "platform/fs/OpenFolder.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Whitespace.h"
#include "processing/transcription/InputLanguage.h"
#include "processing/transcription/NativeTranscriptionError.h"
#include "processing/transcription/TranscriptTextSanitizer.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"
#include "session/settings/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

namespace velnote {
namespace fs = std::filesystem;
namespace {

const platform::Logger& transcribeLog() {
    return VelnoteLogger::transcribe();
}

void logUnlisted(const fs::path& folder, const std::error_code& error) {
    VelnoteLogger::processing().error("SessionTranscriptionPipeline: failed to list audio dir {}: {}",
                                      folder.filename().string(), error.message());
}

// The session folder and its "audio", each opened once and never through a symbolic link (the run
// is refused); a folder that is missing or cannot be opened is logged and left out.
struct SessionFolders {
    std::optional<platform::OpenFolder> session;
    std::optional<platform::OpenFolder> audio;
};

SessionFolders openSessionFolders(const fs::path& sessionDir) {
    SessionFolders folders;
    std::error_code error;
    folders.session = platform::OpenFolder::open(sessionDir, error);
    if (!folders.session) {
        platform::refuseSymbolicLink(sessionDir);
        logUnlisted(sessionDir / "audio", error);
        return folders;
    }
    folders.audio = folders.session->openFolder("audio", error);
    if (!folders.audio) {
        if (folders.session->isLink("audio"))
            throw platform::SymbolicLinkError(sessionDir / "audio");
        logUnlisted(sessionDir / "audio", error);
    }
    return folders;
}

// The audio folder's direct entries, hidden ones included; a chunk that is a symbolic link is not
// the session's own audio: the run is refused rather than read it, mix beside it or delete it.
// None (logged) when there is no folder or it cannot be listed.
std::vector<fs::path> listAudioFiles(const platform::OpenFolder* audio) {
    if (audio == nullptr)
        return {};
    std::error_code error;
    const auto names = audio->entryNames(platform::HiddenEntries::include, error);
    if (error) {
        logUnlisted(audio->path(), error);
        return {};
    }
    std::vector<fs::path> files;
    for (const auto& name : names) {
        if (audio->isLink(name))
            throw platform::SymbolicLinkError(audio->pathOf(name));
        files.push_back(audio->pathOf(name));
    }
    return files;
}

// A "mix_temp_" file is what an interrupted mix left behind: never audio to
// transcribe. Removes them and returns the other files.
std::vector<fs::path> withoutLeftoverTemporaryMixes(const platform::OpenFolder& audio,
                                                    const std::vector<fs::path>& files) {
    std::vector<fs::path> kept;
    for (const auto& file : files) {
        if (!file.filename().string().starts_with(AudioChunkNames::mixTemporaryPrefix)) {
            kept.push_back(file);
            continue;
        }
        std::error_code error;
        audio.removeFile(file.filename().string(), error);
        if (error)
            transcribeLog().error("failed to remove leftover mix temp file path={} error={}", file.string(),
                                  error.message());
        else
            transcribeLog().info("removed leftover mix temp file path={}", file.string());
    }
    return kept;
}

std::set<std::int64_t> chunkNumbers(const std::vector<fs::path>& chunks, std::string_view prefix) {
    std::set<std::int64_t> numbers;
    for (const auto& [number, path] : AudioChunkMixer::chunkMap(chunks, prefix))
        numbers.insert(number);
    return numbers;
}

// The mixed chunks among `files`, by gain pair's prefix, then by number.
using MixedSets = std::map<std::string, std::map<std::int64_t, fs::path>>;
MixedSets mixedSets(const std::vector<fs::path>& files) {
    MixedSets sets;
    for (const auto& file : files) {
        if (const auto name = AudioChunkMixer::parseMixedChunkName(file))
            sets[name->prefix][name->number] = file;
    }
    return sets;
}

// A mixed set already on disk that can stand in for the separate chunks: the
// largest set (the one for the current gains on a tie), provided it covers
// every numbered chunk still there. Used when the separate chunks cannot be
// mixed again because one side is gone, e.g. after a run that cleaned them up.
std::optional<std::vector<fs::path>> existingMixedSet(const std::vector<fs::path>& files,
                                                      const std::vector<fs::path>& mic,
                                                      const std::vector<fs::path>& sys,
                                                      const std::string& currentPrefix) {
    MixedSets sets = mixedSets(files);
    if (sets.empty())
        return std::nullopt;
    auto best = sets.begin();
    for (auto it = sets.begin(); it != sets.end(); ++it) {
        const bool larger = it->second.size() > best->second.size();
        const bool preferred = it->second.size() == best->second.size() && it->first == currentPrefix;
        if (larger || preferred)
            best = it;
    }
    auto needed = chunkNumbers(mic, AudioChunkNames::micPrefix);
    needed.merge(chunkNumbers(sys, AudioChunkNames::sysPrefix));
    for (const auto number : needed) {
        if (!best->second.count(number))
            return std::nullopt;
    }
    std::vector<fs::path> chunks;
    for (const auto& [number, path] : best->second)
        chunks.push_back(path);
    return chunks;
}

// The mixer's chunks with those of `files` that belong to the same gain pair but whose sources are
// both gone: a run killed while it removed the sources of its mix leaves such numbers, and their
// mixed chunks hold the only copy of that audio. In the order of their numbers. One of those that
// fails the mixer's check for its own chunks cannot be mixed again: it is left out of the track
// (and on disk), as a damaged chunk must not fail the whole transcription.
std::vector<fs::path> withMixesOfRemovedSources(const platform::OpenFolder& audio,
                                                const std::vector<fs::path>& mixed,
                                                const std::vector<fs::path>& files,
                                                const std::string& prefix) {
    std::map<std::int64_t, fs::path> byNumber;
    for (const auto& chunk : mixed) {
        if (const auto name = AudioChunkMixer::parseMixedChunkName(chunk))
            byNumber[name->number] = chunk;
    }
    MixedSets onDisk = mixedSets(files);
    for (auto& [number, chunk] : onDisk[prefix]) {
        if (byNumber.contains(number))
            continue;
        if (AudioChunkMixer::isUsableMixedChunk(audio, chunk.filename().string()))
            byNumber[number] = std::move(chunk);
        else
            transcribeLog().error("mix chunk unreadable and its sources gone, left out: {}", chunk.string());
    }
    std::vector<fs::path> chunks;
    for (auto& [number, path] : byNumber)
        chunks.push_back(std::move(path));
    return chunks;
}

// The names of the chunks a mix of these numbers was made from: of two chunks of one stream with
// one number, the mixer takes only the one its chunk map keeps.
std::set<std::string> mixedSourceNames(const std::vector<fs::path>& files,
                                       const std::set<std::int64_t>& mixedNumbers) {
    std::set<std::string> names;
    for (const auto prefix : {AudioChunkNames::micPrefix, AudioChunkNames::sysPrefix}) {
        for (const auto& [number, file] :
             AudioChunkMixer::chunkMap(AudioChunkNames::chunkFiles(files, prefix), prefix)) {
            if (mixedNumbers.contains(number))
                names.insert(file.filename().string());
        }
    }
    return names;
}

std::vector<AudioSourceTrack> separateTracks(const std::vector<fs::path>& mic,
                                             const std::vector<fs::path>& sys) {
    std::vector<AudioSourceTrack> tracks;
    if (!mic.empty())
        tracks.push_back({"mic", mic});
    if (!sys.empty())
        tracks.push_back({"sys", sys});
    return tracks;
}

// Whether any line holds words. A line the sanitizer blanked (noise a back-end answered as a line of
// its own) stays among words, but lines of that kind alone are no transcript.
bool holdsWords(const std::vector<TranscriptEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const TranscriptEntry& entry) { return !platform::isBlank(entry.text); });
}

double effectiveGain(double gain) {
    return gain > 0 ? gain : 1.0;
}

std::string timeText(float startTime) {
    const double seconds = std::floor(static_cast<double>(startTime));
    // NaN, infinite, negative and values beyond 64 bits print as 00:00:00.
    const long long s =
        std::isfinite(seconds) && seconds > 0 && seconds < 9.2e18 ? static_cast<long long>(seconds) : 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    return buffer;
}

} // namespace

SessionTranscriptionPipeline::SessionTranscriptionPipeline(Backends backends, KeychainHelper keychain,
                                                           platform::SettingsStore& settings)
    : backends_(std::move(backends)), keychain_(std::move(keychain)), settings_(settings) {}

SessionTranscriptionPipeline& SessionTranscriptionPipeline::shared() {
    static SessionTranscriptionPipeline pipeline{Backends{}};
    return pipeline;
}

void SessionTranscriptionPipeline::install(Backends backends) {
    shared().setBackends(std::move(backends));
}

void SessionTranscriptionPipeline::setBackends(Backends backends) {
    std::lock_guard lock(backendsMutex_);
    backends_ = std::move(backends);
}

std::optional<std::string>
SessionTranscriptionPipeline::resolvedInputLanguage(const std::optional<std::string>& value) {
    return InputLanguage::resolved(value);
}

platform::Task<SessionTranscriptionOutput>
SessionTranscriptionPipeline::runPipeline(const fs::path& sessionDir, const TranscriptionRequest& request,
                                          const SessionConfig& config) {
    return platform::startTask(executor_, [this, sessionDir, request, config](std::stop_token stop) {
        return run(sessionDir, request, config, stop);
    });
}

SessionTranscriptionOutput SessionTranscriptionPipeline::run(const fs::path& sessionDir,
                                                             const TranscriptionRequest& request,
                                                             const SessionConfig& config,
                                                             std::stop_token stop) {
    // The session's audio is read, mixed into and cleaned up only inside its own folder.
    const SessionFolders folders = openSessionFolders(sessionDir);
    const platform::OpenFolder* audio = folders.audio ? &*folders.audio : nullptr;
    const PipelineServices services = buildPipeline(config);
    transcribeLog().info("pipeline request model={} language={} diarization={}", request.model,
                         request.language.value_or("nil"), request.diarizationEnabled ? "true" : "false");

    const auto tracks = gatherSourceTracks(audio, sessionDir, request);
    TrackResults results = processTracks(tracks, request, tracks.size() >= 2, services, stop);
    const auto fallbackTracks = retryMixedTrackFallback(results, tracks, request, audio, services, stop);
    sortTranscriptEntries(results.entries);
    if (!holdsWords(results.entries)) {
        transcribeLog().error("transcript entries are empty after retry: {}", sessionDir.string());
        throw NativeTranscriptionError(NativeTranscriptionError::Kind::emptyTranscript);
    }

    // A transcription takes long: the folder may have been moved, or replaced by a link, since.
    folders.session->requireAt(sessionDir);
    auto output = writer_.write(*folders.session, results.entries, results.rawTexts);
    output.diarizationFailure = results.diarizationFailure;
    transcribeLog().info("transcript write complete entries={} path={}", results.entries.size(),
                         output.transcriptPath.string());

    auto allTracks = tracks;
    allTracks.insert(allTracks.end(), fallbackTracks.begin(), fallbackTracks.end());
    cleanupSeparatedChunksIfMixedTrackUsed(*audio, allTracks);
    return output;
}

// The one stored key belongs to the address configured beside it now. A session recorded for
// another address (the user has since moved to another service and entered its key) goes to the
// configured one: that key must never reach the address it was recorded with.
std::string SessionTranscriptionPipeline::remoteAddress(const TranscriptionConfig& transcription) const {
    const std::string configured =
        UserDefaults(settings_).trimmedString(UserDefaultsKey::transcriptionProviderBaseURL).value_or("");
    const std::string recorded = platform::trimWhitespace(transcription.providerBaseURL.value_or(""));
    if (recorded != configured)
        transcribeLog().notice("transcription address of the session is not the configured one; using the "
                               "configured address, which the stored key belongs to");
    return configured;
}

SessionTranscriptionPipeline::PipelineServices
SessionTranscriptionPipeline::buildPipeline(const SessionConfig& config) const {
    const auto& transcription = config.transcription;
    const Backends backends = [this] {
        std::lock_guard lock(backendsMutex_);
        return backends_;
    }();
    if (transcription.provider == TranscriptionProvider::openAI) {
        // Not trimmed: a key of blanks is the user's business and passes.
        const std::string apiKey = keychain_.storedKey(KeychainHelper::openAIAPIKey);
        if (apiKey.empty())
            throw platform::DomainError(
                "SessionTranscriptionPipeline", 401,
                L10n::localized("L10n.StepError.openAIAPIKeyMissing",
                                "OpenAI API Key is missing. Please set it in preferences."),
                /*lasting=*/true);
        if (!backends.remote)
            throw std::logic_error("no remote speech back-end is installed");
        return {backends.remote(remoteAddress(transcription), apiKey)};
    }
    if (!backends.local)
        throw std::logic_error("no on-device speech back-end is installed");
    return {backends.local()};
}

std::vector<AudioSourceTrack>
SessionTranscriptionPipeline::gatherSourceTracks(const platform::OpenFolder* audio,
                                                 const fs::path& sessionDir,
                                                 const TranscriptionRequest& request) const {
    auto tracks = sessionTracks(audio, request.micInputGain, request.sysInputGain);
    transcribeLog().info("tracks detected count={}", tracks.size());
    if (tracks.empty()) {
        transcribeLog().error("no audio chunks found in session: {}", sessionDir.string());
        throw NativeTranscriptionError(NativeTranscriptionError::Kind::noAudioChunks);
    }
    return tracks;
}

std::vector<AudioSourceTrack> SessionTranscriptionPipeline::sessionTracks(const platform::OpenFolder* audio,
                                                                          double micGain,
                                                                          double sysGain) const {
    if (audio == nullptr)
        return {};
    const auto files = withoutLeftoverTemporaryMixes(*audio, listAudioFiles(audio));
    const auto mic = AudioChunkNames::chunkFiles(files, AudioChunkNames::micPrefix);
    const auto sys = AudioChunkNames::chunkFiles(files, AudioChunkNames::sysPrefix);
    const double g1 = effectiveGain(micGain);
    const double g2 = effectiveGain(sysGain);

    if (!mic.empty() && !sys.empty()) {
        // The mixer reuses the valid chunks of an earlier run with these gains and
        // makes the missing ones, so a track from it is always a complete set.
        try {
            auto mixed =
                withMixesOfRemovedSources(*audio, chunkMixer_.buildMixedChunks(*audio, mic, sys, g1, g2),
                                          files, AudioChunkMixer::mixedChunkPrefix(g1, g2));
            if (!mixed.empty()) {
                transcribeLog().info("mixed chunks created count={} mic={} sys={}", mixed.size(), mic.size(),
                                     sys.size());
                return {{"mix", std::move(mixed)}};
            }
        } catch (const std::exception& error) {
            transcribeLog().error("failed to build mixed chunks, fallback to separate tracks: {}",
                                  error.what());
        }
    } else if (auto mixed = existingMixedSet(files, mic, sys, AudioChunkMixer::mixedChunkPrefix(g1, g2))) {
        transcribeLog().info("existing mixed chunks detected count={}; skip mix rebuild", mixed->size());
        return {{"mix", std::move(*mixed)}};
    }
    return separateTracks(mic, sys);
}

SessionTranscriptionPipeline::TrackResults
SessionTranscriptionPipeline::processTracks(const std::vector<AudioSourceTrack>& tracks,
                                            const TranscriptionRequest& request, bool includeSourceLabel,
                                            const PipelineServices& services, std::stop_token stop) const {
    TrackResults results;
    for (const auto& track : tracks) {
        transcribeLog().info("track processing source={} chunks={}", track.source, track.chunkPaths.size());
        // Read per track, so each track sees the filter phrases as stored at its start.
        const TextSanitizer sanitizer = TranscriptTextSanitizer::createTextSanitizer(settings_);
        const SpeechProcessingConfig config{request.model, request.language, request.diarizationEnabled,
                                            request.numberOfSpeakers};
        const auto segments = services.pipeline->process(track, config, sanitizer, stop);
        if (request.diarizationEnabled && !results.diarizationFailure)
            results.diarizationFailure = services.pipeline->diarizationFailure();
        const std::string label = includeSourceLabel ? platform::uppercased(track.source) + " " : "";
        std::size_t count = 0;
        for (const auto& segment : segments) {
            results.entries.push_back(makeEntry(segment, label));
            results.rawTexts.push_back(segment.text);
            ++count;
        }
        transcribeLog().info("track finished source={} entries={}", track.source, count);
    }
    return results;
}

std::vector<AudioSourceTrack> SessionTranscriptionPipeline::retryMixedTrackFallback(
    TrackResults& results, const std::vector<AudioSourceTrack>& sourceTracks,
    const TranscriptionRequest& request, const platform::OpenFolder* audio, const PipelineServices& services,
    std::stop_token stop) const {
    if (holdsWords(results.entries) || sourceTracks.size() != 1 || sourceTracks.front().source != "mix")
        return {};
    transcribeLog().notice("mixed track produced empty transcript; retry with separate mic/sys tracks");
    const auto files = listAudioFiles(audio);
    const auto fallback = separateTracks(AudioChunkNames::chunkFiles(files, AudioChunkNames::micPrefix),
                                         AudioChunkNames::chunkFiles(files, AudioChunkNames::sysPrefix));
    // The mixed track gave no words: only the separate tracks' lines and diarization show in the
    // transcript.
    results = processTracks(fallback, request, fallback.size() >= 2, services, stop);
    return fallback;
}

void SessionTranscriptionPipeline::sortTranscriptEntries(std::vector<TranscriptEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const TranscriptEntry& a, const TranscriptEntry& b) {
        if (a.startTime != b.startTime)
            return a.startTime < b.startTime;
        return a.line < b.line;
    });
}

void SessionTranscriptionPipeline::cleanupSeparatedChunksIfMixedTrackUsed(
    const platform::OpenFolder& audio, const std::vector<AudioSourceTrack>& allTracks) const {
    const auto has = [&](std::string_view source) {
        return std::any_of(allTracks.begin(), allTracks.end(),
                           [&](const auto& t) { return t.source == source; });
    };
    if (!has("mix") || has("mic") || has("sys"))
        return;
    // Only chunks whose audio the mixed track holds may go.
    std::set<std::int64_t> mixedNumbers;
    for (const auto& track : allTracks) {
        for (const auto& chunk : track.chunkPaths) {
            if (const auto name = AudioChunkMixer::parseMixedChunkName(chunk))
                mixedNumbers.insert(name->number);
        }
    }
    std::error_code listing;
    const auto names = audio.entryNames(platform::HiddenEntries::include, listing);
    if (listing) {
        logUnlisted(audio.path(), listing);
        return;
    }
    std::vector<fs::path> files;
    for (const auto& name : names)
        files.push_back(audio.pathOf(name));
    const auto sources = mixedSourceNames(files, mixedNumbers);
    for (const auto& name : names) {
        const fs::path file = audio.pathOf(name);
        const bool chunk =
            name.starts_with(AudioChunkNames::micPrefix) || name.starts_with(AudioChunkNames::sysPrefix);
        if (!chunk || !AudioChunkNames::isWav(file) || audio.isLink(name))
            continue;
        if (!sources.contains(name)) {
            transcribeLog().info("kept source chunk not covered by the mixed track path={}", file.string());
            continue;
        }
        std::error_code error;
        audio.removeFile(name, error);
        if (error)
            transcribeLog().error("failed to remove source chunk after mix creation path={} error={}",
                                  file.string(), error.message());
        else
            transcribeLog().info("removed source chunk after mix creation path={}", file.string());
    }
}

TranscriptEntry SessionTranscriptionPipeline::makeEntry(const SpeechSegment& segment,
                                                        std::string_view sourceLabel) {
    TranscriptEntry entry;
    // A NaN start would break the ordering of the sort; it counts as 0 like its time text.
    entry.startTime = std::isnan(segment.start) ? 0.0f : static_cast<float>(segment.start);
    entry.text = segment.text;
    if (segment.speaker)
        entry.line = "[" + *segment.speaker + "] " + segment.text;
    else
        entry.line = "[" + std::string(sourceLabel) + timeText(entry.startTime) + "] " + segment.text;
    return entry;
}

} // namespace velnote
