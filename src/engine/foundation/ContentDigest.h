#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace basalith {

// What the hub names as a file's content: the SHA-256 of its bytes (a large-file object, also its
// ETag), or for a small file kept in git its blob id (the SHA-1 of "blob <size>", a NUL and the
// bytes). `hex` is lower case.
struct ContentDigest {
    enum class Kind { sha256, gitBlob };
    Kind kind = Kind::sha256;
    std::string hex;

    bool operator==(const ContentDigest&) const = default;
};

// The lower-case form of `text` when it is `digits` hexadecimal digits and nothing else.
std::optional<std::string> hexDigest(std::string_view text, std::size_t digits);

// The SHA-256 an ETag names ("<64 hex>", quoted, weak or not); none for any other ETag.
std::optional<ContentDigest> sha256OfEtag(std::string_view etag);

// The digest of `bytes`, of the kind `kind` asks for, in lower-case hex.
std::string digestOfBytes(std::string_view bytes, ContentDigest::Kind kind);

// The digest of `file`'s bytes, of the kind `kind` asks for, in lower-case hex. Throws HubError:
// fileSystem when the file cannot be read, cancelled on a stop request.
std::string digestOfFile(const std::filesystem::path& file, ContentDigest::Kind kind,
                         const std::stop_token& stop = {});

} // namespace basalith
