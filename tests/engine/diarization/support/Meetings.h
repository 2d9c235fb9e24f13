#pragma once

// Meetings put together from recorded voices: long turns, short turns with short replies between
// them, the telephone band, one voice alone. Shared by the model tests and the diarization
// benchmark. Header-only.

#include "RecordedVoices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace diarith::testing {

struct Meeting {
    std::string name;
    Conversation talk;
    std::size_t speakers = 0;
    double replyUnder = 1.0; // turns shorter than this are the meeting's replies (seconds)
};

// A fixed pseudo-random sequence, so a meeting is the same on every run.
class TurnOrder {
  public:
    explicit TurnOrder(std::uint64_t seed) : state_(seed) {}
    // Another voice than `previous` among `count` (any voice when count is 1).
    int next(int count, int previous) {
        if (count == 1)
            return 0;
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        const int step = 1 + static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(count - 1));
        return previous < 0 ? step % count : (previous + step) % count;
    }

  private:
    std::uint64_t state_;
};

inline std::vector<float> levelsFor(std::size_t voices) {
    const std::vector<float> levels{0.8f, 0.5f, 0.35f, 0.7f, 0.6f, 0.45f};
    std::vector<float> out;
    for (std::size_t v = 0; v < voices; ++v)
        out.push_back(levels[v % levels.size()]);
    return out;
}

// Turns of `clipsPerTurn` clips each, speakers in a changing order, until `seconds` are spoken.
inline Meeting longTurns(std::string name, const std::vector<std::vector<Clip>>& voices, double seconds,
                         int clipsPerTurn = 5, std::uint64_t seed = 1) {
    TurnOrder turns(seed);
    const auto count = static_cast<int>(voices.size());
    std::vector<int> order;
    Meeting m{std::move(name), {}, voices.size()};
    for (int previous = -1; m.talk.seconds() < seconds;) {
        previous = turns.next(count, previous);
        for (int k = 0; k < clipsPerTurn * 4; ++k) // four turns at a time
            order.push_back(k % clipsPerTurn == 0 && k > 0 ? (previous = turns.next(count, previous))
                                                           : previous);
        m.talk = conversation(voices, order, levelsFor(voices.size()));
    }
    return m;
}

// Turns of four clips by every voice but the last, in turn, `blocks` of them; the last voice
// speaks only `turns` times, `clipsPerTurn` clips each, spread evenly over the meeting: a person
// who says little.
inline Meeting fewTurnsOfOne(std::string name, const std::vector<std::vector<Clip>>& voices, int blocks,
                             int turns, int clipsPerTurn) {
    const auto others = static_cast<int>(voices.size()) - 1;
    const int every = std::max(1, blocks / std::max(turns, 1));
    std::vector<int> order;
    for (int block = 0, spoken = 0; block < blocks; ++block) {
        order.insert(order.end(), 4, block % others);
        if (block % every == every / 2 && spoken < turns) {
            order.insert(order.end(), static_cast<std::size_t>(clipsPerTurn), others);
            ++spoken;
        }
    }
    return {std::move(name), conversation(voices, order, levelsFor(voices.size())), voices.size()};
}

