# cmake -DCOMPILER=c++ -DVIEWS=<build>/src/layer-views -DGENERATED=<build>/src/generated -DWORK=dir
#       -P check_layer_views.cmake
# Each layer compiles against a view of the tree holding only itself and the layers below it. Here
# a low layer's view must refuse an include from a higher layer and accept one from below, so a
# build that loses its views (every layer seeing the whole tree again) fails this check.
function(compiles view header out)
  set(probe ${WORK}/probe.cpp)
  file(WRITE ${probe} "#include \"${header}\"\nint main() { return 0; }\n")
  execute_process(COMMAND "${COMPILER}" -std=c++20 -fsyntax-only -I${VIEWS}/${view} -I${GENERATED} ${probe}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(result EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

file(MAKE_DIRECTORY ${WORK})
# Suites run side by side from one build take turns with the probe file.
file(LOCK ${WORK} DIRECTORY GUARD PROCESS)
set(failed FALSE)
# view, header, whether it may be included there
foreach(row IN ITEMS "logging|base/secret_bytes.h|TRUE" "logging|provider/provider.h|FALSE"
                     "commands|accounts/phone_accounts.h|TRUE" "commands|transport/comm_field.h|TRUE"
                     "commands|store/credential_store.h|FALSE" "commands|certificates/device_certificates.h|FALSE"
                     "commands|handoff/account_hand_off.h|FALSE" "commands|servers/server_group.h|FALSE"
                     "accounts|store/credential_store.h|TRUE" "accounts|transport/comm_field.h|FALSE"
                     "servers|commands/command_session.h|TRUE" "servers|provider/server_host.h|FALSE"
                     "tile|logon/logon_serialization.h|TRUE" "tile|provider/provider.h|FALSE"
                     "store|transport/comm_field.h|FALSE" "platform|base/secret_bytes.h|FALSE")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 view)
  list(GET row 1 header)
  list(GET row 2 allowed)
  compiles(${view} ${header} compiled)
  if(NOT compiled STREQUAL allowed)
    message(SEND_ERROR "layer ${view}: including ${header} compiled=${compiled}, expected ${allowed}")
    set(failed TRUE)
  endif()
endforeach()
if(NOT failed)
  message(STATUS "every layer sees only itself and the layers below it")
endif()
