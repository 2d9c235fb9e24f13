#include "speech/speakers/SpeakerTurns.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace velnote {

SpeakerTurns::SpeakerTurns(const std::vector<diarith::SpeakerSegment>& turns) {
    for (std::size_t i = 0; i < turns.size(); ++i) {
        if (turns[i].startTime() < turns[i].endTime())
            byStart_.push_back({turns[i].startTime(), turns[i].endTime(), i, &turns[i]});
    }
    std::sort(byStart_.begin(), byStart_.end(), [](const Turn& a, const Turn& b) {
        return a.start < b.start || (a.start == b.start && a.order < b.order);
    });
    leaves_ = std::bit_ceil(std::max<std::size_t>(byStart_.size(), 1));
    latestEnd_.assign(2 * leaves_, -std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < byStart_.size(); ++i)
        latestEnd_[leaves_ + i] = byStart_[i].end;
    for (std::size_t node = leaves_ - 1; node > 0; --node)
        latestEnd_[node] = std::max(latestEnd_[2 * node], latestEnd_[2 * node + 1]);
}

const diarith::SpeakerSegment* SpeakerTurns::mostOverlapping(float start, float end) const {
    if (!(start < end))
        return nullptr;
    const auto count =
        static_cast<std::size_t>(std::partition_point(byStart_.begin(), byStart_.end(),
                                                      [end](const Turn& t) { return t.start < end; }) -
                                 byStart_.begin());
    const Turn* best = nullptr;
    float most = 0;
    forEachEndingAfter(start, count, [&](const Turn& turn) {
        const float overlap = std::min(turn.end, end) - std::max(turn.start, start);
        if (overlap > most || (best && overlap == most && turn.order < best->order)) {
            most = overlap;
            best = &turn;
        }
    });
    return best ? best->segment : nullptr;
}

const diarith::SpeakerSegment* SpeakerTurns::containing(float time) const {
    const auto count =
        static_cast<std::size_t>(std::partition_point(byStart_.begin(), byStart_.end(),
                                                      [time](const Turn& t) { return t.start <= time; }) -
                                 byStart_.begin());
    const Turn* first = nullptr;
    forEachEndingAfter(time, count, [&first](const Turn& turn) {
        if (!first || turn.order < first->order)
            first = &turn;
    });
    return first ? first->segment : nullptr;
}

template <typename Visit>
void SpeakerTurns::forEachEndingAfter(float time, std::size_t count, Visit visit) const {
    visitNode(1, 0, leaves_, time, count, visit);
}

// Only subtrees holding such a turn are entered: a line costs the turns it meets, not all of them.
template <typename Visit>
void SpeakerTurns::visitNode(std::size_t node, std::size_t first, std::size_t width, float time,
                             std::size_t count, Visit& visit) const {
    if (first >= count || !(latestEnd_[node] > time))
        return;
    if (width == 1) {
        visit(byStart_[first]);
        return;
    }
    const std::size_t half = width / 2;
    visitNode(2 * node, first, half, time, count, visit);
    visitNode(2 * node + 1, first + half, half, time, count, visit);
}

} // namespace velnote
