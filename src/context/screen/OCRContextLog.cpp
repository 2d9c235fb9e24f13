#include "context/screen/OCRContextLog.h"

#include "platform/fs/Files.h"
#include "platform/json/Json.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Characters.h"
#include "platform/text/Split.h"
#include "platform/text/Whitespace.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace velnote {
namespace {

// "12" or "3.5" as a number; none for anything else (a sign, spaces or trailing text included).
std::optional<double> number(std::string_view text) {
    if (text.empty() || text.front() == '-')
        return std::nullopt; // from_chars would take a minus sign
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Seconds since the start that a "MM:SS" timestamp says; none when it says none.
std::optional<double> timestampSeconds(const std::string& timestamp) {
    std::vector<std::string> parts;
    for (std::string& part : platform::splitOn(timestamp, ":")) {
        if (!part.empty())
            parts.push_back(std::move(part));
    }
    if (parts.size() != 2)
        return std::nullopt;
    const auto minutes = number(parts[0]);
    const auto seconds = number(parts[1]);
    if (!minutes || !seconds)
        return std::nullopt;
    return *minutes * 60 + *seconds;
}

OCRLineTime lineTime(std::string_view line) {
    try {
        const platform::Json json = platform::parseJson(line);
        const auto timestamp = json.is_object() ? json.find("timestamp") : json.end();
        if (timestamp != json.end() && timestamp->is_string())
            return {.always = false, .seconds = timestampSeconds(timestamp->get<std::string>())};
    } catch (const platform::JsonDecodeError& e) {
        VelnoteLogger::app().error("failed to parse OCR context JSON line: {}", e.what());
    }
    return {};
}

[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + file.string());
}

} // namespace

bool OCRLineTime::keptSince(double sinceSeconds) const {
    if (always)
        return true;
    return seconds ? *seconds >= sinceSeconds : !(sinceSeconds > 0);
}

std::string OCRRecord::text() const {
    std::string joined;
    for (std::size_t i = 0; i < results.size(); ++i)
        joined += (i == 0 ? "" : " ") + results[i].text;
    return joined;
}

std::string OCRContextLog::elapsedText(std::chrono::steady_clock::time_point start,
                                       std::chrono::steady_clock::time_point time) {
    const auto seconds =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(time - start).count());
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return buffer;
}

std::string OCRContextLog::line(const OCRRecord& record,
                                std::chrono::steady_clock::time_point sessionStartedAt, bool isManual) {
    platform::Json results = platform::Json::array();
    for (std::size_t i = 0; i < record.results.size() && i < 10; ++i) {
        const OCRResult& r = record.results[i];
        if (r.score >= 0.6)
            results.push_back({{"score", std::round(r.score * 100) / 100}, {"text", r.text}});
    }
    const platform::Json object = {
        {"filename", record.path.filename().string()},
        {"is_manual", isManual},
        {"results", std::move(results)},
        {"text", record.text()},
        {"timestamp", elapsedText(sessionStartedAt, record.timestamp)},
    };
    return platform::toCompactJson(object) + "\n";
}

std::string OCRContextLog::linesSince(std::string_view contents, double sinceSeconds) {
    if (platform::isBlank(contents))
        return {};
    std::string kept;
    for (const std::string& line : platform::splitOn(platform::trimWhitespace(contents), "\n")) {
        if (!line.empty() && lineTime(line).keptSince(sinceSeconds))
            kept += (kept.empty() ? "" : "\n") + line;
    }
    return kept;
}

std::string OCRContextReader::textFor(double sinceSeconds) {
    try {
        return read(sinceSeconds);
    } catch (...) {
        forget(); // a read cut short may have left the index half-built
        throw;
    }
}

std::string OCRContextReader::read(double sinceSeconds) {
    const platform::FileDescriptor fd = platform::openRegularFile(file_);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throwErrno("stat", file_);
    if (!continuesIndex(fd.get(), status))
        forget();
    device_ = status.st_dev;
    inode_ = status.st_ino;
    if (::lseek(fd.get(), static_cast<off_t>(indexed_), SEEK_SET) < 0)
        throwErrno("seek", file_);
    const std::string added = platform::readOpenFile(fd.get(), file_, std::string::npos);
    bytesRead_ += added.size();
    const std::size_t whole = added.rfind('\n') + 1; // 0 without a line feed
    index(std::string_view(added).substr(0, whole));
    return selectedLines(fd.get(), sinceSeconds) + added.substr(whole);
}

// Whether the file is still the one indexed, grown only by appends.
bool OCRContextReader::continuesIndex(int fd, const struct stat& status) const {
    if (indexed_ == 0)
        return true;
    if (status.st_dev != device_ || status.st_ino != inode_ ||
        static_cast<std::uint64_t>(status.st_size) < indexed_)
        return false;
    char last = 0;
    return ::pread(fd, &last, 1, static_cast<off_t>(indexed_ - 1)) == 1 && last == '\n';
}

void OCRContextReader::forget() {
    indexed_ = 0;
    lines_.clear();
    firstNonblank_.reset();
    lastNonblank_ = 0;
}

void OCRContextReader::index(std::string_view wholeLines) {
    std::size_t start = 0;
    while (start < wholeLines.size()) {
        const std::size_t end = wholeLines.find('\n', start);
        const std::string_view line = wholeLines.substr(start, end - start);
        if (!platform::isBlank(line)) {
            if (!firstNonblank_)
                firstNonblank_ = lines_.size();
            lastNonblank_ = lines_.size();
        }
        lines_.push_back(Line{indexed_ + start, line.size(), line.empty() ? OCRLineTime{} : lineTime(line)});
        start = end + 1;
    }
    indexed_ += wholeLines.size();
}

