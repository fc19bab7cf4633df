# cmake -DNM=nm -DMODULE=libTavrinCredentialProvider.so -P check_exports.cmake
# The module's dynamic symbol table defines exactly the two COM entry points LogonUI calls.
execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}: ${errors}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.*[ \t]" "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "DllCanUnloadNow;DllGetClassObject")
  message(FATAL_ERROR "${MODULE} must export only DllCanUnloadNow and DllGetClassObject; it defines:\n${listing}")
endif()
message(STATUS "${MODULE} exports exactly DllCanUnloadNow and DllGetClassObject")
