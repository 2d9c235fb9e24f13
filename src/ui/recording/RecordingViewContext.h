#pragma once

#include "platform/settings/SettingsStore.h"
#include "speech/live/LiveTranslationWorker.h"
#include "state/AppState.h"
#include "ui/recording/RecordingViewRules.h"
#include "ui/recording/RecordingWindowActions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velnote {

// What every part of the recording panel reads and calls. Main thread only.
struct RecordingViewContext {
    AppState* state = nullptr;
    platform::SettingsStore* settings = nullptr;
    RecordingWindowActions actions;
    LiveTranslationWorker* translation = nullptr;
    platform::Clock* clock = nullptr;

    bool recording() const { return state->recordingState().phase() == RecordingState::Phase::recording; }
    bool compact() const { return settings->boolean("recordingFloatingCompactModeEnabled"); }
    // Whether the sound server can filter the microphone, as last asked (when the panel showed or
    // the setting changed).
    bool voiceProcessingAvailable = true;

    // "enableVoiceProcessing"; missing means on, as the launch registers it.
    bool voiceProcessing() const {
        return !settings->object("enableVoiceProcessing") || settings->boolean("enableVoiceProcessing");
    }
    bool displayInOutputLanguage() const {
        return settings->boolean("liveTranscriptDisplayInOutputLanguage");
    }
    // The transcript the panes show: the translation while it is displayed, else (also when no
    // translator serves the languages) the live text. The whole of it, for a copy: a redraw reads
    // what it needs of it with the members below, from the end.
    std::string sourceText() const {
        return showsTranslation() ? translation->translatedLiveTranscript() : state->fullLiveTranscript();
    }
    bool showsTranslation() const {
        return displayInOutputLanguage() && !translation->translationUnavailable();
    }
    bool sourceTextEmpty() const {
        if (showsTranslation()) {
            return translation->translatedLiveTranscript().empty();
        }
        const std::vector<std::string>& lines = state->liveTranscriptLines();
        return (lines.empty() || (lines.size() == 1 && lines.front().empty())) &&
               state->liveTranscriptPendingText().empty();
    }
    // recording_view::latestLiveTranscriptLine(sourceText()).
    std::string latestSourceLine() const {
        return showsTranslation()
                   ? recording_view::latestLiveTranscriptLine(translation->translatedLiveTranscript())
                   : recording_view::latestLiveTranscriptLine(state->liveTranscriptLines(),
                                                              state->liveTranscriptPendingText());
    }
    // Changes of the published live lines and interim text so far, counted by the view: what tells
    // a new live text without comparing it.
    std::uint64_t liveTextRevision = 0;
    // Equal for the same source text.
    std::string sourceKey() const {
        return showsTranslation() ? "t" + translation->translatedLiveTranscript()
                                  : "l" + std::to_string(liveTextRevision);
    }
};

} // namespace velnote
