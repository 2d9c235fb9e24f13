#pragma once

#include <cstdint>
#include <vector>

// The steps of the speaker-turn pipeline around its two networks and its clusterer, as plain
// functions over frames of the voice activity network (frame f covers samples f × frameSamples
// onward).
namespace diarith::SpeakerTurns {

struct Settings {
    float speechOnset = 0.5f;       // a stretch of speech starts at a frame with this probability
    float speechOffset = 0.35f;     // and lasts while frames stay at or above this one
    float minSilenceSeconds = 0.3f; // shorter pauses stay inside the stretch
    float minSpeechSeconds = 0.2f;  // shorter stretches are dropped
    float stepSeconds = 0.4f;       // between the starts of two windows of a stretch
    float minTurnSeconds = 0.3f;    // a shorter run of one speaker joins a neighbouring run
    float spanSeconds = 0.8f;       // the short spans printed again after clustering (0: none)
    float spanStepSeconds = 0.4f;   // between the starts of two spans
    float spanPrintSeconds = 1.2f;  // a span is repeated to this length for its print
    float spanMargin = 0.005f;      // how far the spans must lean to another speaker to move a frame
    float minMoveSeconds = 0.5f;    // and how long the moved run must be
    // Two speakers on one frame around a change of speaker where the sound holds a second series
    // of harmonics (secondSpeakers).
    bool twoSpeakers = true;
    float overlapReachSeconds = 2.0f;        // how far from a change frames may carry both
    float overlapRise = 0.06f;               // second-series strength above a speaker's usual that counts
    float overlapEvidence = 1.0f;            // the sum of rises the frames that carry both hold at least
    float overlapEvidenceOnLine = 2.0f;      // the same for a recording through a telephone line
    float overlapMeanRise = 0.06f;           // and their mean rise per voiced frame
    std::int64_t overlapMinVoicedFrames = 8; // voiced frames they hold at least
    float overlapMostStill = 0.15f;          // the most of their frames whose second series holds its pitch
    // Within one speaker's turn no change backs a second voice up: more is asked there of a voice
    // heard through a telephone line, which shows long runs a little above its usual strength.
    float overlapAwayTimes = 2.0f;    // overlapEvidence and overlapMinVoicedFrames times this
                                      // (0: none within a turn)
    float overlapMeanRiseAway = 0.1f; // instead of overlapMeanRise
    // The same within the turn of a voice heard in a wide band (secondSpeakers' wideBand).
    float overlapAwayTimesWide = 1.0f;
    float overlapMeanRiseAwayWide = 0.08f;
    // A run of a third speaker no longer than this between two others (each within as long across
    // a pause) that holds a second series is those two at once (0: never; overlapsNamedAsThird).
    float overlapThirdSeconds = 0.0f;
    float overlapThirdSecondsOnLine = 2.0f; // the same for a recording through a telephone line
};

// The frames `seconds` last, rounded up (none for a negative length).
std::int64_t framesOf(float seconds, float framesPerSecond);

// Frames [start, end).
struct FrameRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const FrameRange&) const = default;
};

// The stretches of speech, ascending and apart, by hysteresis over the probabilities (a value that
// is not a number counts as silence).
std::vector<FrameRange> speechStretches(const std::vector<float>& probabilities, float framesPerSecond,
                                        const Settings& settings);

// The energy of one stretch of speech: all of it, and the part below a frequency.
struct BandEnergy {
    double low = 0.0;
    double all = 0.0;
};

// Per stretch and per frame (frameCount of them; nothing outside the stretches), the energy and the
// part of it below `hertz`: a second-order low pass over each stretch of the 16 kHz audio, heard
// once for both.
struct BandEnergies {
    std::vector<BandEnergy> stretches;
    std::vector<BandEnergy> frames;
};
BandEnergies bandEnergies(const std::vector<float>& audio, const std::vector<FrameRange>& stretches,
                          std::int64_t frameSamples, std::int64_t frameCount, float hertz);

// The upper median of `values` (the middle one, or the higher of the two middle ones); NaN for none.
float median(std::vector<float> values);

