#include "ui/monitor/core/SessionListFilter.h"

#include "platform/json/RawValue.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Whitespace.h"
#include "processing/sessions/SessionOverallStatus.h"
#include "session/config/PromptCatalog.h"
#include "session/config/SummaryProvider.h"
#include "session/l10n/L10n.h"

#include <set>

namespace velnote {

SessionFilters SessionFilters::initial() {
    return SessionFilters{.status = std::nullopt,
                          .whisperModel = SessionListFilter::allSentinel(),
                          .summaryProvider = SessionListFilter::allSentinel(),
                          .freeText = {}};
}

std::string SessionListFilter::allSentinel() {
    return L10n::localized("L10n.Common.all", "All");
}

const std::vector<std::pair<std::string, std::string>>& SessionListFilter::summaryProviderFilterOptions() {
    static const std::vector<std::pair<std::string, std::string>> options = [] {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const SummaryProvider provider : availableProviders())
            pairs.emplace_back(std::string(rawValue(provider)), label(provider));
        return pairs;
    }();
    return options;
}

std::string SessionListFilter::summaryPromptPresetLabel(std::string_view key) {
    for (const PromptOption& option : PromptCatalog::options()) {
        if (option.id == key)
            return option.label;
    }
    return L10n::localized("L10n.Prompts.minutesWriterLabel", "Meeting Minutes Writer");
}

std::string SessionListFilter::searchableText(const SessionStatusSnapshot& snapshot) {
    const SessionConfig& config = snapshot.config;
    const auto provider = platform::fromRawValue<SummaryProvider>(config.summary.provider);
    const std::string promptKey = config.summary.promptKey.value_or("");
    const std::string promptLabel = promptKey == "custom" ? L10n::localized("L10n.Common.custom", "Custom")
                                                          : summaryPromptPresetLabel(promptKey);
    const std::string parts[] = {
        snapshot.dirName,
        snapshot.summaryHeadline.value_or(""),
        SessionOverallStatus::label(SessionOverallStatus::of(snapshot)),
        config.transcription.whisperModel,
        provider ? label(*provider) : config.summary.provider,
        promptLabel,
        std::string(rawValue(snapshot.transcription.status)),
        std::string(rawValue(snapshot.diarization.status)),
        std::string(rawValue(snapshot.summary.status)),
    };
    std::string joined;
    for (const std::string& part : parts) {
        if (&part != &parts[0])
            joined += ' ';
        joined += part;
    }
    return platform::comparisonForm(joined);
}

SessionListFilter::Searchable::Searchable(const SessionStatusSnapshot& snapshot)
    : dirName(snapshot.dirName), headline(snapshot.summaryHeadline),
      status(SessionOverallStatus::of(snapshot)), whisperModel(snapshot.config.transcription.whisperModel),
      provider(snapshot.config.summary.provider),
      promptKey(snapshot.config.summary.promptKey), steps{snapshot.transcription.status,
                                                          snapshot.diarization.status,
                                                          snapshot.summary.status},
      text(searchableText(snapshot)) {}

bool SessionListFilter::Searchable::madeOf(const SessionStatusSnapshot& snapshot) const {
    return steps[0] == snapshot.transcription.status && steps[1] == snapshot.diarization.status &&
           steps[2] == snapshot.summary.status && status == SessionOverallStatus::of(snapshot) &&
           dirName == snapshot.dirName && headline == snapshot.summaryHeadline &&
           whisperModel == snapshot.config.transcription.whisperModel &&
           provider == snapshot.config.summary.provider && promptKey == snapshot.config.summary.promptKey;
}

void SessionListFilter::rebuildCaches(const std::vector<SessionStatusSnapshot>& snapshots) {
    std::unordered_map<std::string, Searchable> texts;
    texts.reserve(snapshots.size());
    std::set<std::string_view> models;
    for (const SessionStatusSnapshot& snapshot : snapshots) {
        const auto previous = searchableText_.find(snapshot.id.native());
        if (previous != searchableText_.end() && previous->second.madeOf(snapshot))
            texts.insert_or_assign(snapshot.id.native(), std::move(previous->second));
        else
            texts.insert_or_assign(snapshot.id.native(), Searchable(snapshot));
        if (!snapshot.damage) // a damaged session has no model to offer
            models.insert(snapshot.config.transcription.whisperModel);
    }
    searchableText_ = std::move(texts);
    textsInOrder_.clear();
    textsInOrder_.reserve(snapshots.size());
    for (const SessionStatusSnapshot& snapshot : snapshots)
        textsInOrder_.push_back(&*searchableText_.find(snapshot.id.native()));
    whisperModelOptions_.assign(models.begin(), models.end());
}

const SessionListFilter::Searchable* SessionListFilter::cachedText(const SessionStatusSnapshot& snapshot,
                                                                   std::size_t place) const {
    if (place < textsInOrder_.size() && textsInOrder_[place]->first == snapshot.id.native())
        return &textsInOrder_[place]->second;
    const auto found = searchableText_.find(snapshot.id.native());
    return found == searchableText_.end() ? nullptr : &found->second;
}

std::vector<SessionStatusSnapshot>
SessionListFilter::apply(const std::vector<SessionStatusSnapshot>& snapshots,
                         const SessionFilters& filters) const {
    std::vector<SessionStatusSnapshot> passed;
    for (const SessionStatusSnapshot* snapshot : select(snapshots, filters))
        passed.push_back(*snapshot);
    return passed;
}

std::vector<const SessionStatusSnapshot*>
SessionListFilter::select(const std::vector<SessionStatusSnapshot>& snapshots,
                          const SessionFilters& filters) const {
    const std::string all = allSentinel();
    const std::string query = platform::comparisonForm(platform::trimWhitespace(filters.freeText));
    const auto passes = [&](const SessionStatusSnapshot& snapshot, std::size_t place) {
        if (filters.status && *filters.status != SessionOverallStatus::of(snapshot))
            return false;
        if (filters.whisperModel != all && filters.whisperModel != snapshot.config.transcription.whisperModel)
            return false;
        if (filters.summaryProvider != all && filters.summaryProvider != snapshot.config.summary.provider)
            return false;
        if (query.empty())
            return true;
        if (const Searchable* cached = cachedText(snapshot, place))
            return cached->text.find(query) != std::string::npos;
        return searchableText(snapshot).find(query) != std::string::npos;
    };
    std::vector<const SessionStatusSnapshot*> chosen;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        if (passes(snapshots[i], i))
            chosen.push_back(&snapshots[i]);
    }
    return chosen;
}

} // namespace velnote
