#include "password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace tavrin::phone {

bool ReadPassword(const std::string& prompt, bool fromStdin, std::string& out) {
  out.clear();
  if (fromStdin) return static_cast<bool>(std::getline(std::cin, out));
  std::FILE* terminal = std::fopen("/dev/tty", "r+");
  if (terminal == nullptr) return false;
  const int fd = ::fileno(terminal);
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    std::fclose(terminal);
    return false;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  std::fputs(prompt.c_str(), terminal);
  std::fflush(terminal);
  ::tcsetattr(fd, TCSAFLUSH, &quiet);
  int c = 0;
  while ((c = std::fgetc(terminal)) != EOF && c != '\n') out.push_back(static_cast<char>(c));
  ::tcsetattr(fd, TCSAFLUSH, &saved);
  std::fputs("\n", terminal);
  std::fclose(terminal);
  return c == '\n' || !out.empty();
}

}  // namespace tavrin::phone
