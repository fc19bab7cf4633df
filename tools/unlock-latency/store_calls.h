#pragma once

namespace tavrin::measuring {

// `unlock-latency store-calls [unlocks] [records]`: the store's calls of that many unlocks of one
// phone, for `strace -c` to count (store_calls.cpp). argv[0] is "store-calls".
int StoreCallsOfUnlocks(int argc, char** argv);

}  // namespace tavrin::measuring
