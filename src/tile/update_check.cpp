#include "tile/update_check.h"

#include "platform/update_task.h"

namespace tavrin {

HRESULT StartUpdateCheck() noexcept { return StartUpdateTask() ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

}  // namespace tavrin