// Turns of one clip (1–3 s of a prompt) without pauses between them, and after every second turn a short
// reply of `replySeconds` from another speaker.
inline Meeting shortTurns(std::string name, const std::vector<std::vector<Clip>>& voices, double seconds,
                          double replySeconds, std::uint64_t seed = 2) {
    std::vector<std::vector<Clip>> all;
    std::vector<int> speakerOf;
    for (std::size_t v = 0; v < voices.size(); ++v) {
        all.push_back(trimmed(voices[v]));
        speakerOf.push_back(static_cast<int>(v));
    }
    for (std::size_t v = 0; v < voices.size(); ++v) {
        all.push_back(shortReplies(all[v], replySeconds));
        speakerOf.push_back(static_cast<int>(v));
    }
    TurnOrder turns(seed);
    const auto count = static_cast<int>(voices.size());
    std::vector<int> order;
    auto levels = levelsFor(voices.size());
    levels.insert(levels.end(), levels.begin(), levels.end());
    Meeting m{std::move(name), {}, voices.size()};
    for (int previous = -1; m.talk.seconds() < seconds;) {
        for (int k = 0; k < 20; ++k) {
            previous = turns.next(count, previous);
            order.push_back(previous);
            if (k % 2 == 1) {
                const int reply = turns.next(count, previous);
                order.push_back(count + reply);
                previous = reply;
            }
        }
        // Pauses shorter than the voice activity's: a reply sits inside its neighbours' stretch.
        m.talk = conversation(all, order, levels, speakerOf, 0.15);
    }
    return m;
}

// Turns of five clips, each way of hearing a voice a speaker of its own in the order, `speakerOf`
// the person each way is (`people` of them), all at one level.
inline Meeting heardWays(std::string name, const std::vector<std::vector<Clip>>& ways,
                         const std::vector<int>& speakerOf, std::size_t people, double seconds,
                         std::uint64_t seed) {
    TurnOrder turns(seed);
    std::vector<int> order;
    Meeting m{std::move(name), {}, people};
    for (int previous = -1; m.talk.seconds() < seconds;) {
        for (int k = 0; k < 20; ++k) {
            if (k % 5 == 0)
                previous = turns.next(static_cast<int>(ways.size()), previous);
            order.push_back(previous);
        }
        m.talk = conversation(ways, order, std::vector<float>(ways.size(), 0.7f), speakerOf);
    }
    return m;
}

// Voices in long turns, each heard two ways (in the room and dialled in): every turn in the room or
// through a telephone line, both ways of one voice the same speaker.
inline Meeting twoWays(std::string name, const std::vector<std::vector<Clip>>& voices, double seconds,
                       std::uint64_t seed = 13) {
    std::vector<std::vector<Clip>> ways;
    std::vector<int> speakerOf;
    for (std::size_t v = 0; v < voices.size(); ++v) {
        ways.push_back(voices[v]);
        ways.push_back(telephoneLine(voices[v]));
        speakerOf.insert(speakerOf.end(), 2, static_cast<int>(v));
    }
    return heardWays(std::move(name), ways, speakerOf, voices.size(), seconds, seed);
}

// Voices in long turns, the last with half its clips through a muffled microphone (two ways of
// hearing it, one person); `line` puts every voice on the telephone line after that.
inline Meeting halfMuffled(std::string name, const std::vector<std::vector<Clip>>& voices, double seconds,
                           std::uint64_t seed, bool line = false) {
    std::vector<std::vector<Clip>> ways(voices.begin(), voices.end() - 1);
    ways.push_back(everyOther(voices.back(), 0));
    ways.push_back(muffled(everyOther(voices.back(), 1)));
    std::vector<int> speakerOf;
    for (std::size_t w = 0; w < ways.size(); ++w)
        speakerOf.push_back(static_cast<int>(std::min(w, voices.size() - 1)));
    if (line)
        ways = onTheLine(ways);
    return heardWays(std::move(name), ways, speakerOf, voices.size(), seconds, seed);
}

// One voice heard two ways.
inline Meeting oneVoiceTwoWays(std::string name, const std::vector<Clip>& voice, double seconds,
                               std::uint64_t seed = 13) {
    return twoWays(std::move(name), {voice}, seconds, seed);
}

