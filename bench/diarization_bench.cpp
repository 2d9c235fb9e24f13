// Meetings of recorded voices through the diarizer the application runs (voice activity, speaker
// embeddings, clustering, turns) on the real speaker networks converted from the weights
// scripts/fetch-models keeps, no speaker count given, as the application calls it by default
// (VELNOTE_DIARIZATION_BENCH_COUNT=1 gives each meeting its true count, as a user who sets the
// number of speakers does). Per meeting:
// the speakers found and true, the diarization error rate with a 0.25 s collar and without one,
// the short replies on their own speaker, the false alarm (speaker time given beyond the voices
// that speak, collar as the DER's), where voices overlap the share of overlapped speech and of it
// the share that carries both voices, and the time with its stages (voice activity, prints,
// clustering, the rest); for the hour also the process's peak memory while it diarizes, the hour's
// audio held (goal ≤ 500 MB; the hour runs first in its process, with the allocator set up as the
// application sets it), and how much of it the diarization added to that audio (goal ≤ 300 MB).
//
// Two sets of meetings. "tuned" meetings use the voices the model tests use (the telephone prompts,
// the French and the Italian men's prompt sets, the reader, the card reader); "held" meetings use
// voices and clips nothing was tuned on (the Russian and the second Italian prompt sets, later
// clips of the others), so their figures tell what a user would see. "fresh" meetings are made
// the same ways, each kind five times over, from the clips after every set above (the second
// Italian woman has none left: hers are the held meetings' clips), with other turn orders and
// other choices of voices: the held meetings have been looked into since, and these have not.
// Goals: right count in 90 %
// of long-turn meetings and 75 % of short-turn ones, median DER (collar) ≤ 8 % for long turns and
// ≤ 15 % for short turns and the telephone band; where a fifth of the speech is overlapped, half
// of it carrying both voices, false alarm ≤ 2 % and DER ≤ 10 %; one hour of four voices ≤ 10 %,
// within 30 s on 8 processors and within 120 s on 2. The hour runs at both processor counts, the
// meetings at 8. Each meeting is BM_Meeting/<its name, spaces as underscores>: --benchmark_filter
// picks a subset.
// Each processor count runs in a process of its own, started under that CPU affinity: the
// networks take their thread count from the affinity, and the OpenMP runtime under ggml counts
// the processors once, when the process starts.
//
// VELNOTE_DIARIZATION_BENCH_HOURS=2,4 adds BM_DiarizeLongRecording/<n>h, the hour told n times
// over (a recording nobody stopped), at the first processor count, with its peak memory as the
// hour's: no goal, it shows how time and memory grow with the length (each in a process of its own,
// by --benchmark_filter, for a peak of its own).
//
// Needs scripts/fetch-models (the speaker network weights and the recordings); without them the
// benchmark says so and skips.

#include "ProcessorLimit.h"
#include "engine/diarization/pipeline/SpeakerNetworksOnDisk.h"
#include "engine/diarization/pipeline/SpectralDiarizer.h"
#include "engine/diarization/support/Meetings.h"
#include "platform/ml/networks/GgmlSupport.h"
#include "platform/process/FreedMemory.h"
#include "support/TempDir.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using namespace diarith;
using testing::Clip;
using testing::Meeting;

constexpr double kHour = 3600;

struct Voices {
    std::vector<Clip> allison, june, carlo, reader, cards;       // tuned on
    std::vector<Clip> irina, menardi, allison2, june2, carlo2;   // held out
    std::vector<Clip> irina3, menardi3, allison3, june3, carlo3; // the model tests' harder cases
    std::vector<Clip> irina4, menardi4, allison4, june4, carlo4; // clips no test uses
    std::vector<Clip> irina5, menardi5, allison5, june5, carlo5; // the model tests' quiet and dominant cases
    std::vector<Clip> irina6, june6, carlo6, allison6;           // the fresh meetings' clips
};