// The lines of the file's whole-line part are its pieces between line feeds; the filter trims the
// whole text and then drops empty pieces and those its time leaves out. A piece between the first
// and the last that are not blank is untouched by the trim, so one the filter drops can go unread.
bool OCRContextReader::mayBeKept(std::size_t line, double sinceSeconds) const {
    if (!firstNonblank_ || line <= *firstNonblank_ || line >= lastNonblank_)
        return true;
    return lines_[line].length > 0 && lines_[line].time.keptSince(sinceSeconds);
}

// The lines that may be kept, each with its line feed, read in runs of neighbours.
std::string OCRContextReader::selectedLines(int fd, double sinceSeconds) {
    std::string text;
    std::uint64_t runStart = 0;
    std::uint64_t runEnd = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!mayBeKept(i, sinceSeconds))
            continue;
        const Line& line = lines_[i];
        if (line.offset != runEnd) {
            readAt(fd, runStart, runEnd - runStart, text);
            runStart = line.offset;
        }
        runEnd = line.offset + line.length + 1;
    }
    readAt(fd, runStart, runEnd - runStart, text);
    return text;
}

void OCRContextReader::readAt(int fd, std::uint64_t offset, std::uint64_t length, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + length);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, out.data() + start + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwErrno("read", file_);
        if (n == 0) // cut short since it was indexed
            throw std::system_error(std::make_error_code(std::errc::io_error), "read " + file_.string());
        done += static_cast<std::uint64_t>(n);
    }
    bytesRead_ += length;
}

bool OCRContextLog::writeBatch(const std::vector<std::string>& entries, const std::filesystem::path& file) {
    std::string bytes;
    for (const std::string& entry : entries)
        bytes += entry;
    // A file that is not there yet had nothing: the size before is known then too.
    std::error_code error;
    const bool existed = std::filesystem::is_regular_file(file, error);
    if (!existed && error == std::errc::no_such_file_or_directory)
        error.clear();
    const std::uintmax_t sizeBefore = existed ? std::filesystem::file_size(file, error) : 0;
    try {
        // One append of the whole batch: a reader sees whole lines but for the one being written.
        platform::appendLines(file, bytes);
        return true;
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("OCR context: failed to append batch: {}", e.what());
    }
    // A write cut short must not leave half a line for the next batch to run into.
    if (!error && std::filesystem::is_regular_file(file, error))
        std::filesystem::resize_file(file, sizeBefore, error);
    return false;
}

bool OCRBatchWriter::write(std::vector<std::string> entries) {
    held_.insert(held_.end(), std::make_move_iterator(entries.begin()),
                 std::make_move_iterator(entries.end()));
    if (held_.empty())
        return true;
    if (writeBatch_(held_, file_)) {
        held_.clear();
        return true;
    }
    if (held_.size() > kMaxHeldLines) {
        const std::size_t dropped = held_.size() - kMaxHeldLines;
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(dropped));
        VelnoteLogger::app().error("OCR context: dropped the {} oldest lines that could not be written",
                                   dropped);
    }
    VelnoteLogger::app().error("OCR context: {} lines kept for the next write", held_.size());
    return false;
}

std::optional<std::string> OCRBatchWriter::readSince(double sinceSeconds,
                                                     const std::vector<std::string>& pending) {
    std::string contents;
    try {
        contents = reader_.textFor(sinceSeconds);
    } catch (const std::exception& e) {
        if (held_.empty() && pending.empty()) {
            VelnoteLogger::app().error("failed to read OCR context JSONL for elapsed filter: {}", e.what());
            return std::nullopt;
        }
    }
    for (const auto* lines : {&std::as_const(held_), &pending}) {
        for (const std::string& line : *lines)
            contents += line;
    }
    return contents;
}

std::string OCRContextLog::normalizeText(std::string_view text) {
    std::string joined;
    for (const std::string& piece : platform::splitOnWhitespace(platform::lowercased(text)))
        joined += piece;
    return joined;
}

std::vector<OCRResult> RecentOCRTexts::filterFixedText(const std::vector<OCRResult>& results) const {
    if (sets_.size() < threshold_)
        return results;
    std::vector<OCRResult> kept;
    for (const OCRResult& result : results) {
        const std::string normalized = OCRContextLog::normalizeText(result.text);
        std::size_t count = 0;
        for (const auto& set : sets_)
            count += !set.empty() && set.count(normalized) > 0 ? 1 : 0;
        if (count < threshold_) {
            kept.push_back(result);
        } else {
            VelnoteLogger::app().debug(
                "{} count={} text={}",
                L10n::localized("L10n.ScreenCapture.ocrExcludedFixedText", "OCR: 固定テキストとして除外"),
                count, platform::prefixCharacters(result.text, 40));
        }
    }
    return kept;
}

void RecentOCRTexts::update(const std::vector<std::string>& texts) {
    std::set<std::string> set;
    for (const std::string& text : texts)
        set.insert(OCRContextLog::normalizeText(text));
    sets_.push_back(std::move(set));
    while (sets_.size() > window_)
        sets_.pop_front();
}

} // namespace velnote
