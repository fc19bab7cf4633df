# Warnings are errors everywhere in the project's own code.
function(tavrin_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    # C and C++ only: the same targets may hold a resource script, whose compiler takes none of these.
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror>)
    # Clang checks the locking rules written as attributes (base/thread_annotations.h).
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Wthread-safety>)
    endif()
  endif()
endfunction()
