#include "summary/service/LocalSummarizationService.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/flavor/BuildFlavor.h"
#include "platform/fs/Files.h"
#include "platform/fs/OpenFolder.h"
#include "platform/json/RawValue.h"
#include "platform/text/Characters.h"
#include "platform/text/Whitespace.h"
#include "providers/core/RemoteAISummarizationError.h"
#include "providers/pipeline/RemoteAIChunkingPipeline.h"
#include "providers/pipeline/RemoteAISummarizationPipeline.h"
#include "session/VelnoteLogger.h"
#include "session/config/PromptCatalog.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/folder/SummaryVersionStore.h"
#include "summary/context/ScreenshotContext.h"
#include "summary/context/SummaryContextBuilder.h"
#include "summary/core/NativeSummarizationError.h"
#include "summary/local/LlamaSummarizationPipeline.h"
#include "summary/local/LocalModelFiles.h"
#include "summary/service/SummaryPromptAssembly.h"
#include "summary/text/ScreenshotEmbedding.h"
#include "summary/text/SummaryFormatter.h"
#include "summary/text/SummaryParser.h"

#include <algorithm>
#include <fcntl.h>
#include <system_error>

namespace velnote {

namespace {

namespace fs = std::filesystem;

// Screenshots embedded in one summary at most, and the largest JPEG of one, in KiB.
constexpr std::int64_t kMaxEmbeddedScreenshots = 12;
constexpr std::int64_t kMaxEmbeddedScreenshotKB = 300;

const platform::Logger& log() {
    return VelnoteLogger::summarize();
}

std::string valueOf(SummaryProvider provider) {
    return std::string(rawValue(provider));
}

std::string promptKeyOf(const SessionConfig& config) {
    return config.summary.promptKey.value_or("custom");
}

// The most of one input file a summary reads: far beyond a long meeting's transcript or screen
// text, and short of what a runaway file would make the step hold (and copy) in memory.
constexpr std::size_t kMaxInputFileBytes = std::size_t{64} << 20;

// The file as UTF-8 text, its whole lines up to kMaxInputFileBytes; a file that is not UTF-8 or
// holds a NUL byte fails like an unreadable one, and so does a symbolic link: what it points to
// is not the session's and must not go to a provider. A file of the session is read relative to
// its folder, opened once at the step's start, so that the folder swapped for a link meanwhile
// leads no read elsewhere; a file named outside it is read by its path.
std::string readUtf8(const platform::OpenFolder& session, const fs::path& path) {
    platform::LeadingLines lines =
        path.parent_path() == session.path()
            ? platform::readLeadingLines(session.openFile(path.filename().string(), O_RDONLY, 0), path,
                                         kMaxInputFileBytes)
            : platform::readLeadingLines(path, kMaxInputFileBytes, platform::Links::refuse);
    if (lines.cut)
        log().error("{} is larger than {} bytes: the summary reads its first {} bytes of whole lines",
                    path.filename().string(), kMaxInputFileBytes, lines.text.size());
    if (!platform::isValidUtf8(lines.text))
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                path.filename().string() + " is not UTF-8 text");
    // No writer of these files puts one there; a model would read the text after it as a new
    // input, or a tool's argument end at it.
    if (lines.text.find('\0') != std::string::npos)
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                path.filename().string() + " holds a NUL byte");
    return std::move(lines.text);
}

// A file the summary can do without: "" when missing or unreadable. Missing is the usual case (a
// session without screenshots or live transcript has none), so only a file that is there and
// cannot be read is logged.
std::string readTextFile(const platform::OpenFolder& session, const std::string& name) {
    try {
        return readUtf8(session, session.pathOf(name));
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::no_such_file_or_directory)
            VelnoteLogger::processing().error("failed to read {}: {}", name, error.what());
        return "";
    } catch (const std::exception& error) {
        VelnoteLogger::processing().error("failed to read {}: {}", name, error.what());
        return "";
    }
}

std::optional<std::string> presetLabel(const std::string& promptKey) {
    for (const auto& preset : PromptCatalog::catalog()) {
        if (preset.id == promptKey)
            return preset.label;
    }
    return std::nullopt;
}

// Written once, its screenshots already in place: a process ended between a first write and a
// second would leave placeholders in a summary the next start takes for the run's result. Embedded
// pictures the disk refuses fall back to the summary without them.
void writeSummary(const platform::OpenFolder& session, const std::string& header, const std::string& markdown,
                  const std::string& embedded) {
    if (embedded != markdown) {
        try {
            session.writeFileAtomically("summary.md", header + embedded);
            return;
        } catch (const std::exception& error) {
            log().error("failed to write embedded summary: {}", error.what());
        }
    }
    session.writeFileAtomically("summary.md", header + markdown);
}

