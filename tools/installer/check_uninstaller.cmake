# cmake -DSCRIPT=uninstall.ps1 -P check_uninstaller.cmake
# PowerShell does not run on the build machine, so the configured uninstaller is read instead: a
# module file it cannot delete now is handed to Windows' delete-at-restart (MoveFileEx with
# MOVEFILE_DELAY_UNTIL_REBOOT), never renamed and left behind, and the output says a restart ends
# the removal.
file(READ "${SCRIPT}" text)
set(failed FALSE)
foreach(needed IN ITEMS "MoveFileExW($path, $null, $MOVEFILE_DELAY_UNTIL_REBOOT)" "$MOVEFILE_DELAY_UNTIL_REBOOT = 4"
                        "Restart Windows to finish the removal.")
  string(FIND "${text}" "${needed}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${SCRIPT} lacks: ${needed}")
    set(failed TRUE)
  endif()
endforeach()
string(FIND "${text}" ".delete" renamed)
if(NOT renamed EQUAL -1)
  message(SEND_ERROR "${SCRIPT} renames a file in use instead of scheduling its removal")
endif()
