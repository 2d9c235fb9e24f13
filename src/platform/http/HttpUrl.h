#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velnote::platform {

// An absolute http or https URL as the HTTP client accepts it.
struct HttpUrl {
    std::string text;   // the URL as libcurl normalised it; what a request is sent to
    std::string scheme; // "http" or "https"
    std::string host;   // never empty
};

// The URL `text` stands for, or std::nullopt when it is not one: no scheme or another scheme
// than http and https, no host, a port that is not a number, blanks, control characters or a NUL
// byte anywhere. Nothing is trimmed or escaped.
std::optional<HttpUrl> parseHttpUrl(std::string_view text);

// `text`, a URL that may not parse, with the user name and password before its host replaced by
// "***" (everything from the start of the address to its last "@" before any "?" or "#"): what a
// log line or an error may show of an address the user typed.
std::string withoutCredentials(std::string_view text);

// The hosts reached without a proxy, in libcurl's no-proxy form: those the environment names in
// no_proxy (or NO_PROXY), and always this machine's loopback names and addresses, which a proxy
// elsewhere cannot reach (a local model server answers there).
std::string hostsWithoutProxy();

} // namespace velnote::platform
