#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

// The most a channel's file of one day grows by its lines: a flood of lines (a discovery flood
// logs every answered sender) must not fill the disk. Past it one line says so and the channel
// stays silent until the next day's file.
inline constexpr std::uint64_t kLogFileDailyLimit = 10 * 1024 * 1024;
// Of that, the share only security lines may fill: a flood of ordinary lines (every connection
// writes one) stops short of it, so the refusals and unlocks of the rest of the day are still
// written.
inline constexpr std::uint64_t kLogSecurityReserve = 1024 * 1024;

// A security line tells of a refusal, a pairing, an unlock or a back-off: what an administrator
// reads after an attack.
enum class LogImportance { Ordinary, Security };

struct LogCap {
  std::uint64_t dailyLimit = kLogFileDailyLimit;
  std::uint64_t securityReserve = kLogSecurityReserve;  // of dailyLimit
};

// A channel name and number that code on a server thread carries and copies. Number 0 writes
// nothing. Logging as a whole is off unless the Logging setting is on or the switch file exists;
// both are checked before every line.
class Logger {
 public:
  Logger() = default;
  Logger(std::string channel, int channelNumber, LogCap cap = {})
      : channel_(std::move(channel)), channelNumber_(channelNumber), cap_(cap) {}
  // A cap of dailyLimit bytes that keeps no share for security lines.
  Logger(std::string channel, int channelNumber, std::uint64_t dailyLimit)
      : Logger(std::move(channel), channelNumber, LogCap{dailyLimit, 0}) {}

  void Log(const std::string& message, LogImportance importance = LogImportance::Ordinary) const;

  const std::string& Channel() const noexcept { return channel_; }
  int ChannelNumber() const noexcept { return channelNumber_; }

 private:
  std::string channel_;
  int channelNumber_ = 0;
  LogCap cap_;
};

// The administrator's Logging setting, as provider creation read it last: on, every line is written
// as while the switch file exists; off leaves the choice to the file. Process-wide, like the folders.
void SetLoggingSetting(bool on) noexcept;

// Writes one line (time stamp, TAB, message, CR LF) to log_<channel>_<date>.txt in the logs folder
// when the Logging setting is on or the switch file exists, and the line keeps the file within its
// cap: ordinary lines within dailyLimit less securityReserve, security lines within dailyLimit. The
// first line of each kind that would not fit is replaced by one saying so ("Log limit ...", which
// may pass the limit), and later ones are dropped. Nothing is written while the logs folder is not
// set. Reports nothing; a line that cannot be written is dropped.
void WriteLog(const std::string& message, const std::string& channel,
              LogImportance importance = LogImportance::Ordinary, LogCap cap = {});

// WriteLog on the "main" channel.
void LogMain(const std::string& message, LogImportance importance = LogImportance::Ordinary);

// Local time as text: "now" gives "%Y-%m-%d %X", "date" gives "%Y-%m-%d"; anything else is empty.
std::string CurrentDateTime(const std::string& formatName);

}  // namespace tavrin
