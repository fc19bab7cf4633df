#include "input_end_watch.h"

#include <cstdio>
#include <thread>

namespace tavrin::logonui {

void WatchForInputEnd(std::function<void()> onEnd) {
  // Detached: a read of standard input cannot be cancelled, and the process ends without it.
  std::thread([onEnd = std::move(onEnd)] {
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    onEnd();
  }).detach();
}

}  // namespace tavrin::logonui