// The held-out voices the hour is made of, each loaded on its own call: the hour runs first in
// its process, so that its peak memory holds no other voice.
std::vector<Clip> heldAllison() {
    return testing::clipsOf(vocalith::testing::dependencyCache() / "speech/prompts", 100, 250);
}
std::vector<Clip> heldIrina() {
    return testing::recordedVoice(testing::kIrina, 100);
}
std::vector<Clip> heldCarlo() {
    return testing::recordedVoice(testing::kCarlo, 100, 250);
}
std::vector<Clip> heldJune() {
    return testing::recordedVoice(testing::kJune, 100, 250);
}

const Voices& voices() {
    static const Voices v = [] {
        Voices out;
        const auto prompts = vocalith::testing::dependencyCache() / "speech/prompts";
        out.allison = testing::voice("prompts", 60);
        out.june = testing::recordedVoice(testing::kJune, 60);
        out.carlo = testing::recordedVoice(testing::kCarlo, 60);
        out.reader = testing::voice("librivox");
        out.cards = testing::voice("cards");
        out.irina = heldIrina();
        out.menardi = testing::recordedVoice(testing::kMenardi, 100);
        out.allison2 = heldAllison();
        out.june2 = heldJune();
        out.carlo2 = heldCarlo();
        out.irina3 = testing::recordedVoice(testing::kIrina, 100, 100);
        out.menardi3 = testing::recordedVoice(testing::kMenardi, 100, 100);
        out.allison3 = testing::clipsOf(prompts, 100, 100);
        out.june3 = testing::recordedVoice(testing::kJune, 100, 100);
        out.carlo3 = testing::recordedVoice(testing::kCarlo, 100, 100);
        out.irina4 = testing::recordedVoice(testing::kIrina, 100, 200);
        out.menardi4 = testing::recordedVoice(testing::kMenardi, 100, 200);
        out.allison4 = testing::clipsOf(prompts, 50, 200);
        out.june4 = testing::recordedVoice(testing::kJune, 50, 200);
        out.carlo4 = testing::recordedVoice(testing::kCarlo, 50, 200);
        out.irina5 = testing::recordedVoice(testing::kIrina, 100, 250);
        out.menardi5 = testing::recordedVoice(testing::kMenardi, 100, 250);
        out.allison5 = testing::clipsOf(prompts, 100, 250);
        out.june5 = testing::recordedVoice(testing::kJune, 100, 250);
        out.carlo5 = testing::recordedVoice(testing::kCarlo, 100, 250);
        out.irina6 = testing::recordedVoice(testing::kIrina, 100, 300);
        out.june6 = testing::recordedVoice(testing::kJune, 100, 300);
        out.carlo6 = testing::recordedVoice(testing::kCarlo, 100, 300);
        out.allison6 = testing::clipsOf(prompts, 100, 300);
        return out;
    }();
    return v;
}

// A meeting's name (the benchmark's, spaces as underscores: --benchmark_filter picks meetings by
// it) and how it is made.
struct MeetingCase {
    std::string name;
    std::function<Meeting(const std::string&)> make;
};

