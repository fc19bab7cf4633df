#pragma once
#include <string>

namespace tavrin {

// A channel name and number that code on a server thread carries and copies. Number 0 writes
// nothing. Logging as a whole is off unless the switch file exists; it is checked before every line.
class Logger {
 public:
  Logger() = default;
  Logger(std::string channel, int channelNumber) : channel_(std::move(channel)), channelNumber_(channelNumber) {}

  void Log(const std::string& message) const;

  const std::string& Channel() const noexcept { return channel_; }
  int ChannelNumber() const noexcept { return channelNumber_; }

 private:
  std::string channel_;
  int channelNumber_ = 0;
};

// Writes one line (time stamp, TAB, message, CR LF) to log_<channel>_<date>.txt in the logs folder
// when the switch file exists. Reports nothing; a line that cannot be written is dropped.
void WriteLog(const std::string& message, const std::string& channel);

// WriteLog on the "main" channel.
void LogMain(const std::string& message);

// Local time as text: "now" gives "%Y-%m-%d %X", "date" gives "%Y-%m-%d"; anything else is empty.
std::string CurrentDateTime(const std::string& formatName);

}  // namespace tavrin
