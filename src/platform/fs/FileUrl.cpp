#include "platform/fs/FileUrl.h"

#include "platform/text/Characters.h"

#include <charconv>

namespace velnote::platform {

std::string fileUrl(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    return "file://" + percentEncodedPath(absolute.string());
}

std::optional<std::filesystem::path> pathOfFileUrl(std::string_view url) {
    constexpr std::string_view kScheme = "file://";
    if (!url.starts_with(kScheme))
        return std::nullopt;
    url.remove_prefix(kScheme.size());
    std::string path;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '%') {
            path += url[i];
            continue;
        }
        unsigned byte = 0;
        const char* digits = url.data() + i + 1;
        if (i + 2 >= url.size() || std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2 ||
            byte == 0)
            return std::nullopt;
        path += static_cast<char>(byte);
        i += 2;
    }
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    return path;
}

} // namespace velnote::platform
