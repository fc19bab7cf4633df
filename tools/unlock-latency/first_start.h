#pragma once

namespace tavrin::measuring {

// `unlock-latency first-start [starts]`: what LogonUI's thread waits for on a first start, and when
// the TCP server listens (first_start.cpp). argv[0] is "first-start".
int FirstStartLatency(int argc, char** argv);

}  // namespace tavrin::measuring