std::vector<MeetingCase> meetings() {
    using testing::longTurns;
    using testing::onTheLine;
    using testing::shortTurns;
    return {
        {"tuned long 2 f+m",
         [](const std::string& n) {
             return longTurns(n, {voices().allison, voices().carlo}, 240);
         }},
        {"tuned long 2 f+f",
         [](const std::string& n) {
             return longTurns(n, {voices().allison, voices().june}, 240);
         }},
        {"tuned long 3",
         [](const std::string& n) {
             return longTurns(n, {voices().allison, voices().june, voices().carlo}, 300);
         }},
        {"tuned long 4",
         [](const std::string& n) {
             return longTurns(n, {voices().allison, voices().june, voices().carlo, voices().reader}, 300);
         }},
        {"tuned long 5",
         [](const std::string& n) {
             return longTurns(
                 n, {voices().allison, voices().june, voices().carlo, voices().reader, voices().cards}, 360);
         }},
        {"tuned short 3",
         [](const std::string& n) {
             return shortTurns(n, {voices().allison, voices().june, voices().carlo}, 240, 0.7);
         }},
        {"tuned short 2 f+f",
         [](const std::string& n) {
             return shortTurns(n, {voices().allison, voices().june}, 180, 0.6);
         }},
        {"tuned phone 3",
         [](const std::string& n) {
             return longTurns(n, testing::bandLimited({voices().allison, voices().june, voices().carlo}), 240,
                              5, 3);
         }},
        {"tuned one voice", [](const std::string& n) { return longTurns(n, {voices().june}, 600); }},
        {"held long 2 f+f",
         [](const std::string& n) {
             return longTurns(n, {voices().irina, voices().menardi}, 240, 5, 3);
         }},
        {"held long 3 f+f+f",
         [](const std::string& n) {
             return longTurns(n, {voices().irina, voices().menardi, voices().allison2}, 300, 5, 4);
         }},
        {"held long 4",
         [](const std::string& n) {
             return longTurns(n, {voices().irina, voices().menardi, voices().june2, voices().carlo2}, 300, 4,
                              5);
         }},
        {"held long 6",
         [](const std::string& n) {
             return longTurns(n,
                              {voices().irina, voices().menardi, voices().june2, voices().carlo2,
                               voices().allison2, voices().reader},
                              420, 4, 6);
         }},
        {"held short 3",
         [](const std::string& n) {
             return shortTurns(n, {voices().irina, voices().menardi, voices().carlo2}, 240, 0.6, 7);
         }},
        {"held short 4",
         [](const std::string& n) {
             return shortTurns(n, {voices().irina, voices().menardi, voices().june2, voices().carlo2}, 300,
                               0.8, 8);
         }},
        {"held phone 3",
         [](const std::string& n) {
             return longTurns(n, testing::bandLimited({voices().irina, voices().menardi, voices().carlo2}),
                              240, 4, 9);
         }},
        {"held overlap 3",
         [](const std::string& n) {
             return testing::overlappingTurns(n, {voices().irina, voices().menardi, voices().carlo2}, 300,
                                              1.0);
         }},
        {"held one voice", [](const std::string& n) { return longTurns(n, {voices().irina}, 600); }},
        {"held one voice 2", [](const std::string& n) { return longTurns(n, {voices().menardi}, 600); }},
        // Harder meetings (the model tests use some): a telephone line (300–3400 Hz) with three and
        // four voices, quick exchanges, a fifth of the speech overlapped, one voice in the room and
        // on the line.
        {"new line long 3 f+f+m",
         [](const std::string& n) {
             return longTurns(n, onTheLine({voices().irina3, voices().menardi3, voices().carlo3}), 240, 4,
                              21);
         }},
        {"new line long 3 f+f+f",
         [](const std::string& n) {
             return longTurns(n, onTheLine({voices().irina3, voices().menardi3, voices().allison3}), 240, 4,
                              22);
         }},
        {"new line long 4",
         [](const std::string& n) {
             return longTurns(
                 n, onTheLine({voices().irina3, voices().menardi3, voices().june3, voices().carlo3}), 300, 4,
                 23);
         }},
        {"new line long 4 f+f+f+m",
         [](const std::string& n) {
             return longTurns(
                 n, onTheLine({voices().allison3, voices().menardi3, voices().june3, voices().carlo3}), 300,
                 5, 24);
         }},
        {"new line quick 3",
         [](const std::string& n) {
             return shortTurns(n, onTheLine({voices().irina3, voices().menardi3, voices().carlo3}), 240, 0.8,
                               25);
         }},
        {"new line quick 4",
         [](const std::string& n) {
             return shortTurns(
                 n, onTheLine({voices().irina3, voices().allison3, voices().june3, voices().carlo3}), 300,
                 0.8, 26);
         }},
        {"new quick 2 f+f",
         [](const std::string& n) {
             return shortTurns(n, {voices().menardi3, voices().june3}, 180, 0.6, 27);
         }},
        {"new quick 2 f+m",
         [](const std::string& n) {
             return shortTurns(n, {voices().allison3, voices().carlo3}, 180, 0.8, 28);
         }},
        {"new quick 3",
         [](const std::string& n) {
             return shortTurns(n, {voices().irina3, voices().allison3, voices().carlo3}, 240, 0.7, 29);
         }},
        {"new quick 4",
         [](const std::string& n) {
             return shortTurns(n, {voices().irina3, voices().menardi3, voices().june3, voices().carlo3}, 300,
                               0.8, 30);
         }},
        {"new overlap 20",
         [](const std::string& n) {
             return testing::overlappingTurns(n, {voices().irina3, voices().allison3, voices().carlo3}, 300,
                                              1.5, 2, 31);
         }},
        // The same talk through a telephone line.
        {"new line overlap 20",
         [](const std::string& n) {
             return testing::overlappingTurns(
                 n, testing::onTheLine({voices().irina3, voices().allison3, voices().carlo3}), 300, 1.5, 2,
                 31);
         }},
        {"new line one voice",
         [](const std::string& n) { return longTurns(n, onTheLine({voices().irina3}), 300); }},
        {"new line one voice 2",
         [](const std::string& n) { return longTurns(n, onTheLine({voices().carlo3}), 300, 5, 33); }},
        {"new line 2 f+f",
         [](const std::string& n) {
             return longTurns(n, onTheLine({voices().menardi3, voices().june3}), 240, 5, 34);
         }},
        // Clips neither the tests nor the cases above use.
        {"held line long 3",
         [](const std::string& n) {
             return longTurns(n, onTheLine({voices().irina4, voices().menardi4, voices().carlo4}), 240, 4,
                              41);
         }},
        {"held line long 4",
         [](const std::string& n) {
             return longTurns(
                 n, onTheLine({voices().irina4, voices().menardi4, voices().june4, voices().carlo4}), 300, 4,
                 42);
         }},
        {"held line quick 3",
         [](const std::string& n) {
             return shortTurns(n, onTheLine({voices().irina4, voices().allison4, voices().carlo4}), 240, 0.8,
                               43);
         }},
        {"held quick 2",
         [](const std::string& n) {
             return shortTurns(n, {voices().menardi4, voices().june4}, 180, 0.6, 44);
         }},
        {"held quick 4",
         [](const std::string& n) {
             return shortTurns(n, {voices().irina4, voices().allison4, voices().june4, voices().carlo4}, 300,
                               0.8, 45);
         }},
        {"held overlap 20",
         [](const std::string& n) {
             return testing::overlappingTurns(n, {voices().irina4, voices().allison4, voices().carlo4}, 300,
                                              1.5, 2, 46);
         }},
        {"held line overlap 20",
         [](const std::string& n) {
             return testing::overlappingTurns(
                 n, testing::onTheLine({voices().irina4, voices().allison4, voices().carlo4}), 300, 1.5, 2,
                 47);
         }},
        {"held one voice two ways",
         [](const std::string& n) { return testing::oneVoiceTwoWays(n, voices().june4, 300); }},
        {"new one voice two ways",
         [](const std::string& n) { return testing::oneVoiceTwoWays(n, voices().june3, 300); }},
        {"new one voice two ways 2",
         [](const std::string& n) { return testing::oneVoiceTwoWays(n, voices().menardi3, 300, 32); }},
        // Voices each heard both in the room and on the line, and meetings in a room with others
        // dialled in.
        {"new two voices two ways f+f",
         [](const std::string& n) {
             return testing::twoWays(n, {voices().menardi3, voices().june3}, 300, 72);
         }},
        {"held two voices two ways",
         [](const std::string& n) {
             return testing::twoWays(n, {voices().irina4, voices().carlo4}, 300, 71);
         }},
        {"new dial-in 3",
         [](const std::string& n) {
             return longTurns(n,
                              {voices().allison3, testing::telephoneLine(voices().irina3),
                               testing::telephoneLine(voices().carlo3)},
                              240, 4, 74);
         }},
        {"held dial-in 4",
         [](const std::string& n) {
             return longTurns(n,
                              {voices().irina4, voices().carlo4, testing::telephoneLine(voices().menardi4),
                               testing::telephoneLine(voices().june4)},
                              300, 4, 73);
         }},
        // A voice with half its clips through a muffled microphone (a low pass at 1.2 kHz), alone,
        // beside others, and with everyone on the line.
        {"tuned muffled one voice",
         [](const std::string& n) { return testing::halfMuffled(n, {voices().june}, 300, 86); }},
        {"new muffled one voice",
         [](const std::string& n) { return testing::halfMuffled(n, {voices().menardi3}, 300, 87); }},
        {"tuned muffled 2 f+f",
         [](const std::string& n) {
             return testing::halfMuffled(n, {voices().allison, voices().june}, 300, 88);
         }},
        {"new muffled 3",
         [](const std::string& n) {
             return testing::halfMuffled(n, {voices().irina3, voices().carlo3, voices().menardi3}, 300, 89);
         }},
        {"new line muffled 3",
         [](const std::string& n) {
             return testing::halfMuffled(n, {voices().allison3, voices().carlo3, voices().june3}, 300, 90,
                                         true);
         }},
        {"held muffled 3",
         [](const std::string& n) {
             return testing::halfMuffled(n, {voices().irina4, voices().carlo4, voices().menardi4}, 300, 91);
         }},
        // One voice most of the time and brief replies of others (0.5–1.5 s), in the room and on the
        // line; quiet recordings (the loudest voice at a peak of 0.2), and with noise at 10 dB SNR.
        {"new dominant 4",
         [](const std::string& n) {
             return testing::dominantSpeaker(
                 n, {voices().irina5, voices().menardi5, voices().june5, voices().carlo5}, 300, 51);
         }},
        {"new line dominant 4",
         [](const std::string& n) {
             return testing::dominantSpeaker(
                 n, onTheLine({voices().irina5, voices().menardi5, voices().june5, voices().carlo5}), 300,
                 52);
         }},
        {"new quiet 2 f+f",
         [](const std::string& n) {
             return testing::scaled(longTurns(n, {voices().irina5, voices().june5}, 240, 5, 53), 0.25f);
         }},
        {"new quiet 3",
         [](const std::string& n) {
             return testing::scaled(
                 longTurns(n, {voices().menardi5, voices().allison5, voices().carlo5}, 300, 4, 54), 0.25f);
         }},
        {"new quiet noise 2 f+f",
         [](const std::string& n) {
             return testing::withNoise(
                 testing::scaled(longTurns(n, {voices().irina5, voices().june5}, 240, 5, 55), 0.25f), 10);
         }},
        {"held dominant 4",
         [](const std::string& n) {
             return testing::dominantSpeaker(
                 n, {voices().june4, voices().irina4, voices().allison4, voices().carlo4}, 300, 61);
         }},
        {"held line dominant 3",
         [](const std::string& n) {
             return testing::dominantSpeaker(
                 n, onTheLine({voices().allison4, voices().menardi4, voices().carlo4}), 300, 62);
         }},
        {"held quiet 3 f+f+f",
         [](const std::string& n) {
             return testing::scaled(
                 longTurns(n, {voices().irina4, voices().menardi4, voices().allison4}, 300, 4, 63), 0.25f);
         }},
        {"held quiet one voice",
         [](const std::string& n) {
             return testing::scaled(longTurns(n, {voices().june4}, 300, 5, 64), 0.25f);
         }},
        {"held quiet noise 3",
         [](const std::string& n) {
             return testing::withNoise(
                 testing::scaled(
                     longTurns(n, {voices().irina4, voices().menardi4, voices().carlo4}, 300, 4, 65), 0.25f),
                 10);
         }},
        // Music under the talk, 10 dB below it, in the voices' own range: struck chords, or held
        // chords of a reed under a melody (and under overlapped speech); and the first meeting's talk
        // without music.
        {"held music long 3",
         [](const std::string& n) {
             return testing::withMusic(
                 longTurns(n, {voices().irina4, voices().menardi4, voices().carlo4}, 240, 4, 66), 10);
         }},
        {"held music quick 3",
         [](const std::string& n) {
             return testing::withMusic(
                 shortTurns(n, {voices().irina4, voices().allison4, voices().carlo4}, 240, 0.8, 67), 10);
         }},
        {"held long 3 f+f+m",
         [](const std::string& n) {
             return longTurns(n, {voices().irina4, voices().menardi4, voices().carlo4}, 240, 4, 66);
         }},
        {"held chords long 3",
         [](const std::string& n) {
             return testing::withHeldChords(
                 longTurns(n, {voices().irina4, voices().menardi4, voices().carlo4}, 240, 4, 66), 10);
         }},
        {"held music long 3b",
         [](const std::string& n) {
             return testing::withMusic(
                 longTurns(n, {voices().irina4, voices().allison4, voices().carlo4}, 240, 4, 68), 10);
         }},
        {"held chords long 3b",
         [](const std::string& n) {
             return testing::withHeldChords(
                 longTurns(n, {voices().irina4, voices().allison4, voices().carlo4}, 240, 4, 68), 10);
         }},
        {"held chords long 2 f+f",
         [](const std::string& n) {
             return testing::withHeldChords(longTurns(n, {voices().menardi4, voices().june4}, 240, 5, 70),
                                            10);
         }},
        {"held chords quick 3",
         [](const std::string& n) {
             return testing::withHeldChords(
                 shortTurns(n, {voices().irina4, voices().allison4, voices().carlo4}, 240, 0.8, 67), 10);
         }},
        {"held music line 2",
         [](const std::string& n) {
             return testing::withMusic(
                 longTurns(n, onTheLine({voices().irina4, voices().carlo4}), 240, 5, 75), 10);
         }},
        {"held music overlap 3",
         [](const std::string& n) {
             return testing::withMusic(
                 testing::overlappingTurns(n, {voices().irina4, voices().allison4, voices().carlo4}, 300, 1.0,
                                           4, 69),
                 10);
         }},
    };
}

