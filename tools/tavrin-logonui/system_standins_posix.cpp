#include "system_standins.h"

namespace tavrin::logonui {

StandInReport StandInForMissingCalls(void* /*moduleHandle*/) { return {}; }

}  // namespace tavrin::logonui
