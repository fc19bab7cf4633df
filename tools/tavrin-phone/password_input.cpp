#include "password_input.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace tavrin::phone {

namespace {

// The terminal whose echo is off, and its settings before: a signal that ends the program at the
// prompt puts them back first.
volatile std::sig_atomic_t gQuietTerminal = -1;
termios gSavedSettings{};

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};

void RestoreAndRedeliver(int signal) {
  const int fd = gQuietTerminal;
  if (fd >= 0) {
    ::tcsetattr(fd, TCSAFLUSH, &gSavedSettings);
    const ssize_t ignored = ::write(fd, "\n", 1);
    static_cast<void>(ignored);
  }
  // The signal then does what it does by default (end, or stop for Ctrl+Z with echo back on).
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, nullptr);
  ::raise(signal);
}

}  // namespace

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
  gSavedSettings = saved;
  struct sigaction restore {};
  restore.sa_handler = RestoreAndRedeliver;
  ::sigemptyset(&restore.sa_mask);
  struct sigaction previous[std::size(kEndingSignals)]{};
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &restore, &previous[i]);
  }
  gQuietTerminal = fd;

  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Quiet before the prompt shows: what is typed once it shows is neither echoed nor flushed.
  ::tcsetattr(fd, TCSAFLUSH, &quiet);
  std::fputs(prompt.c_str(), terminal);
  std::fflush(terminal);
  // Read from the descriptor itself, a byte at a time: a signal then interrupts this very read and
  // its handler runs before the loop ends (a sanitizer's runtime, too, delivers a signal at once
  // only inside a call it knows blocks).
  char c = 0;
  bool ended = false;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') {
      ended = true;
      break;
    }
    out.push_back(c);
  }
  ::tcsetattr(fd, TCSAFLUSH, &saved);

  gQuietTerminal = -1;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &previous[i], nullptr);
  std::fputs("\n", terminal);
  std::fclose(terminal);
  return ended || !out.empty();
}

}  // namespace tavrin::phone