void recordInMetadata(const fs::path& sessionDir, const std::optional<std::string>& headline,
                      const SummaryFallbackRecorder& recorder) {
    try {
        SessionMetadataStore::update(sessionDir, [&](SessionMetadata& metadata) {
            metadata.summaryHeadline = headline;
            if (const auto details = recorder.details()) {
                metadata.summaryFallbackOccurred = true;
                metadata.summaryFallbackDetails = *details;
            }
        });
    } catch (const std::exception& error) {
        log().error("failed to update session metadata after summary: {}", error.what());
    }
}

// Whether the answer may name the session: the summary JSON, or a local model's Markdown that opens
// with its heading, the form the local models are asked for ("# Title", then sections). Loose text
// (the rule-based summary around a model's paragraph, Markdown sent for a JSON request) names nothing:
// its headings may be anything the model made up.
bool mayNameTheSession(const SummaryFinalizationRequest& request, bool structured) {
    return structured || (request.provider == SummaryProvider::llamaCppLocal &&
                          SummaryFormatter::looksLikeStructuredDocument(request.summary));
}

// A headline of digits and signs only (a time range a model made up) is no title: the session's
// own one, its date and time, says as much.
std::optional<std::string> titleOf(std::optional<std::string> headline) {
    const auto signOrDigit = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && !((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'));
    };
    if (headline && std::ranges::all_of(*headline, signOrDigit))
        return std::nullopt;
    return headline;
}

std::string embedScreenshots(const std::string& markdown, const fs::path& screencapturesDir,
                             const CaptureConfig& capture) {
    return SummaryFormatter::replacePlaceholders(
        markdown, screencapturesDir, capture.screenshotEmbedInSummaryEnabled, kMaxEmbeddedScreenshots,
        kMaxEmbeddedScreenshotKB, capture.screenshotEmbedMaxWidth);
}

// The model name the run records. The local road runs a file chosen by its path only while that
// file is there, else the picker's model: a path naming no file (mistyped, deleted, still being
// downloaded) must not name a summary another model wrote.
std::string recordedModelOf(SummaryProvider provider, SessionConfig config, const UserDefaults& defaults) {
    auto& path = config.summary.localModelPath;
    if (provider == SummaryProvider::llamaCppLocal && path &&
        !LlamaSummarizationPipeline::findModelFile(config.summary.localModel, path, {}))
        path.reset();
    return resolvedModel(provider, config, defaults);
}

} // namespace

LocalSummarizationService::Environment LocalSummarizationService::Environment::standard() {
    return {.remote = RemoteSummaryEnvironment::standard(),
            .localSummary =
                [](const GenerativeSummaryContext& context, bool preferDirectSummary,
                   const std::optional<std::string>& customModelPath, std::stop_token stop) {
                    return LlamaSummarizationPipeline::buildGenerativeSummary(context, preferDirectSummary,
                                                                              customModelPath, stop);
                },
            .clock = nullptr};
}

LocalSummarizationService::LocalSummarizationService(Environment environment)
    : environment_(std::move(environment)) {
    if (!environment_.embedScreenshots)
        environment_.embedScreenshots = embedScreenshots;
}

std::shared_ptr<LocalSummarizationService> LocalSummarizationService::shared() {
    static const auto service = std::make_shared<LocalSummarizationService>(Environment::standard());
    return service;
}

void installSessionSummaryService() {
    SessionSummaryService::install(LocalSummarizationService::shared());
}

SummaryProvider LocalSummarizationService::resolveSummaryProvider(const SessionConfig& config) {
    const auto provider = platform::fromRawValue<SummaryProvider>(config.summary.provider);
    if (!provider)
        return SummaryProvider::llamaCppLocal;
    if (isCommandLineProvider(*provider) && BuildFlavor::overrideIsAppStore()) {
        log().error("summary CLI provider unavailable on AppStore build: {}", valueOf(*provider));
        throw NativeSummarizationError::cliUnavailableInAppStore(valueOf(*provider));
    }
    return *provider;
}

