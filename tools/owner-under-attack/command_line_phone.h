#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::measuring {

// The command-line phone (tavrin-phone) run as its own process, as a user would run it, with an
// identity folder of its own that lives as long as this object. The identity is made at once (as
// the phone's first pair would make it), so the uuid is known before the module starts; the phone
// pairs with the module over TCP once, and each unlock is then a new process with the phone's
// default time-out.
class CommandLinePhone {
 public:
  // Uuid() is empty when the folder or the identity could not be made.
  explicit CommandLinePhone(std::string program);
  ~CommandLinePhone();
  CommandLinePhone(const CommandLinePhone&) = delete;
  CommandLinePhone& operator=(const CommandLinePhone&) = delete;

  const std::string& Uuid() const { return uuid_; }

  // Pairs with the PC at 127.0.0.1 (keeping its certificate without asking) and registers the
  // account with its password; false when either command failed.
  bool PairAndRegister(const std::string& account, const std::string& password);
  // Runs `tavrin-phone unlock` for the registered account `tries` times, one after the other, over
  // TCP or the Bluetooth stand-in; how many succeeded.
  int Unlocks(int tries, bool bluetooth) const;

 private:
  // Runs the phone with these arguments after the common ones, input on its standard input and
  // its output discarded; true when it exited with status 0.
  bool Run(const std::vector<std::string>& arguments, const std::string& input) const;

  const std::string program_;
  std::filesystem::path folder_;
  std::string uuid_;
  std::string account_;
};

}  // namespace tavrin::measuring