// Each kind of meeting five times: the i-th takes its voices from the five fresh voices in turn
// from the i-th on, and turn orders of its own.
std::vector<MeetingCase> freshMeetings() {
    using testing::longTurns;
    using testing::onTheLine;
    using testing::shortTurns;
    using Voice = std::vector<Clip>;
    using Make = std::function<Meeting(const std::string&, const std::vector<Voice>&, std::uint64_t)>;
    const std::vector<std::pair<std::string, std::pair<std::size_t, Make>>> kinds{
        {"long 3", {3, [](auto& n, auto& v, auto seed) { return longTurns(n, v, 240, 4, seed); }}},
        {"long 4", {4, [](auto& n, auto& v, auto seed) { return longTurns(n, v, 300, 4, seed); }}},
        {"line long 3",
         {3, [](auto& n, auto& v, auto seed) { return longTurns(n, onTheLine(v), 240, 4, seed); }}},
        {"line long 4",
         {4, [](auto& n, auto& v, auto seed) { return longTurns(n, onTheLine(v), 300, 4, seed); }}},
        {"quick 2", {2, [](auto& n, auto& v, auto seed) { return shortTurns(n, v, 180, 0.6, seed); }}},
        {"quick 3", {3, [](auto& n, auto& v, auto seed) { return shortTurns(n, v, 240, 0.7, seed); }}},
        {"quick 4", {4, [](auto& n, auto& v, auto seed) { return shortTurns(n, v, 300, 0.8, seed); }}},
        {"line quick 3",
         {3, [](auto& n, auto& v, auto seed) { return shortTurns(n, onTheLine(v), 240, 0.8, seed); }}},
        {"line quick 4",
         {4, [](auto& n, auto& v, auto seed) { return shortTurns(n, onTheLine(v), 300, 0.8, seed); }}},
        {"overlap 20",
         {3, [](auto& n, auto& v, auto seed) { return testing::overlappingTurns(n, v, 300, 1.5, 2, seed); }}},
        {"line overlap 20",
         {3, [](auto& n, auto& v,
                auto seed) { return testing::overlappingTurns(n, onTheLine(v), 300, 1.5, 2, seed); }}},
        {"dominant 4",
         {4, [](auto& n, auto& v, auto seed) { return testing::dominantSpeaker(n, v, 300, seed); }}},
    };
    std::vector<MeetingCase> out;
    std::uint64_t seed = 300;
    for (std::size_t i = 0; i < 5; ++i) {
        for (const auto& [kind, how] : kinds) {
            const auto& [count, make] = how;
            out.push_back(
                {"fresh " + kind + " " + std::to_string(i + 1), [i, count, make, seed](const std::string& n) {
                     const std::vector<const Voice*> five{&voices().irina6, &voices().menardi4,
                                                          &voices().june6, &voices().carlo6,
                                                          &voices().allison6};
                     std::vector<Voice> chosen;
                     for (std::size_t k = 0; k < count; ++k)
                         chosen.push_back(*five[(i + k) % five.size()]);
                     return make(n, chosen, seed);
                 }});
            ++seed;
        }
    }
    return out;
}

