#include "ui/monitor/core/SessionRowModel.h"

#include <tuple>

namespace velnote {

namespace {

// A field added to a snapshot or its configuration changes these sizes: add it to `shownFields`,
// or a row would neither show nor notice it, then update the sizes.
static_assert(sizeof(void*) != 8 || sizeof(SessionStatusSnapshot) == 1496,
              "a snapshot field is not in shownFields");
static_assert(sizeof(void*) != 8 || sizeof(SessionConfig) == 992,
              "a configuration field is not in shownFields");
static_assert(sizeof(void*) != 8 || sizeof(SummaryConfig) == 448, "a summary field is not in shownFields");
static_assert(sizeof(void*) != 8 || sizeof(LiveSummaryConfig) == 200,
              "a live summary field is not in shownFields");

// Every field of a snapshot but the prompt texts a row leaves out: compared, and copied into a row.
template <typename Snapshot> auto shownFields(Snapshot& s) {
    auto& c = s.config;
    auto& m = c.summary;
    auto& l = c.liveSummary;
    return std::tie(s.id, s.dirName, s.createdAt, s.transcription, s.diarization, s.summary, s.isRunning,
                    s.isPending, s.isClosed, s.isMediaDeleted, s.hasLock, s.manuallyStopped,
                    s.summaryHeadline, s.recordingDuration, s.damage, s.recoverable, c.outputLanguage,
                    c.transcription, c.audio, c.capture, c.system, m.provider, m.promptKey,
                    m.intermediatePromptKey, m.localModel, m.localModelPath, m.providerModel,
                    m.providerBaseURL, m.cliCommand, m.cliArgs, m.preferDirectSummaryForLlamaCppLocal,
                    m.preferDirectSummaryForAppleLocalLLM, m.userNote, l.enabled, l.intervalMinutes,
                    l.provider, l.modelPath, l.providerModel, l.providerBaseURL);
}

// Copies nothing of the prompts: copying and then freeing them would leave holes in the heap.
SessionStatusSnapshot withoutPrompts(const SessionStatusSnapshot& snapshot) {
    SessionStatusSnapshot copy;
    shownFields(copy) = shownFields(snapshot);
    return copy;
}

} // namespace

SessionRowModel::SessionRowModel(const SessionStatusSnapshot& snapshot, bool isActionPending, TimePoint now)
    : snapshot_(withoutPrompts(snapshot)), isActionPending_(isActionPending), now_(now) {}

void SessionRowModel::update(const SessionStatusSnapshot& snapshot, bool isActionPending) {
    snapshot_ = withoutPrompts(snapshot);
    isActionPending_ = isActionPending;
}

bool SessionRowModel::shows(const SessionStatusSnapshot& next) const {
    return shownFields(snapshot_) == shownFields(next);
}

SessionRowModel::Buttons SessionRowModel::buttons() const {
    const SessionStatusSnapshot& s = snapshot_;
    const bool free = !isActionPending_;
    // Nothing of a damaged session can be read: it is only shown, revealed or deleted; a recording
    // without its "session.json" can also be retried, as a new session.
    if (s.damage) {
        Buttons onlyDelete;
        onlyDelete.del = {!s.isRunning, free};
        if (s.recoverable)
            onlyDelete.retry = {!s.isRunning, free};
        return onlyDelete;
    }
    return Buttons{
        .retry = {!s.isClosed && !s.isRunning, free},
        .stop = {s.isRunning, free && !isStopping_},
        .remove = {!s.isRunning && s.isPending, free},
        .close = {!s.isClosed && !s.isRunning, free},
        .open = {s.isClosed && !s.isMediaDeleted, free},
        .del = {!s.isRunning, free},
    };
}

SessionRowModel::ViewControl SessionRowModel::viewControl() const {
    if (snapshot_.summary.status != StepStatus::done && summaryVersions_.empty())
        return ViewControl::none;
    return summaryVersions_.size() >= 2 ? ViewControl::menu : ViewControl::button;
}

bool SessionRowModel::consumeExpandRequest(const std::optional<std::filesystem::path>& request) {
    if (!request || *request != snapshot_.id)
        return false;
    expanded_ = true;
    return true;
}

bool SessionRowModel::beginStop() {
    if (isStopping_ || isActionPending_)
        return false;
    isStopping_ = true;
    return true;
}

void SessionRowModel::applyVersions(std::vector<SummaryVersion> versions, VersionLoad load) {
    if (load == VersionLoad::summaryStatus && snapshot_.summary.status != StepStatus::done &&
        versions.empty())
        return;
    summaryVersions_ = std::move(versions);
}

} // namespace velnote
