#include "logging/logger.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>

#include "base/data_folders.h"
#include "base/mutex.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace tavrin {

namespace {

// The file format is Windows text mode: every line feed of a line lands as CR LF, on every build.
std::string TextModeLine(const std::string& stamp, const std::string& message) {
  std::string line;
  line.reserve(stamp.size() + message.size() + 4);
  line += stamp;
  line += '\t';
  for (char c : message) {
    if (c == '\n') line += '\r';
    line += c;
  }
  line += "\r\n";
  return line;
}

// Server threads log at once: the size check and the append of a line are one step. Also which
// file of each channel has had each of its limit notices, so that each is written once.
struct LogFiles {
  Mutex lock;
  std::map<std::string, WideString> noticed TAVRIN_GUARDED_BY(lock);  // channel and notice -> the file that got it
};

// Read before every line, so a load without a lock; the switch file is asked only when it is off.
std::atomic<bool>& LoggingSetting() {
  static std::atomic<bool> on{false};
  return on;
}

LogFiles& TheLogFiles() {
  static LogFiles files;
  return files;
}

// How far lines of one importance may fill a file, and the line that says when they stop.
struct LineLimit {
  std::uint64_t bytes;
  std::string notice;
  std::string noticeKey;  // within the channel: each notice is written once per file
};

LineLimit LimitFor(LogImportance importance, LogCap cap) {
  const std::uint64_t reserve = std::min(cap.securityReserve, cap.dailyLimit);
  if (importance == LogImportance::Ordinary && reserve > 0) {
    const std::uint64_t share = cap.dailyLimit - reserve;
    return {share,
            "Log limit of " + std::to_string(share) +
                " bytes for ordinary lines reached for today; until tomorrow this channel writes only security lines",
            "ordinary"};
  }
  return {
      cap.dailyLimit,
      "Log limit of " + std::to_string(cap.dailyLimit) + " bytes reached for today; this channel writes again tomorrow",
      "all"};
}

}  // namespace

void SetLoggingSetting(bool on) noexcept { LoggingSetting().store(on, std::memory_order_relaxed); }

void Logger::Log(const std::string& message, LogImportance importance) const {
  if (channelNumber_ != 0) WriteLog(message, channel_, importance, cap_);
}

void WriteLog(const std::string& message, const std::string& channel, LogImportance importance, LogCap cap) {
  if (!LoggingSetting().load(std::memory_order_relaxed) && !PathExists(EnableLogsPath())) return;
  // Empty before the data folders are set up, and after a failed claim: then nothing is written.
  const WideString logs = LogsFolder();
  if (logs.empty()) return;
  WideString name;
  if (!FromUtf8("log_" + channel + "_" + CurrentDateTime("date") + ".txt", name)) return;
  const WideString path = logs + WideString(1, kPathSeparator) + name;
  const std::string stamp = CurrentDateTime("now");
  std::string line = TextModeLine(stamp, message);

  // Room for the notice is kept, so that the lines of this importance never pass their limit.
  const LineLimit limit = LimitFor(importance, cap);
  const std::string notice = TextModeLine(stamp, limit.notice);
  const std::uint64_t linesLimit = limit.bytes > notice.size() ? limit.bytes - notice.size() : 0;

  LogFiles& files = TheLogFiles();
  MutexLock guard(files.lock);
  std::uint64_t size = 0;
  if (!QueryFileSize(path, size)) size = 0;  // no file yet
  if (size + line.size() > linesLimit) {
    const std::string noticeKey = channel + '\n' + limit.noticeKey;
    const auto noticed = files.noticed.find(noticeKey);
    if ((noticed != files.noticed.end() && noticed->second == path) || size + notice.size() > limit.bytes) return;
    files.noticed[noticeKey] = path;
    line = notice;
  }
  AppendToFile(ToUtf8(path), line);
}

void LogMain(const std::string& message, LogImportance importance) { WriteLog(message, "main", importance); }

std::string CurrentDateTime(const std::string& formatName) {
  const char* format = nullptr;
  if (formatName == "now") {
    format = "%Y-%m-%d %X";
  } else if (formatName == "date") {
    format = "%Y-%m-%d";
  } else {
    return {};
  }
  std::tm local{};
  if (!LocalTimeNow(local)) return {};
  char text[80] = {};
  const std::size_t written = std::strftime(text, sizeof text, format, &local);
  return std::string(text, written);
}

}  // namespace tavrin