// The share of the stretches' energy below the energies' frequency; 0 without speech. A telephone
// line keeps nothing under 300 Hz, where a voice's pitch lies.
float lowBandShare(const std::vector<BandEnergy>& energies);
float lowBandShare(const std::vector<float>& audio, const std::vector<FrameRange>& stretches,
                   std::int64_t frameSamples, float hertz);

// Per speaker (0 up to the largest in `speakers`), the share of its own frames' energy below the
// energies' frequency (bandEnergies' frames); 0 for a speaker without frames.
std::vector<float> speakerLowBandShares(const std::vector<std::int64_t>& speakers,
                                        const std::vector<BandEnergy>& frameEnergies);

// The first sample of every window over the stretches, ascending: windows every step from a
// stretch's start while they fit inside it, and one ending at its end; a stretch shorter than a
// window gets one window centred on it. Windows stay within [0, totalSamples) unless the audio is
// shorter than one window (then the one window starts at 0).
std::vector<std::int64_t> windowStarts(const std::vector<FrameRange>& stretches, std::int64_t frameSamples,
                                       std::int64_t windowSamples, std::int64_t stepSamples,
                                       std::int64_t totalSamples);

// The window labels (windows ascending by start, labels 0, 1, …) without the groups that are only
// the blur of a change of speaker. A window that hears two voices gives a print like neither, and
// such prints group together as if a third person spoke. A run of one group's windows within a
// stretch is such a blur when every window of it overlaps the window of another speaker beside it:
// on both sides, two different speakers, where the stretch goes on both ways; else on the one side
// it goes on (the run's own speech is then shorter than a window and never heard alone). A group
// with any other run stays: a voice heard on its own is a speaker, however briefly. The dropped
// groups' windows go to the nearest centroid of the groups kept, and the labels are renumbered in
// the order they first appear; nothing changes when no group, or every group, is such a blur.
// Throws DiarithError::invalidConfiguration on lengths that differ or a negative label.
std::vector<std::int64_t> withoutTurnBlurs(const std::vector<std::vector<float>>& embeddings,
                                           std::vector<std::int64_t> labels,
                                           const std::vector<FrameRange>& stretches,
                                           const std::vector<std::int64_t>& windowStarts,
                                           std::int64_t frameSamples, std::int64_t windowSamples);

// One speaker per frame, −1 outside the stretches: per frame, the speaker with the largest sum of
// scores over the windows covering it (scores: one row per window, one column per speaker; the
// lower speaker on a tie). A stretch frame no window covers takes the speaker of the frame before
// it, else of the one after.
std::vector<std::int64_t> frameSpeakers(const std::vector<FrameRange>& stretches, std::int64_t frameCount,
                                        const std::vector<std::int64_t>& windowStarts,
                                        const std::vector<std::vector<float>>& windowScores,
                                        std::int64_t frameSamples, std::int64_t windowSamples);

// Per frame, the mean score of each speaker over the windows covering it (scores: one row per
// window, one column per speaker) and how many windows cover it.
struct FrameScores {
    std::size_t speakers = 0;
    std::vector<float> means; // frame after frame, one value per speaker
    std::vector<int> windows;
};
FrameScores frameScores(std::int64_t frameCount, const std::vector<std::int64_t>& windowStarts,
                        const std::vector<std::vector<float>>& windowScores, std::int64_t frameSamples,
                        std::int64_t windowSamples);

// Frames moved to the speaker the short spans covering them lean to: the spans' best speaker, when
// its mean score exceeds that of the frame's own speaker by more than `margin`. Runs of moved
// frames shorter than minMoveFrames stay; so do frames without a speaker (−1) or without a span.
void reassignFrames(std::vector<std::int64_t>& speakers, const FrameScores& spans, float margin,
                    std::int64_t minMoveFrames);

// Per span (spans of spanSamples from their starts, ascending), the speaker of all the frames it
// covers, or −1 where they have none or more than one.
std::vector<std::int64_t> spanSpeakers(const std::vector<std::int64_t>& speakers,
                                       const std::vector<std::int64_t>& spanStarts, std::int64_t frameSamples,
                                       std::int64_t spanSamples);

