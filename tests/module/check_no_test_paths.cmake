# cmake -DNM=nm -DMODULE=file -P check_no_test_paths.cmake
# The shipped module holds no test path: no function that only a test would call to change what
# the module does (tests pass their settings through construction instead).
execute_process(COMMAND "${NM}" -C "${MODULE}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}: ${errors}")
endif()
string(REGEX MATCHALL "[^\n]*(ForTesting|SetPeerIdleTimeout|SetServerHostSettings)[^\n]*" knobs "${listing}")
if(knobs)
  string(REPLACE ";" "\n" knobs "${knobs}")
  message(FATAL_ERROR "${MODULE} holds test knobs:\n${knobs}")
endif()
string(LENGTH "${listing}" size)
if(size LESS 1000)
  message(FATAL_ERROR "${NM} listed almost nothing in ${MODULE}: is it stripped?")
endif()
message(STATUS "${MODULE} holds no test knob")
