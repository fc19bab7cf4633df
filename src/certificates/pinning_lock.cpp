#include "certificates/pinning_lock.h"

namespace tavrin {

Mutex& PinningLock() {
  static Mutex lock;
  return lock;
}

}  // namespace tavrin