// Four voices (three women) for an hour.
Meeting anHour() {
    auto m =
        testing::longTurns("hour 4", {heldAllison(), heldIrina(), heldCarlo(), heldJune()}, kHour, 6, 11);
    m.talk.audio.resize(static_cast<std::size_t>(kHour * testing::kRecordedRate));
    std::erase_if(m.talk.reference, [](const testing::VoiceTurn& turn) { return turn.start >= kHour; });
    for (auto& turn : m.talk.reference)
        turn.end = std::min(turn.end, kHour);
    return m;
}

// The hour told `hours` times over, its reference turns with it: a recording nobody stopped.
Meeting hoursOf(int hours) {
    Meeting m = anHour();
    m.name = std::to_string(hours) + " hours 4";
    const std::size_t hour = m.talk.audio.size();
    m.talk.audio.resize(hour * static_cast<std::size_t>(hours));
    const std::size_t turns = m.talk.reference.size();
    for (int h = 1; h < hours; ++h) {
        std::copy_n(m.talk.audio.begin(), hour, m.talk.audio.begin() + static_cast<std::ptrdiff_t>(hour) * h);
        for (std::size_t t = 0; t < turns; ++t) {
            auto turn = m.talk.reference[t];
            turn.start += kHour * h;
            turn.end += kHour * h;
            m.talk.reference.push_back(turn);
        }
    }
    return m;
}

