#pragma once

#include "platform/ml/model/ModelConfig.h"
#include "platform/ml/model/MultiArray.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace velnote::platform::ml::testing {

// Sizes small enough for a double-precision reference loop, odd enough to catch a swapped axis.
inline MelSpectrogramConfig tinyMel() {
    return {.windowSamples = 1600, .melCount = 8, .fftLength = 400, .hopLength = 160};
}

inline AudioEncoderConfig tinyEncoder() {
    return {.melCount = 8, .contextLength = 5, .width = 12, .headCount = 3, .layerCount = 2};
}

inline TextDecoderConfig tinyDecoder() {
    return {.vocabularySize = 23,
            .contextLength = 16,
            .width = 12,
            .headCount = 3,
            .layerCount = 2,
            .audioContextLength = 5,
            .kvCacheLength = 8,
            .alignmentHeads = {{0, 1}, {1, 2}}};
}

// A decoder whose rows are whole 8-bit blocks (32 values), so its step matrices are held in 8 bits;
// its feed-forward matrices are larger than the loader's conversion chunk of 65,536 values.
inline TextDecoderConfig blockDecoder() {
    TextDecoderConfig c = tinyDecoder();
    c.vocabularySize = 40;
    c.width = 160;
    c.headCount = 2;
    c.alignmentHeads = {{0, 1}, {1, 0}};
    return c;
}

inline TextDecoderContextPrefillConfig tinyPrefill() {
    return {.decoder = tinyDecoder(),
            .startOfTranscriptToken = 20,
            .transcribeToken = 22,
            .translateToken = 21,
            .multilingual = true};
}

// A float32 input of the given shape.
inline basalith::MultiArray floats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    basalith::MultiArray array(std::move(shape), basalith::MultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), array.dataAs<float>());
    return array;
}

// An int32 input of the given shape.
inline basalith::MultiArray ints(std::vector<std::int64_t> shape, const std::vector<std::int32_t>& values) {
    basalith::MultiArray array(std::move(shape), basalith::MultiArrayDataType::int32);
    std::copy(values.begin(), values.end(), array.dataAs<std::int32_t>());
    return array;
}

} // namespace velnote::platform::ml::testing
