#include "session/VelnoteLogger.h"

namespace velnote {
namespace {
const platform::Logger& logger(const char* category) {
    // One per category, built on first use and never destroyed: threads still winding down while
    // the process exits may log.
    static const auto& app = *new platform::Logger(kBundleIdentifier, "app");
    static const auto& audio = *new platform::Logger(kBundleIdentifier, "audio");
    static const auto& transcribe = *new platform::Logger(kBundleIdentifier, "transcribe");
    static const auto& summarize = *new platform::Logger(kBundleIdentifier, "summarize");
    static const auto& processing = *new platform::Logger(kBundleIdentifier, "processing");
    static const auto& performance = *new platform::Logger(kBundleIdentifier, "performance");
    const std::string_view c = category;
    if (c == "audio")
        return audio;
    if (c == "transcribe")
        return transcribe;
    if (c == "summarize")
        return summarize;
    if (c == "processing")
        return processing;
    if (c == "performance")
        return performance;
    return app;
}
} // namespace

const std::string& VelnoteLogger::subsystem() {
    static const auto& value = *new std::string(kBundleIdentifier);
    return value;
}
const platform::Logger& VelnoteLogger::app() {
    return logger("app");
}
const platform::Logger& VelnoteLogger::audio() {
    return logger("audio");
}
const platform::Logger& VelnoteLogger::transcribe() {
    return logger("transcribe");
}
const platform::Logger& VelnoteLogger::summarize() {
    return logger("summarize");
}
const platform::Logger& VelnoteLogger::processing() {
    return logger("processing");
}
const platform::Logger& VelnoteLogger::performance() {
    return logger("performance");
}

} // namespace velnote
