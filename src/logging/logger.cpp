#include "logging/logger.h"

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
// file of each channel has had its limit notice, so that it is written once.
struct LogFiles {
  Mutex lock;
  std::map<std::string, WideString> noticed TAVRIN_GUARDED_BY(lock);  // channel -> its file that got the notice
};

LogFiles& TheLogFiles() {
  static LogFiles files;
  return files;
}

}  // namespace

void Logger::Log(const std::string& message) const {
  if (channelNumber_ != 0) WriteLog(message, channel_, dailyLimit_);
}

void WriteLog(const std::string& message, const std::string& channel, std::uint64_t dailyLimit) {
  if (!PathExists(EnableLogsPath())) return;
  WideString name;
  if (!FromUtf8("log_" + channel + "_" + CurrentDateTime("date") + ".txt", name)) return;
  const WideString path = LogsFolder() + WideString(1, kPathSeparator) + name;
  const std::string stamp = CurrentDateTime("now");
  std::string line = TextModeLine(stamp, message);

  // Room for the notice is kept, so that the file never passes the limit.
  const std::string notice = TextModeLine(stamp, "Log limit of " + std::to_string(dailyLimit) +
                                                     " bytes reached for today; this channel writes again tomorrow");
  const std::uint64_t linesLimit = dailyLimit > notice.size() ? dailyLimit - notice.size() : 0;

  LogFiles& files = TheLogFiles();
  MutexLock guard(files.lock);
  std::uint64_t size = 0;
  if (!QueryFileSize(path, size)) size = 0;  // no file yet
  if (size + line.size() > linesLimit) {
    const auto noticed = files.noticed.find(channel);
    if ((noticed != files.noticed.end() && noticed->second == path) || size + notice.size() > dailyLimit) return;
    files.noticed[channel] = path;
    line = notice;
  }
  AppendToFile(ToUtf8(path), line);
}

void LogMain(const std::string& message) { WriteLog(message, "main"); }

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
