#pragma once

namespace tavrin::measuring {

// `unlock-latency unknown-key [rounds] [seed]`: the store call a check with a key that opens no
// record makes, against folders of 1, 64 and 256 records (unknown_key.cpp). argv[0] is "unknown-key".
int UnknownKeyLatency(int argc, char** argv);

}  // namespace tavrin::measuring