// The lengths VELNOTE_DIARIZATION_BENCH_HOURS lists ("2,4"), none unless set: each takes minutes.
std::vector<int> longRecordingHours() {
    std::vector<int> hours;
    const char* listed = std::getenv("VELNOTE_DIARIZATION_BENCH_HOURS");
    for (const char* at = listed; at && *at;) {
        char* end = nullptr;
        if (const long h = std::strtol(at, &end, 10); h > 0 && end != at)
            hours.push_back(static_cast<int>(h));
        at = (end && *end) ? end + 1 : nullptr;
    }
    return hours;
}

std::unique_ptr<velnote::testing::TempDir> networksFolder;

// VELNOTE_DIARIZATION_BENCH_TWO_SPEAKERS=0 measures the diarizer with at most one speaker per
// frame (=1, as the application runs it, two where voices overlap).
SpectralDiarizer& diarizer() {
    static SpectralDiarizer d([] { return loadSpeakerNetworks(networksFolder->path()); }, std::nullopt,
                              [] {
                                  SpectralDiarizerSettings settings;
                                  if (const char* both =
                                          std::getenv("VELNOTE_DIARIZATION_BENCH_TWO_SPEAKERS"))
                                      settings.turns.twoSpeakers = std::string(both) != "0";
                                  return settings;
                              }());
    return d;
}

