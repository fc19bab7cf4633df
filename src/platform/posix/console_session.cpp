#include "platform/console_session.h"

#include "platform/posix/standin/standin.h"

namespace tavrin {

bool InConsoleSession() noexcept { return standin::ConsoleSessionSetting(); }

}  // namespace tavrin