// The frames with a speaker within reachFrames of every change of speaker (between two frames of
// different speakers, neither −1), as ranges ascending and apart.
std::vector<FrameRange> aroundChanges(const std::vector<std::int64_t>& speakers, std::int64_t reachFrames);

// What the sound holds per frame (Pitches::secondSeries): how strongly a second series of
// harmonics (its salience over the strongest's; not a number where unmeasured or unvoiced), and its
// fundamental (Hz; 0 for none; may be left empty).
struct SecondSeries {
    std::vector<float> strengths;
    std::vector<float> hertz;
};

// Per frame with a speaker, the other speaker its scores lean to most (−1 for none, and for frames
// without a speaker or a score).
std::vector<std::int64_t> runnersUp(const std::vector<std::int64_t>& speakers, const FrameScores& scores);

// Per frame a second speaker heard at once with its own (−1 for none; none unless
// settings.twoSpeakers). `heard` holds per frame how strongly it holds a second series of harmonics
// and that series' pitch. One voice holds one series however its pitch moves, so the frames around
// a change of speaker hold a second one no more than their speaker usually does alone (the median
// of its measured frames farther than overlapReachSeconds from every change; of all such frames
// for a speaker with few), while two voices at once do. At each change, among the first speaker's
// frames before it and the second's after it, up to overlapReachSeconds away, the run whose
// measured frames rise above their speaker's usual by more than overlapRise the most in sum
// carries both speakers, when that sum reaches overlapEvidence over at least
// overlapMinVoicedFrames measured frames and overlapMeanRise per measured frame (a second voice
// lifts every frame it is heard in; one voice's stray strong frames add up only over a long run).
// Within one speaker's turn, where no change backs a second voice up, runs need overlapAwayTimes
// the evidence and the voiced frames and overlapMeanRiseAway per frame, or, for a speaker heard in
// a wide band (`wideBand`, per speaker; none when empty), overlapAwayTimesWide and
// overlapMeanRiseAwayWide, and carry the speaker `runnersUp` names most over them (none without
// `runnersUp`). Nowhere does a run whose second series holds its pitch from frame to frame in more
// than overlapMostStill of its frames count: a played note holds its pitch, a voice glides.
// Frames that already carry a second speaker (`given`, per frame, −1 for none; empty for none)
// keep it where no run found here gives them one.
std::vector<std::int64_t> secondSpeakers(const std::vector<std::int64_t>& speakers, const SecondSeries& heard,
                                         const std::vector<std::int64_t>& runnersUp, float framesPerSecond,
                                         const Settings& settings,
                                         const std::vector<std::int64_t>& given = {},
                                         const std::vector<bool>& wideBand = {});

// Where the prints named a third voice for two voices at once: a print over two voices lies
// between them, and where every print lies close to every other (a telephone line) it may lie
// nearest a third. A run of one speaker no longer than overlapThirdSeconds, with another speaker
// before it and a third after it (each within overlapThirdSeconds across a pause), whose measured
// frames hold a second series as the frames at a change must (secondSpeakers), is the two around
// it at once: its frames take the speaker before it, and the one after it as their second
// speaker, which the function gives per frame (−1 elsewhere). Nothing without
// settings.twoSpeakers or overlapThirdSeconds.
std::vector<std::int64_t> overlapsNamedAsThird(std::vector<std::int64_t>& speakers, const SecondSeries& heard,
                                               float framesPerSecond, const Settings& settings);

// Within each stretch, runs of one speaker shorter than minTurnFrames join a neighbouring run
// (shortest first; the longer neighbour, the earlier on a tie) until none is left or the stretch
// is one run.
void smoothTurns(std::vector<std::int64_t>& speakers, const std::vector<FrameRange>& stretches,
                 std::int64_t minTurnFrames);

// The speaker × frame matrix of the frame speakers and, where given, each frame's second speaker
// (−1 for none; empty for none anywhere), speakers renumbered 0, 1, … in the order they first
// speak; speakers without a frame are left out.
std::vector<std::vector<std::int64_t>> speakerMatrix(const std::vector<std::int64_t>& speakers,
                                                     const std::vector<std::int64_t>& second = {});

} // namespace diarith::SpeakerTurns
