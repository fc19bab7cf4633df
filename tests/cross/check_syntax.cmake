# cmake -DCOMPILER=x86_64-w64-mingw32-g++ -DINCLUDES="dir;dir" -DSOURCES="a.cpp;b.cpp" [-DDEFINITIONS="-DA;-DB"]
#       -P check_syntax.cmake
# Compiles each source for syntax only, with the project's warnings as errors.
foreach(source IN LISTS SOURCES)
  set(include_flags)
  foreach(dir IN LISTS INCLUDES)
    list(APPEND include_flags "-I${dir}")
  endforeach()
  execute_process(
    COMMAND "${COMPILER}" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror
            ${DEFINITIONS} ${include_flags} "${source}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${COMPILER} rejects ${source}:\n${output}")
  endif()
endforeach()
message(STATUS "${COMPILER}: all sources compile")
