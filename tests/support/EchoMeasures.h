#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <sndfile.h>
#include <span>
#include <stdexcept>
#include <vector>

namespace velnote::testing {

// Measures of what an echo canceller left and kept, on 16 kHz mono float audio.
struct EchoMeasures {
    // A recording's first channel as floats; throws when it cannot be read or is not 16 kHz.
    static std::vector<float> readSpeech(const std::filesystem::path& path) {
        SF_INFO info{};
        std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
        if (!file || info.samplerate != 16000)
            throw std::runtime_error("cannot read 16 kHz speech from " + path.string());
        std::vector<float> all(static_cast<std::size_t>(info.frames * info.channels));
        sf_readf_float(file.get(), all.data(), info.frames);
        std::vector<float> first;
        for (std::size_t i = 0; i < all.size(); i += static_cast<std::size_t>(info.channels))
            first.push_back(all[i]);
        return first;
    }

    static double energy(std::span<const float> samples) {
        double sum = 0;
        for (float s : samples)
            sum += static_cast<double>(s) * s;
        return sum;
    }

    static double decibels(double ratio) { return 10 * std::log10(std::max(ratio, 1e-12)); }

    // Where `part` lies in `track` and how loud it is there: the offset with the best normalised
    // correlation (searched per millisecond on the envelopes, then per sample around it), the
    // least-squares gain of `part` at that offset, and what is left of the track's stretch once
    // that much of `part` is taken out.
    struct Fit {
        std::int64_t offset = 0;
        double gain = 0;
        double leftEnergy = 0; // of the stretch without `part`
        double partEnergy = 0; // of `part` as it is in the track (gain squared times its energy)
    };

    static Fit fit(std::span<const float> track, std::span<const float> part) {
        Fit best;
        if (part.empty() || track.size() < part.size())
            return best;
        const auto envelope = [](std::span<const float> s) {
            std::vector<float> e(s.size() / 16);
            for (std::size_t b = 0; b < e.size(); ++b) {
                float sum = 0;
                for (std::size_t i = 0; i < 16; ++i)
                    sum += std::abs(s[b * 16 + i]);
                e[b] = sum;
            }
            return e;
        };
        const auto trackEnvelope = envelope(track);
        const auto partEnvelope = envelope(part);
        const std::size_t lags = trackEnvelope.size() - partEnvelope.size() + 1;
        std::size_t coarse = 0;
        double coarseScore = -std::numeric_limits<double>::infinity();
        for (std::size_t lag = 0; lag < lags; ++lag) {
            double cross = 0;
            double own = 0;
            for (std::size_t i = 0; i < partEnvelope.size(); ++i) {
                cross += static_cast<double>(trackEnvelope[lag + i]) * partEnvelope[i];
                own += static_cast<double>(trackEnvelope[lag + i]) * trackEnvelope[lag + i];
            }
            const double score = own > 0 ? cross / std::sqrt(own) : 0;
            if (score > coarseScore) {
                coarseScore = score;
                coarse = lag;
            }
        }
        const double partOwn = energy(part);
        double bestCross = -std::numeric_limits<double>::infinity();
        const std::int64_t centre = static_cast<std::int64_t>(coarse) * 16;
        for (std::int64_t offset = centre - 48; offset <= centre + 48; ++offset) {
            if (offset < 0 || static_cast<std::size_t>(offset) + part.size() > track.size())
                continue;
            double cross = 0;
            for (std::size_t i = 0; i < part.size(); ++i)
                cross += static_cast<double>(track[static_cast<std::size_t>(offset) + i]) * part[i];
            if (cross > bestCross) {
                bestCross = cross;
                best.offset = offset;
            }
        }
        best.gain = partOwn > 0 ? bestCross / partOwn : 0;
        const auto stretch = track.subspan(static_cast<std::size_t>(best.offset), part.size());
        best.leftEnergy = 0;
        for (std::size_t i = 0; i < part.size(); ++i) {
            const double left = stretch[i] - best.gain * part[i];
            best.leftEnergy += left * left;
        }
        best.partEnergy = best.gain * best.gain * partOwn;
        return best;
    }
};

} // namespace velnote::testing
