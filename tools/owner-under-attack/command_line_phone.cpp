#include "command_line_phone.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "phone-client/phone_identity.h"

extern char** environ;

namespace tavrin::measuring {

CommandLinePhone::CommandLinePhone(std::string program) : program_(std::move(program)) {
  std::error_code error;
  std::string name = (std::filesystem::temp_directory_path(error) / "tavrin-phone-XXXXXX").string();
  if (error || ::mkdtemp(name.data()) == nullptr) return;
  folder_ = name;
  std::string failure;
  const std::optional<phone::PhoneIdentity> identity = phone::PhoneIdentity::Create(folder_, failure);
  if (identity) uuid_ = identity->Uuid();
}

CommandLinePhone::~CommandLinePhone() {
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

bool CommandLinePhone::PairAndRegister(const std::string& account, const std::string& password) {
  if (uuid_.empty()) return false;
  account_ = account;
  return Run({"pair", "--host", "127.0.0.1", "--yes"}, "") &&
         Run({"register", "--host", "127.0.0.1", "--account", account, "--password-stdin"}, password + "\n");
}

int CommandLinePhone::Unlocks(int tries, bool bluetooth) const {
  std::vector<std::string> arguments{"unlock", "--account", account_};
  if (bluetooth) {
    arguments.push_back("--bluetooth");
  } else {
    arguments.insert(arguments.end(), {"--host", "127.0.0.1"});
  }
  int succeeded = 0;
  for (int i = 0; i < tries; ++i) {
    if (Run(arguments, "")) ++succeeded;
  }
  return succeeded;
}

bool CommandLinePhone::Run(const std::vector<std::string>& arguments, const std::string& input) const {
  std::vector<std::string> words{program_, "--phone-dir", folder_.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int stdinPipe[2];
  if (::pipe2(stdinPipe, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(stdinPipe[0]);
  if (spawned == 0 && !input.empty()) {
    // The password is short; the pipe holds it whole, so the write never waits on the child.
    [[maybe_unused]] const ssize_t written = ::write(stdinPipe[1], input.data(), input.size());
  }
  ::close(stdinPipe[1]);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tavrin::measuring
