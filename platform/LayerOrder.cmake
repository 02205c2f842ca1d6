# Checks that every file under platform/ includes only headers of its own
# layer and of the layers below it:
#   win -> registry -> service and oleaut -> com -> ole -> opc
# with trace on win and registry, db on oleaut and below, and sqlite, net and
# testsupport directly on win, xml on oleaut and win. Nothing in platform/
# includes code above it.
# Run as: cmake -DROOT=<source tree> -P LayerOrder.cmake (fails on a finding).
# With -DSELF_TEST=<folder> it shows instead that an upward include is found,
# on a small tree it writes into that folder.

cmake_minimum_required(VERSION 3.25)

set(allowed_win win)
set(allowed_sqlite sqlite win)
set(allowed_net net win)
set(allowed_testsupport testsupport win)
set(allowed_registry registry sqlite win)
set(allowed_service service registry win)
set(allowed_trace trace registry win)
set(allowed_oleaut oleaut registry win)
set(allowed_com com oleaut service registry win)
set(allowed_ole ole ${allowed_com})
set(allowed_opc opc ${allowed_ole})
set(allowed_db db oleaut registry sqlite win)
set(allowed_xml xml oleaut win)

# The layer of a path below the root (platform/...), or "" for code above
# the platform.
function(layer_of path out)
  if(NOT path MATCHES "^platform/([a-z]+)/(.*)$")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set(folder ${CMAKE_MATCH_1})
  set(rest ${CMAKE_MATCH_2})
  if(NOT folder STREQUAL "com")
    set(${out} ${folder} PARENT_SCOPE)
    return()
  endif()
  # platform/com holds three layers: automation values, the COM runtime and
  # the OLE interfaces; its tests exercise all three.
  if(rest MATCHES "^oleaut/" OR rest MATCHES "^(OleAuto|OAIdl|TaskMem|Unknwn|ComVariant|ComErrors)\\.h$")
    set(${out} oleaut PARENT_SCOPE)
  elseif(rest MATCHES "^(ole|tests)/" OR rest MATCHES "^rpc/tests/" OR rest STREQUAL "AtlCom.h")
    set(${out} ole PARENT_SCOPE)
  else()
    set(${out} com PARENT_SCOPE)
  endif()
endfunction()

if(SELF_TEST)
  file(REMOVE_RECURSE ${SELF_TEST})
  file(WRITE ${SELF_TEST}/platform/win/Upward.cpp "#include \"platform/com/Atl.h\"\n")
  file(WRITE ${SELF_TEST}/platform/com/Down.cpp "#include \"platform/win/WinTypes.h\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${SELF_TEST} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE rc ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(rc EQUAL 0 OR NOT out MATCHES "Upward.cpp \\(win\\) includes platform/com/Atl.h \\(com\\)"
     OR out MATCHES "Down.cpp")
    message(FATAL_ERROR "the check missed an upward include or flagged a downward one: ${out}")
  endif()
  return()
endif()
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P LayerOrder.cmake")
endif()
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp)
set(findings 0)
foreach(file ${files})
  layer_of(${file} own)
  if(NOT DEFINED allowed_${own})
    message(SEND_ERROR "${file}: platform/${own} has no place in the layer order (platform/LayerOrder.cmake)")
    math(EXPR findings "${findings} + 1")
    continue()
  endif()
  set(allowed ${allowed_${own}})
  if(file MATCHES "/tests/")
    list(APPEND allowed testsupport)
  endif()
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      continue()   # a header beside the file
    endif()
    layer_of(${header} target)
    if(target STREQUAL "")
      message(SEND_ERROR "${file}: includes ${header}, which is above the platform")
      math(EXPR findings "${findings} + 1")
    elseif(NOT target IN_LIST allowed)
      message(SEND_ERROR "${file} (${own}) includes ${header} (${target}), a layer above its own")
      math(EXPR findings "${findings} + 1")
    endif()
  endforeach()
endforeach()
if(findings GREATER 0)
  message(FATAL_ERROR "${findings} include(s) against the layer order")
endif()
