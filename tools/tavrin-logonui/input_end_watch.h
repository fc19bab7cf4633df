#pragma once
#include <functional>

namespace tavrin::logonui {

// Calls onEnd once, on a thread of its own, when the host's standard input ends. A parent that
// cannot signal the host stops it by closing the pipe (under Wine a signal reaches the launcher,
// not the program), and a parent that dies stops it too. What the input says is ignored.
// onEnd may run as the process exits: it must own whatever it touches.
void WatchForInputEnd(std::function<void()> onEnd);

}  // namespace tavrin::logonui
