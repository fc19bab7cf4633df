#include "platform/update_task.h"

#include "platform/posix/standin/standin.h"

namespace tavrin {

bool StartUpdateTask() noexcept { return standin::RunScheduledTask(kUpdateTaskName); }

}  // namespace tavrin