// One voice (the first) speaks most of the time in turns of three clips of 2 s or more; after each,
// another voice replies briefly (0.5, 1 or 1.5 s of one of its clips, in turn) before the first
// goes on. The replies are the meeting's turns under 1.6 s.
inline Meeting dominantSpeaker(std::string name, const std::vector<std::vector<Clip>>& voices, double seconds,
                               std::uint64_t seed = 14) {
    const std::vector<double> replyLengths{0.5, 1.0, 1.5};
    std::vector<std::vector<Clip>> all{trimmed(voices.front())};
    std::erase_if(all.front(), [](const Clip& c) { return c.speechEnd - c.speechStart < 2.0; });
    std::vector<int> speakerOf{0};
    for (std::size_t v = 1; v < voices.size(); ++v) {
        for (const double length : replyLengths) {
            all.push_back(shortReplies(trimmed(voices[v]), length));
            speakerOf.push_back(static_cast<int>(v));
        }
    }
    std::vector<float> levels(all.size(), 0.6f);
    levels.front() = 0.7f;
    TurnOrder turns(seed);
    const auto repliers = static_cast<int>(voices.size()) - 1;
    std::vector<int> order;
    Meeting m{std::move(name), {}, voices.size(), 1.6};
    for (int previous = -1, reply = 0; m.talk.seconds() < seconds;) {
        for (int k = 0; k < 20; ++k, ++reply) {
            order.insert(order.end(), 3, 0);
            previous = turns.next(repliers, previous);
            order.push_back(1 + previous * static_cast<int>(replyLengths.size()) +
                            reply % static_cast<int>(replyLengths.size()));
        }
        m.talk = conversation(all, order, levels, speakerOf, 0.3);
    }
    return m;
}

// The meeting with every sample scaled by `gain` (a quiet recording: a far microphone, a low input
// level).
inline Meeting scaled(Meeting m, float gain) {
    for (float& s : m.talk.audio)
        s *= gain;
    m.name += " quiet";
    return m;
}

// The mean power of the meeting's speech (over its reference turns).
inline double speechPower(const Meeting& m) {
    double power = 0;
    std::size_t samples = 0;
    for (const auto& turn : m.talk.reference) {
        const auto last = std::min(m.talk.audio.size(), static_cast<std::size_t>(turn.end * kRecordedRate));
        for (auto i = static_cast<std::size_t>(turn.start * kRecordedRate); i < last; ++i, ++samples)
            power += static_cast<double>(m.talk.audio[i]) * m.talk.audio[i];
    }
    return power / static_cast<double>(std::max<std::size_t>(samples, 1));
}

// The meeting with white noise at `snrDecibels` below the mean power of its speech.
inline Meeting withNoise(Meeting m, double snrDecibels, std::uint64_t seed = 15) {
    const double deviation = std::sqrt(speechPower(m) / std::pow(10.0, snrDecibels / 10));
    std::uint64_t state = seed;
    const auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    for (float& s : m.talk.audio) // Box–Muller
        s += static_cast<float>(deviation * std::sqrt(-2 * std::log(uniform())) *
                                std::cos(2 * std::numbers::pi * uniform()));
    return m;
}

// The meeting with `sound` (one value per sample) added at `snrDecibels` below the mean power of its
// speech, and `suffix` added to its name.
inline Meeting withSoundUnder(Meeting m, const std::vector<double>& sound, double snrDecibels,
                              const char* suffix) {
    double power = 0;
    for (const double s : sound)
        power += s * s;
    power /= static_cast<double>(std::max<std::size_t>(sound.size(), 1));
    const double gain = std::sqrt(speechPower(m) / std::pow(10.0, snrDecibels / 10) / std::max(power, 1e-12));
    for (std::size_t i = 0; i < sound.size() && i < m.talk.audio.size(); ++i)
        m.talk.audio[i] += static_cast<float>(gain * sound[i]);
    m.name += suffix;
    return m;
}

