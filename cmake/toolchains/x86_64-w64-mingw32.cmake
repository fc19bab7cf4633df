# 64-bit Windows (what 64-bit Windows' LogonUI loads), with mingw-w64 from Debian.
set(TAVRIN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
