#include "platform/image/Png.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace velnote::platform {
namespace {

RgbImage gradient(int width, int height) {
    RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 11);
            p[2] = static_cast<std::uint8_t>(x + y);
        }
    return image;
}

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// A valid PNG whose header claims another size (its checksum recomputed).
std::string withClaimedSize(std::string png, std::uint32_t width, std::uint32_t height) {
    putBigEndian(png, 16, width);
    putBigEndian(png, 20, height);
    putBigEndian(png, 29, crc32(std::string_view(png).substr(12, 17)));
    return png;
}

TEST(PngTest, EncodedImagesDecodeToTheSamePixels) {
    const RgbImage image = gradient(33, 17);
    const RgbImage back = decodePng(encodePng(image));
    EXPECT_EQ(back.width, 33);
    EXPECT_EQ(back.height, 17);
    EXPECT_EQ(back.pixels, image.pixels);
}

TEST(PngTest, WhatIsNoReadablePngIsRefused) {
    const std::string png = encodePng(gradient(8, 8));
    const std::string cases[] = {
        "",
        "not a png at all",
        png.substr(0, png.size() / 2),
        withClaimedSize(png, 20000, 20000),       // more pixels than allowed: refused before decoding
        std::string(png).replace(12, 1, 1, '\0'), // a NUL in the header chunk's name
    };
    for (const std::string& bytes : cases)
        EXPECT_THROW(decodePng(bytes), ImageError) << bytes.size();
    EXPECT_THROW(encodePng(RgbImage{}), ImageError);
}

} // namespace
} // namespace velnote::platform