bool countGiven() {
    const char* given = std::getenv("VELNOTE_DIARIZATION_BENCH_COUNT");
    return given && std::string(given) == "1";
}

void measure(benchmark::State& state, const Meeting& meeting) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        PyannoteDiarizationOptions counted;
        counted.numberOfSpeakers = static_cast<std::int64_t>(meeting.speakers);
        const auto result = diarizer().diarize(meeting.talk.audio, countGiven() ? &counted : nullptr, {});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        std::set<std::int64_t> speakers;
        for (const auto& turn : result.segments())
            speakers.insert(turn.speaker().speakerId().value_or(-1));
        const double length = meeting.talk.seconds();
        state.counters["found"] = static_cast<double>(speakers.size());
        state.counters["true"] = static_cast<double>(meeting.speakers);
        const auto scores = testing::diarizationScores(meeting.talk.reference, result, length, 0.25);
        state.counters["der_pct"] = 100.0 * scores.errorRate;
        state.counters["fa_pct"] = 100.0 * scores.falseAlarm;
        state.counters["der0_pct"] =
            100.0 * testing::diarizationErrorRate(meeting.talk.reference, result, length);
        if (const double replies = testing::repliesRight(meeting.talk, result, meeting.replyUnder);
            replies >= 0)
            state.counters["replies_pct"] = 100.0 * replies;
        state.counters["audio_s"] = length;
        if (const double overlap = testing::overlapShare(meeting.talk.reference, length); overlap > 0) {
            state.counters["overlap_pct"] = 100.0 * overlap;
            state.counters["both_pct"] = 100.0 * scores.overlapCarried;
        }
        // Where the time went, by stage: the voice activity, the windows' prints (and the spans'),
        // the clustering with its joins; the rest (turns, pitches) is the whole less these.
        if (const auto* stages = dynamic_cast<const PyannoteDiarizationTimings*>(result.timings().get())) {
            state.counters["activity_s"] = stages->segmenterTime / 1000;
            state.counters["prints_s"] = stages->embedderTime / 1000;
            state.counters["clustering_s"] = stages->clusteringTime / 1000;
            state.counters["rest_s"] = (stages->fullPipeline - stages->segmenterTime - stages->embedderTime -
                                        stages->clusteringTime) /
                                       1000;
        }
    }
}

