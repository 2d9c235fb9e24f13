#include "session/folder/SessionBuildInfo.h"

#include "platform/flavor/BuildFlavor.h"
#include "session/VelnoteLogger.h"
#include "session/folder/JsonView.h"

namespace velnote {
using platform::Json;
using platform::optional;
using platform::required;

#ifndef VELNOTE_VERSION
#define VELNOTE_VERSION "unknown"
#endif

SessionBuildInfo SessionBuildInfo::current(const platform::Clock& clock) {
    SessionBuildInfo info;
    info.bundleIdentifier = kBundleIdentifier;
    info.version = VELNOTE_VERSION;
    // Builds carry no separate build number.
    info.buildNumber = "unknown";
    info.buildDate = std::chrono::floor<std::chrono::seconds>(clock.wallNow());
    info.isAppStoreBuild = BuildFlavor::isAppStoreBuild();
    return info;
}

void to_json(Json& j, const SessionBuildInfo& b) {
    j = Json::object();
    platform::setIfPresent(j, "bundleIdentifier", b.bundleIdentifier);
    j["version"] = b.version;
    j["buildNumber"] = b.buildNumber;
    j["buildDate"] = b.buildDate;
    j["isAppStoreBuild"] = b.isAppStoreBuild;
}

template <class J> void from_json(const J& j, SessionBuildInfo& b) {
    b.bundleIdentifier = optional<std::string>(j, "bundleIdentifier");
    b.version = required<std::string>(j, "version");
    b.buildNumber = required<std::string>(j, "buildNumber");
    b.buildDate = required<std::chrono::sys_seconds>(j, "buildDate");
    b.isAppStoreBuild = required<bool>(j, "isAppStoreBuild");
}

// Every record above reads from the parsed tree and from a view of simdjson's document.
template void from_json(const Json&, SessionBuildInfo&);
template void from_json(const JsonView&, SessionBuildInfo&);

} // namespace velnote
