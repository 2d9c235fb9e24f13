#include "engine/foundation/ContentDigest.h"

#include "engine/foundation/HubError.h"
#include "platform/fs/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace basalith {
namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::optional<std::string> hexDigest(std::string_view text, std::size_t digits) {
    if (text.size() != digits)
        return std::nullopt;
    std::string lower;
    for (char c : text) {
        if (!isHexDigit(c))
            return std::nullopt;
        lower += c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower;
}

std::optional<ContentDigest> sha256OfEtag(std::string_view etag) {
    if (etag.substr(0, 2) == "W/")
        etag.remove_prefix(2);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    if (auto hex = hexDigest(etag, 64))
        return ContentDigest{ContentDigest::Kind::sha256, std::move(*hex)};
    return std::nullopt;
}

namespace {

// One digest in the making, of the kind the hub names.
class Hasher {
  public:
    Hasher(ContentDigest::Kind kind, std::int64_t size) : context_(EVP_MD_CTX_new()) {
        const EVP_MD* algorithm = kind == ContentDigest::Kind::sha256 ? EVP_sha256() : EVP_sha1();
        if (!context_ || EVP_DigestInit_ex(context_.get(), algorithm, nullptr) != 1)
            throw HubError(HubError::Kind::fileSystem, "cannot compute a digest");
        if (kind == ContentDigest::Kind::gitBlob) {
            const std::string header = "blob " + std::to_string(size);
            add(std::string_view(header.data(), header.size() + 1)); // with its NUL
        }
    }
    void add(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text += kHex[digest[i] >> 4];
            text += kHex[digest[i] & 0xF];
        }
        return text;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context_;
};

} // namespace

std::string digestOfBytes(std::string_view bytes, ContentDigest::Kind kind) {
    Hasher hasher(kind, static_cast<std::int64_t>(bytes.size()));
    hasher.add(bytes);
    return hasher.hex();
}

std::string digestOfFile(const std::filesystem::path& file, ContentDigest::Kind kind,
                         const std::stop_token& stop) {
    const auto unreadable = [&] {
        return HubError(HubError::Kind::fileSystem, "cannot read " + file.string());
    };
    velnote::platform::FileDescriptor fd;
    try {
        fd = velnote::platform::openRegularFile(file, O_RDONLY | O_NOFOLLOW, 0);
    } catch (const std::system_error&) {
        throw unreadable();
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw unreadable();
    Hasher hasher(kind, static_cast<std::int64_t>(status.st_size));
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        if (stop.stop_requested())
            throw HubError(HubError::Kind::cancelled, "stopped while checking " + file.string());
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw unreadable();
        if (n == 0)
            return hasher.hex();
        hasher.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

} // namespace basalith
