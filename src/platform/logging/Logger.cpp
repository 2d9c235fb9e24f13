#include "platform/logging/Logger.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <syslog.h>
#include <unicode/utf8.h>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace velnote::platform {
namespace {

int syslogPriority(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return LOG_DEBUG;
    case LogLevel::info:
        return LOG_INFO;
    case LogLevel::notice:
        return LOG_NOTICE;
    case LogLevel::error:
        return LOG_ERR;
    case LogLevel::fault:
        return LOG_CRIT;
    }
    return LOG_NOTICE;
}

class JournalSink final : public LogSink {
  public:
    void write(const LogRecord& r) override {
        sd_journal_send("MESSAGE=%s", r.message.c_str(), "PRIORITY=%d", syslogPriority(r.level),
                        "SYSLOG_IDENTIFIER=velnote", "VELNOTE_SUBSYSTEM=%s", r.subsystem.c_str(),
                        "VELNOTE_CATEGORY=%s", r.category.c_str(), nullptr);
    }
};

class StderrSink final : public LogSink {
  public:
    void write(const LogRecord& r) override {
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "[%s:%s] %s: %s\n", r.subsystem.c_str(), r.category.c_str(),
                     logLevelName(r.level), r.message.c_str());
    }

  private:
    std::mutex mutex_;
};

// Never destroyed: threads still winding down while the process exits may log.
std::mutex& sinkMutex() {
    static auto& m = *new std::mutex;
    return m;
}

std::shared_ptr<LogSink>& sinkSlot() {
    static auto& sink = *new std::shared_ptr<LogSink>(makeDefaultLogSink());
    return sink;
}

void appendHexBytes(std::string& out, std::string_view bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
    }
}

} // namespace

const char* logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::notice:
        return "default";
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    }
    return "default";
}

std::string escapedForLog(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        // No character is longer than four bytes: a window of four decodes each as the whole text would.
        const std::string_view window = name.substr(at, 4);
        std::int32_t length = 0;
        UChar32 c = 0;
        U8_NEXT(window.data(), length, static_cast<std::int32_t>(window.size()), c);
        const std::string_view bytes = window.substr(0, static_cast<std::size_t>(length));
        at += bytes.size();
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // Invalid UTF-8 (c < 0) and C1 controls too: the journal shows a message holding
            // either only as "blob data".
            if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
                appendHexBytes(out, bytes);
            else
                out += bytes;
        }
    }
    return out;
}

std::shared_ptr<LogSink> makeDefaultLogSink() {
    std::error_code ec;
    if (std::filesystem::exists("/run/systemd/journal/socket", ec)) {
        return std::make_shared<JournalSink>();
    }
    return std::make_shared<StderrSink>();
}

std::shared_ptr<LogSink> currentLogSink() {
    std::lock_guard lock(sinkMutex());
    return sinkSlot();
}

void setLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex());
    sinkSlot() = sink ? std::move(sink) : makeDefaultLogSink();
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

const Logger& platformLogger() {
    static const auto& log = *new Logger("io.hushtape.velnote", "platform"); // outlives threads at exit
    return log;
}

void Logger::log(LogLevel level, std::string message) const {
    // The format texts are ours and plain; what fills their placeholders (names, paths, a server's
    // error text) may hold anything.
    currentLogSink()->write(LogRecord{subsystem_, category_, level, escapedForLog(message)});
}

class LogCapture::Sink final : public LogSink {
  public:
    void write(const LogRecord& record) override {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    }
    std::vector<LogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(currentLogSink()) {
    setLogSink(sink_);
}

LogCapture::~LogCapture() {
    setLogSink(previous_);
}

std::vector<LogRecord> LogCapture::records() const {
    return sink_->records();
}

bool LogCapture::contains(std::string_view text) const {
    const auto all = records();
    return std::any_of(all.begin(), all.end(),
                       [&](const LogRecord& r) { return r.message.find(text) != std::string::npos; });
}

std::size_t LogCapture::count(std::string_view text) const {
    const auto all = records();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const LogRecord& r) {
        return r.message.find(text) != std::string::npos;
    }));
}

} // namespace velnote::platform
