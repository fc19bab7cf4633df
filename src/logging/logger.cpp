#include "logging/logger.h"

#include <ctime>

#include "base/data_folders.h"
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

}  // namespace

void Logger::Log(const std::string& message) const {
  if (channelNumber_ != 0) WriteLog(message, channel_);
}

void WriteLog(const std::string& message, const std::string& channel) {
  if (!PathExists(EnableLogsPath())) return;
  std::string path = ToUtf8(LogsFolder());
  path += ToUtf8(WideString(1, kPathSeparator));
  path += "log_" + channel + "_" + CurrentDateTime("date") + ".txt";
  const std::string stamp = CurrentDateTime("now");
  AppendToFile(path, TextModeLine(stamp, message));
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