fs::path LocalSummarizationService::summarizeSession(const fs::path& sessionDir,
                                                     const fs::path& transcriptPath,
                                                     const SessionConfig& config, std::stop_token stop) {
    const SummaryProvider provider = resolveSummaryProvider(config);
    const std::string model = recordedModelOf(provider, config, environment_.remote.providers.defaults);
    const std::string outputLanguage = SummaryFormatter::normalizedOutputLanguage(config.outputLanguage);
    log().info("summarize request provider={} model={} output_language={} prompt_key={}", valueOf(provider),
               model, outputLanguage, promptKeyOf(config));

    const platform::OpenFolder session = platform::OpenFolder::require(sessionDir);
    SummaryBuildContext context{.provider = provider,
                                .sessionDir = sessionDir,
                                .transcript = readUtf8(session, transcriptPath),
                                .model = config.summary.localModel,
                                .recordedModel = model,
                                .summaryPrompt = SummaryPromptAssembly::resolvedSummaryPrompt(
                                    config, promptLanguageFor(outputLanguage)),
                                .intermediatePrompt = config.summary.intermediateResolvedPrompt,
                                .outputLanguage = outputLanguage,
                                .config = config};
    const auto segments = SummaryContextBuilder::extractSegments(context.transcript);
    context.segmentContext = SummaryContextBuilder::buildSummaryContext(segments);
    log().info("segments parsed={} meaningful={}", segments.size(),
               context.segmentContext.meaningfulSegments.size());
    context.ocrContext = readTextFile(session, "ocr_context.jsonl");
    context.liveTranscript = readTextFile(session, "transcript.live.txt");
    context.screenshotContext = SummaryContextBuilder::buildScreenshotContext(
        sessionDir, context.ocrContext, promptLanguageFor(outputLanguage));

    SummaryFallbackRecorder recorder;
    std::string answer = buildSummary(context, recorder, stop);
    // A stop that came while the answer was finished still ends the step without a summary.
    platform::throwIfCancelled(stop);
    if (platform::isBlank(answer) || SummaryFormatter::looksLikeMetaCommentaryOnly(answer)) {
        log().error("provider={} returned meta-commentary instead of a summary body, treating as failure",
                    valueOf(provider));
        throw NativeSummarizationError::emptySummary();
    }
    return finalizeSummary({.summary = std::move(answer),
                            .provider = provider,
                            .model = model,
                            .sessionDir = sessionDir,
                            .config = config,
                            .fallbackRecorder = &recorder,
                            .hasScreenshotContext =
                                context.screenshotContext && !platform::isBlank(*context.screenshotContext)});
}

std::string LocalSummarizationService::buildSummary(const SummaryBuildContext& context,
                                                    SummaryFallbackRecorder& fallbackRecorder,
                                                    std::stop_token stop) {
    if (context.provider != SummaryProvider::llamaCppLocal)
        return buildRemoteSummary(context, fallbackRecorder, stop);
    const GenerativeSummaryContext local{.sessionDir = context.sessionDir,
                                         .transcript = context.transcript,
                                         .liveTranscript = context.liveTranscript,
                                         .ocrContext = context.ocrContext,
                                         .screenshotContext = context.screenshotContext,
                                         .summaryContext = context.segmentContext,
                                         .model = context.model,
                                         .recordedModel = context.recordedModel,
                                         .summaryPrompt = context.summaryPrompt,
                                         .intermediatePrompt = context.intermediatePrompt,
                                         .outputLanguage = context.outputLanguage};
    return environment_.localSummary(local, context.config.summary.preferDirectSummaryForLlamaCppLocal,
                                     context.config.summary.localModelPath, stop);
}