// The meeting with music under it at `snrDecibels` below the mean power of its speech: chords of
// three notes in the voices' own range (196–440 Hz), each note six harmonics, a new chord every
// two seconds, playing through the pauses as well.
inline Meeting withMusic(Meeting m, double snrDecibels) {
    constexpr double kChordSeconds = 2.0;
    // Semitones above 220 Hz of each chord's notes: a round of four chords.
    constexpr int kChords[4][3] = {{3, 7, 10}, {0, 5, 8}, {-2, 2, 5}, {5, 8, 12}};
    std::vector<double> music(m.talk.audio.size());
    for (std::size_t i = 0; i < music.size(); ++i) {
        const double t = static_cast<double>(i) / kRecordedRate;
        const auto chord = static_cast<std::size_t>(t / kChordSeconds) % 4;
        const double sinceChord = std::fmod(t, kChordSeconds);
        const double envelope = std::exp(-1.2 * sinceChord) * std::min(1.0, sinceChord / 0.02);
        double sample = 0;
        for (int note : kChords[chord]) {
            const double pitch = 220 * std::pow(2.0, note / 12.0);
            for (int k = 1; k <= 6; ++k)
                sample += std::sin(2 * std::numbers::pi * pitch * k * t) / k;
        }
        music[i] = sample * envelope;
    }
    return withSoundUnder(std::move(m), music, snrDecibels, " music");
}

// The meeting with music of another kind under it at `snrDecibels` below the mean power of its
// speech: held chords of a reed (odd harmonics to the ninth) that swell in and breathe, a new chord
// every three seconds in a round of five (roots 124–220 Hz), and over them a plucked melody, a note
// every half second an octave and more above the chord's root, the first of each pair louder.
inline Meeting withHeldChords(Meeting m, double snrDecibels) {
    constexpr double kChordSeconds = 3.0;
    constexpr double kNoteSeconds = 0.5;
    // Semitones above 147 Hz of each chord's notes, and the melody's steps above the chord's root.
    constexpr int kChords[5][3] = {{0, 4, 7}, {5, 9, 12}, {7, 11, 14}, {-3, 0, 4}, {2, 5, 9}};
    constexpr int kMelody[6] = {12, 14, 16, 19, 16, 14};
    std::vector<double> music(m.talk.audio.size());
    const auto reed = [](double hertz, double t) {
        double sample = 0;
        for (int k = 1; k <= 9; k += 2)
            sample += std::sin(2 * std::numbers::pi * hertz * k * t) / k;
        return sample;
    };
    for (std::size_t i = 0; i < music.size(); ++i) {
        const double t = static_cast<double>(i) / kRecordedRate;
        const auto chord = static_cast<std::size_t>(t / kChordSeconds) % 5;
        const double sinceChord = std::fmod(t, kChordSeconds);
        const double swell = std::min(1.0, sinceChord / 0.3) *
                             (0.8 + 0.2 * std::cos(2 * std::numbers::pi * sinceChord / kChordSeconds));
        const auto note = static_cast<std::size_t>(t / kNoteSeconds);
        const double sinceNote = std::fmod(t, kNoteSeconds);
        const double pluck =
            std::exp(-4.0 * sinceNote) * std::min(1.0, sinceNote / 0.01) * (note % 2 == 0 ? 1.0 : 0.6);
        double sample = 0;
        for (int step : kChords[chord])
            sample += swell * reed(147 * std::pow(2.0, step / 12.0), t);
        const int melody = kChords[chord][0] + kMelody[note % 6];
        sample += 1.5 * pluck * reed(147 * std::pow(2.0, melody / 12.0), t);
        music[i] = sample;
    }
    return withSoundUnder(std::move(m), music, snrDecibels, " held chords");
}