double residentMegabytes() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Starts this process's peak memory again from what it holds now, so that building a meeting does
// not count as its diarization's. False where the system does not let it (the peak would then be
// the process's since it started).
bool restartPeak() {
    velnote::platform::returnFreedMemory();
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// The most memory this process has held since restartPeak().
double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

bool fetched(benchmark::State& state) {
    if (testing::speakerNetworksAreFetched() && testing::recordedVoicesAreFetched())
        return true;
    state.SkipWithError(
        "the speaker network weights or the recordings are missing: run scripts/fetch-models");
    return false;
}

// The meeting `make` gives through the diarizer, with the process's peak memory while it diarizes
// and at most what the diarization added to what the meeting holds.
void measureWithPeak(benchmark::State& state, const std::function<Meeting()>& make) {
    diarizer().loadModels(); // the networks are read before anything is timed
    const Meeting meeting = make();
    const bool restarted = restartPeak();
    const double before = residentMegabytes();
    measure(state, meeting);
    if (!restarted) {
        std::fprintf(stderr, "the peak memory could not be restarted: not measured\n");
        return;
    }
    state.counters["peak_mb"] = peakMegabytes();
    state.counters["added_peak_mb"] = peakMegabytes() - before;
}

constexpr int kProcessorCounts[] = {8, 2};
constexpr const char* kProcessorsVariable = "VELNOTE_DIARIZATION_BENCH_PROCESSORS";

int runUnderLimit(int processors, int argc, char** argv) {
    networksFolder = std::make_unique<velnote::testing::TempDir>();
    if (testing::speakerNetworksAreFetched())
        testing::convertSpeakerNetworks(networksFolder->path());
    registerOnceInSeconds(
        "BM_DiarizeOneHourOfFourVoices",
        [](benchmark::State& state) {
            if (!fetched(state))
                return;
            measureWithPeak(state, anHour);
        },
        processors);
    if (processors == kProcessorCounts[0]) {
        for (const int hours : longRecordingHours()) {
            benchmark::RegisterBenchmark(("BM_DiarizeLongRecording/" + std::to_string(hours) + "h").c_str(),
                                         [hours](benchmark::State& state) {
                                             if (fetched(state))
                                                 measureWithPeak(state, [hours] { return hoursOf(hours); });
                                         })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
        auto all = meetings();
        std::ranges::move(freshMeetings(), std::back_inserter(all));
        for (auto [name, make] : all) {
            std::replace(name.begin(), name.end(), ' ', '_');
            benchmark::RegisterBenchmark(("BM_Meeting/" + name).c_str(),
                                         [name, make](benchmark::State& state) {
                                             if (!fetched(state))
                                                 return;
                                             measure(state, make(name));
                                         })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
    }
    return runBenchmarks(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    velnote::platform::ml::startWithShortSpinningWorkers(argv);
    velnote::platform::tuneAllocator(); // as the application does, for the hour's peak memory
    return runPerProcessorCount(argc, argv, kProcessorCounts, kProcessorsVariable, runUnderLimit);
}
