#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

// The most a channel's file of one day grows by its lines: a flood of lines (a discovery flood
// logs every answered sender) must not fill the disk. Past it one line says so and the channel
// stays silent until the next day's file.
inline constexpr std::uint64_t kLogFileDailyLimit = 10 * 1024 * 1024;

// A channel name and number that code on a server thread carries and copies. Number 0 writes
// nothing. Logging as a whole is off unless the switch file exists; it is checked before every line.
class Logger {
 public:
  Logger() = default;
  Logger(std::string channel, int channelNumber, std::uint64_t dailyLimit = kLogFileDailyLimit)
      : channel_(std::move(channel)), channelNumber_(channelNumber), dailyLimit_(dailyLimit) {}

  void Log(const std::string& message) const;

  const std::string& Channel() const noexcept { return channel_; }
  int ChannelNumber() const noexcept { return channelNumber_; }

 private:
  std::string channel_;
  int channelNumber_ = 0;
  std::uint64_t dailyLimit_ = kLogFileDailyLimit;
};

// Writes one line (time stamp, TAB, message, CR LF) to log_<channel>_<date>.txt in the logs folder
// when the switch file exists and the line keeps the file within dailyLimit bytes; the first line
// that would not is replaced by "Log limit reached: ..." (which may pass the limit), and later ones
// are dropped. Reports nothing; a line that cannot be written is dropped.
void WriteLog(const std::string& message, const std::string& channel, std::uint64_t dailyLimit = kLogFileDailyLimit);

// WriteLog on the "main" channel.
void LogMain(const std::string& message);

// Local time as text: "now" gives "%Y-%m-%d %X", "date" gives "%Y-%m-%d"; anything else is empty.
std::string CurrentDateTime(const std::string& formatName);

}  // namespace tavrin
