# Runs the Windows host once through the emulator and checks its JSON events: "ready", then the idle
# tile of a provider made by the module, then (after --exit-when-idle's stop request) "shutdown",
# the module unloaded once its server threads ended (FreeLibraryAndExitThread under Wine), with exit
# code 0.
#   cmake -DHOST=... -DMODULE=... -DEMULATOR=... -DDATA_DIR=... -P host_smoke_test.cmake
file(REMOVE_RECURSE ${DATA_DIR})
# Wine sees the build machine's root as drive Z:.
string(REPLACE "/" "\\" windows_data_dir "Z:${DATA_DIR}")
string(REPLACE "/" "\\" windows_module "Z:${MODULE}")
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(
  COMMAND ${emulator} ${HOST} --json --exit-when-idle --module ${windows_module} --data-dir ${windows_data_dir}
  RESULT_VARIABLE exit_code OUTPUT_VARIABLE events ERROR_VARIABLE errors TIMEOUT 150)
message(STATUS "events:\n${events}")
if(NOT exit_code EQUAL 0)
  message(FATAL_ERROR "the host exited with ${exit_code}:\n${errors}")
endif()
# The provider was made and its one idle tile shown: the module's text, no default, no auto-logon.
foreach(expected "\"event\":\"ready\"" "\"event\":\"tile\"" "\"value\":\"The module is active!\""
                 "\"count\":1,\"default\":-1,\"autoLogon\":false"
                 "\"event\":\"shutdown\",\"moduleUnloaded\":true")
  string(FIND "${events}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no ${expected} among the events:\n${errors}")
  endif()
endforeach()
# The idle tile: no auto-logon, so no serialization was asked for.
if(events MATCHES "\"event\":\"serialization")
  message(FATAL_ERROR "the idle tile led to a serialization")
endif()