std::string LocalSummarizationService::buildRemoteSummary(const SummaryBuildContext& context,
                                                          SummaryFallbackRecorder& fallbackRecorder,
                                                          const std::stop_token& stop) const {
    const SummaryConfig& summary = context.config.summary;
    std::optional<std::string> additionalContext;
    if (!summary.userNote.empty())
        additionalContext = summary.userNote;
    const SummarizationRequest request{
        .provider = context.provider,
        .transcript = context.transcript,
        .liveTranscript = context.liveTranscript,
        .ocrContext = context.ocrContext,
        .summaryPrompt = summary.resolvedPrompt,
        .outputLanguage = context.outputLanguage,
        .additionalContext = additionalContext,
        .screenshotContext = context.screenshotContext,
        .providerModel = summary.providerModel,
        .providerBaseURL = summary.providerBaseURL,
        .cliCommand = summary.cliCommand,
        .cliArgs = std::nullopt,
        .preferDirectAppleLocalSummary = summary.preferDirectSummaryForAppleLocalLLM,
        .intermediatePrompt = context.intermediatePrompt,
        .sessionDir = context.sessionDir,
        .fallbackRecorder = [&fallbackRecorder](const std::string& note) { fallbackRecorder.append(note); }};
    const std::string prompt = RemoteAISummarizationPipeline::buildUserPrompt(
        request.transcript, request.liveTranscript, request.ocrContext, request.outputLanguage,
        request.additionalContext, request.screenshotContext, environment_.remote.providers.defaults.store());
    std::string reason;
    try {
        return RemoteAISummarizationPipeline::runProviderSummarization(request, prompt, environment_.remote,
                                                                       stop);
    } catch (const RemoteAISummarizationError& error) {
        if (error.kind() == RemoteAISummarizationError::Kind::emptyResponse)
            reason = "empty_response";
        else if (RemoteAISummarizationPipeline::isContextLimitError(error))
            reason = "context_limit";
        else
            throw;
    } catch (const std::exception& error) {
        if (!RemoteAISummarizationPipeline::isContextLimitError(error))
            throw;
        reason = "context_limit";
    }
    const std::string provider = valueOf(context.provider);
    log().notice("summary provider {} returned {}, retrying with chunked same-provider fallback", provider,
                 reason);
    fallbackRecorder.append("provider=" + provider + ";reason=" + reason + ";strategy=chunked");
    return RemoteAIChunkingPipeline::chunkedSummarize(request, environment_.remote, stop);
}

fs::path LocalSummarizationService::finalizeSummary(const SummaryFinalizationRequest& request) {
    std::lock_guard lock(finalizing_);
    const std::string provider = valueOf(request.provider);
    const auto structured = SummaryParser::parseStructured(request.summary);
    const std::string markdown =
        SummaryParser::buildMarkdown(structured ? *structured : SummaryParser::rawMarkdown(request.summary));
    // Summary JSON with no title and no section text is as empty as a blank answer: the previous
    // summary must not be replaced by a bare header.
    if (platform::isBlank(markdown)) {
        log().error("provider={} returned a summary with no content, treating as failure", provider);
        throw NativeSummarizationError::emptySummary();
    }
    if (request.hasScreenshotContext && markdown.find("PLACEHOLDER:") == std::string::npos)
        log().error("provider={} had screenshot context but model output contained no PLACEHOLDER reference",
                    provider);

    // A summary neither replaces nor archives anything reached through a symbolic link, and writes
    // only into the folder it opened, whatever takes the folder's path meanwhile.
    const platform::OpenFolder session = platform::OpenFolder::require(request.sessionDir);
    for (const char* name : {"summary.md", "summary_versions"}) {
        if (session.isLink(name))
            throw platform::SymbolicLinkError(session.pathOf(name));
    }
    const fs::path target = session.pathOf("summary.md");
    const platform::Clock& clock = environment_.clock ? *environment_.clock : platform::SystemClock::shared();
    const std::string header = "---\nprovider: " + provider +
                               "\nmodel: " + SummaryFormatter::oneLineValue(request.model) + "\n---\n";
    // The pictures are embedded before anything is written: a summary window's edit saved
    // meanwhile is archived below like any summary this run replaces.
    const std::string embedded = environment_.embedScreenshots(
        markdown, request.sessionDir / "screencaptures", request.config.capture);
    const std::string promptKey = promptKeyOf(request.config);
    {
        // A summary window's save waits until this run's summary and its configuration are both
        // in place: it never lands between them.
        const auto latest = SummaryVersionStore::lockLatest();
        // A summary that cannot be kept is not replaced: the user may have edited it.
        SummaryVersionStore::archiveCurrent(session, clock);
        writeSummary(session, header, markdown, embedded);
        SummaryVersionStore::saveRunConfig({.provider = provider,
                                            .model = request.model,
                                            .promptKey = promptKey,
                                            .promptLabel = presetLabel(promptKey),
                                            .outputLanguage = request.config.outputLanguage,
                                            .userNote = request.config.summary.userNote},
                                           session);
    }
    recordInMetadata(request.sessionDir,
                     mayNameTheSession(request, structured.has_value())
                         ? titleOf(SummaryFormatter::extractSummaryHeadline(target))
                         : std::nullopt,
                     *request.fallbackRecorder);
    log().info("summary written: {}", target.string());
    return target;
}

} // namespace velnote
