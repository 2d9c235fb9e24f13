#include "platform/image/Png.h"

#include <cstring>
#include <png.h>

namespace velnote::platform {
namespace {

// Frees libpng's read state on every way out.
class PngImage {
  public:
    PngImage() {
        std::memset(&image_, 0, sizeof image_);
        image_.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image_); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;

    png_image* get() { return &image_; }
    [[noreturn]] void fail(const char* what) const {
        throw ImageError(std::string(what) + ": " + image_.message);
    }

  private:
    png_image image_;
};

} // namespace

RgbImage decodePng(std::string_view bytes) {
    PngImage png;
    if (!png_image_begin_read_from_memory(png.get(), bytes.data(), bytes.size())) {
        png.fail("not a readable PNG");
    }
    const long long pixels = static_cast<long long>(png.get()->width) * png.get()->height;
    if (png.get()->width == 0 || png.get()->height == 0 || pixels > kMaxDecodedPngPixels) {
        throw ImageError("the PNG is empty or larger than " + std::to_string(kMaxDecodedPngPixels) +
                         " pixels");
    }
    png.get()->format = PNG_FORMAT_RGB;
    RgbImage image{static_cast<int>(png.get()->width), static_cast<int>(png.get()->height), {}};
    image.pixels.resize(static_cast<std::size_t>(pixels) * 3);
    const png_color black{0, 0, 0};
    if (!png_image_finish_read(png.get(), &black, image.pixels.data(), 0, nullptr)) {
        png.fail("damaged PNG");
    }
    return image;
}

std::string encodePng(const RgbImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        throw ImageError("no image to encode");
    }
    PngImage png;
    png.get()->width = static_cast<png_uint_32>(image.width);
    png.get()->height = static_cast<png_uint_32>(image.height);
    png.get()->format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(png.get(), nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
        png.fail("cannot encode PNG");
    }
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(png.get(), bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
        png.fail("cannot encode PNG");
    }
    bytes.resize(size);
    return bytes;
}

} // namespace velnote::platform
