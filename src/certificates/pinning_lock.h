#pragma once
#include "base/mutex.h"

namespace tavrin {

// Serialises, process-wide, every change in a phone's folder: pinning and removing its certificate,
// and noting the accounts it logged on, so that an unpairing never races a write into the folder.
Mutex& PinningLock();

}  // namespace tavrin
