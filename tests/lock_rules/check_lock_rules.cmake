# cmake -DBUILD=<build folder> -DCASES="0;1;..." -P check_lock_rules.cmake
# Builds each case of lock_rules_probe.cpp, whose target carries the project's warnings: case 0
# keeps every locking rule and must build; every other breaks one, and Clang's thread-safety
# analysis must refuse it. A build that loses -Wthread-safety, or attributes that expand to nothing
# under Clang, would let a broken case through.
set(failed FALSE)
foreach(case IN LISTS CASES)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target lock_rules_probe_${case}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(case EQUAL 0)
    if(NOT result EQUAL 0)
      message(SEND_ERROR "the case that keeps every rule did not build:\n${output}")
      set(failed TRUE)
    endif()
  elseif(result EQUAL 0 OR NOT output MATCHES "-Wthread-safety-analysis")
    message(SEND_ERROR "case ${case} broke a locking rule and was not refused by the analysis:\n${output}")
    set(failed TRUE)
  endif()
endforeach()
if(NOT failed)
  message(STATUS "the analysis refuses every broken locking rule")
endif()
