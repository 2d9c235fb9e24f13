#pragma once

// The filter engine of the session list: the status, transcription-model, summary-provider and
// free-text filters, with the per-session search texts and the model choices cached once per
// change of the session list, so typing in the search field only compares. Main thread.

#include "session/folder/SessionStatusSnapshot.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velnote {

struct SessionFilters {
    std::optional<SessionStatusSnapshot::OverallStatus> status; // none: every status
    std::string whisperModel;                                   // a model name, or the all sentinel
    std::string summaryProvider; // a stored provider value, or the all sentinel
    std::string freeText;        // as typed

    // No filter: both text filters hold the all sentinel.
    static SessionFilters initial();

    bool operator==(const SessionFilters&) const = default;
};

class SessionListFilter {
  public:
    // The localized "All": a text filter holding it does not filter.
    static std::string allSentinel();
    // (stored value, label) of the providers offered for choice, fixed at first use.
    static const std::vector<std::pair<std::string, std::string>>& summaryProviderFilterOptions();

    // Folder name, headline, status label, model, provider label, prompt label and the three step
    // statuses, joined by single blanks, in the form a query is compared in
    // (platform::comparisonForm: case-folded and composed, so "STRASSE" finds "Straße" and a
    // decomposed "が" finds the composed one).
    static std::string searchableText(const SessionStatusSnapshot& snapshot);
    // The label of the preset with that id, else the meeting-minutes label.
    static std::string summaryPromptPresetLabel(std::string_view key);

    // Recomputes the search texts and the model choices for `snapshots`.
    void rebuildCaches(const std::vector<SessionStatusSnapshot>& snapshots);
    // The snapshots that pass every filter, in their order.
    std::vector<SessionStatusSnapshot> apply(const std::vector<SessionStatusSnapshot>& snapshots,
                                             const SessionFilters& filters) const;
    // The same, as pointers into `snapshots` (no copies: a snapshot carries its whole configuration).
    std::vector<const SessionStatusSnapshot*> select(const std::vector<SessionStatusSnapshot>& snapshots,
                                                     const SessionFilters& filters) const;

    // The distinct transcription models, sorted by character code.
    const std::vector<std::string>& whisperModelOptions() const { return whisperModelOptions_; }

  private:
    // A session's search text with what it was made of, so a change of the list makes anew only
    // the texts of the sessions that changed (making one costs several catalogue look-ups).
    struct Searchable {
        std::string dirName;
        std::optional<std::string> headline;
        SessionStatusSnapshot::OverallStatus status{};
        std::string whisperModel;
        std::string provider;
        std::optional<std::string> promptKey;
        StepStatus steps[3]{};
        std::string text;

        explicit Searchable(const SessionStatusSnapshot& snapshot);
        bool madeOf(const SessionStatusSnapshot& snapshot) const;
    };

    // By the folder's path as spelled: hashing it is far cheaper than comparing paths part by part.
    std::unordered_map<std::string, Searchable> searchableText_;
    // The same entries in the order of the list they were made for, so a filter key finds each
    // session's text by its place (its key compared) rather than by hashing its path.
    std::vector<const std::pair<const std::string, Searchable>*> textsInOrder_;
    const Searchable* cachedText(const SessionStatusSnapshot& snapshot, std::size_t place) const;
    std::vector<std::string> whisperModelOptions_;
};

} // namespace velnote