// Turns of `clipsPerTurn` clips each, as longTurns, but at each change of speaker the next voice
// starts `overlapSeconds` before the last one stops: both speak at once.
inline Meeting overlappingTurns(std::string name, const std::vector<std::vector<Clip>>& voices,
                                double seconds, double overlapSeconds, int clipsPerTurn = 4,
                                std::uint64_t seed = 12) {
    TurnOrder turns(seed);
    const auto count = static_cast<int>(voices.size());
    const auto levels = levelsFor(voices.size());
    std::vector<std::size_t> next(voices.size(), 0);
    Meeting m{std::move(name), {}, voices.size()};
    auto& talk = m.talk;
    double speechEnd = 0;
    for (int previous = -1; talk.seconds() < seconds;) {
        const int v = turns.next(count, previous);
        const auto& clips = voices[static_cast<std::size_t>(v)];
        for (int k = 0; k < clipsPerTurn; ++k) {
            const Clip& clip = clips[next[static_cast<std::size_t>(v)]++ % clips.size()];
            double start = talk.seconds();
            if (k == 0 && previous >= 0)
                start = std::max(0.0, speechEnd - overlapSeconds - clip.speechStart);
            const auto first = static_cast<std::size_t>(start * kRecordedRate);
            talk.audio.resize(std::max(talk.audio.size(), first + clip.samples.size()), 0.0f);
            float peak = 0.0f;
            for (float s : clip.samples)
                peak = std::max(peak, std::fabs(s));
            for (std::size_t i = 0; i < clip.samples.size(); ++i)
                talk.audio[first + i] += clip.samples[i] * levels[static_cast<std::size_t>(v)] / peak;
            start = static_cast<double>(first) / kRecordedRate;
            talk.reference.push_back({v, start + clip.speechStart, start + clip.speechEnd});
            speechEnd = start + clip.speechEnd;
            talk.audio.resize(std::max(talk.audio.size(), first + clip.samples.size() +
                                                              static_cast<std::size_t>(0.4 * kRecordedRate)),
                              0.0f);
        }
        previous = v;
    }
    return m;
}

// Share of the reference speech during which more than one voice speaks (on a 10 ms grid).
inline double overlapShare(const std::vector<VoiceTurn>& reference, double seconds) {
    std::vector<int> voices(static_cast<std::size_t>(seconds * 100.0), 0);
    for (const auto& turn : reference)
        for (auto f = static_cast<std::size_t>(turn.start * 100.0);
             f < std::min(voices.size(), static_cast<std::size_t>(turn.end * 100.0)); ++f)
            ++voices[f];
    const auto speech = std::count_if(voices.begin(), voices.end(), [](int n) { return n > 0; });
    const auto both = std::count_if(voices.begin(), voices.end(), [](int n) { return n > 1; });
    return speech > 0 ? static_cast<double>(both) / static_cast<double>(speech) : 0.0;
}

// Share of the reference's short turns (under `replyUnder` seconds) whose middle carries their speaker's
// label: the label most of that speaker's speech carries, when no other speaker's speech mostly carries it.
inline double repliesRight(const testing::Conversation& talk, const DiarizationResult& result,
                           double replyUnder = 1.0) {
    const auto speakerAt = [&](double t) -> std::int64_t {
        for (const auto& turn : result.segments()) {
            if (turn.startTime() <= t && t < turn.endTime())
                return turn.speaker().speakerId().value_or(-1);
        }
        return -1;
    };
    std::map<std::pair<int, std::int64_t>, double> together;
    for (const auto& ref : talk.reference) {
        for (double t = ref.start; t < ref.end; t += 0.1)
            together[{ref.speaker, speakerAt(t)}] += 1;
    }
    std::map<int, std::int64_t> usual;
    std::map<int, double> most;
    for (const auto& [key, n] : together) {
        if (n > most[key.first]) {
            most[key.first] = n;
            usual[key.first] = key.second;
        }
    }
    std::map<std::int64_t, int> sharing;
    for (const auto& [speaker, label] : usual)
        ++sharing[label];
    int replies = 0, right = 0;
    for (const auto& ref : talk.reference) {
        if (ref.end - ref.start >= replyUnder)
            continue;
        ++replies;
        const std::int64_t label = usual[ref.speaker];
        right += sharing[label] == 1 && speakerAt((ref.start + ref.end) / 2) == label ? 1 : 0;
    }
    return replies > 0 ? static_cast<double>(right) / replies : -1.0;
}

} // namespace diarith::testing
