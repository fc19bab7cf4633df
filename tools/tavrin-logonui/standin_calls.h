#pragma once
// Which of the host's stand-ins for missing system calls answered, so the events can say that an
// answer was the host's and not the system's. Any thread may record; the host's thread takes.
#include <string>
#include <vector>

namespace tavrin::logonui {

// Notes that the stand-in for the call named (CredProtectW, ...) answered.
void RecordStandInCall(const char* call);

// The calls recorded since the last take, each once, in the order first recorded.
std::vector<std::string> TakeStandInCalls();

}  // namespace tavrin::logonui
