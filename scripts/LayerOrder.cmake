# The layer test: every source file of the tree includes only headers of its
# own folder and of the folders its folder's rule allows, code outside the
# runtime library includes only the library's public surface, and that
# surface includes only itself and the platform: a public header that
# includes a private one hands the inside to every includer, so each step
# out of the surface is a finding and no chain of includes can reach past it.
#
# A folder's rule names the folders below it, each by its path from the
# root; the automation values (platform/com/oleaut) and the OLE interfaces
# (platform/com/ole) are layers of their own below and above the rest of
# platform/com. The orders:
#   platform:  win -> registry -> service and oleaut -> com -> ole -> opc,
#              trace on win and registry, db on oleaut and below, sqlite,
#              net and testsupport directly on win, xml on oleaut and win,
#              opc/testsupport (for tests only) on opc
#   dbformat:  the configuration database's format (schema/) and template
#              (template/), on db and below; the runtime, the driver and
#              the configurator stand on it
#   runtime:   base -> interfaces -> scheduling -> core -> scanner
#              -> addressspace -> configuration -> DA -> AE -> component
#   driver:    the runtime, then interfaces -> protocol -> tables -> scanning
#              -> nodes -> component
#   hosts:     the driver's component and the runtime
#   tests/end_to_end: the runtime's public surface and the driver's test
#              fixtures (they start the host's program, never include it)
#   configurator: uiseam -> database -> document -> opcclient -> monitor;
#              io and autoconfig on the document (autoconfig on opcclient too)
#              -> io/ui and autoconfig/ui -> app/common -> app/views and
#              app/dialogs; app/frame on the dialogs; app on all of them
#   wx:        <wx/...> only in the folders that hold windows
# Tests and benchmarks of a folder may also include the test support
# (platform/testsupport, platform/opc/testsupport, the runtime's
# tests/support/, the simulated device).
#
# Run as: cmake -DROOT=<source tree> -P LayerOrder.cmake (fails on a finding,
# naming the rule; prints the folders and arrows it checked).
# With -DSELF_TEST=<folder> it shows instead that an upward include and a
# private include, a public header that includes a private one, code other
# than tests that includes the OPC test support, a view that includes its
# frame, a wx header in the document and a driver's test that includes the
# configurator are found, on a small tree it writes into that folder.

cmake_minimum_required(VERSION 3.25)

# ---- The rules: folder -> the folders it may include besides itself ----------

set(allowed_platform/win "")
set(allowed_platform/sqlite platform/win)
set(allowed_platform/net platform/win)
set(allowed_platform/testsupport platform/win)
set(allowed_platform/registry platform/sqlite platform/win)
set(allowed_platform/service platform/registry platform/win)
set(allowed_platform/trace platform/registry platform/win)
set(allowed_platform/com/oleaut platform/registry platform/win)
set(allowed_platform/com platform/com/oleaut platform/service platform/registry platform/win)
set(allowed_platform/com/ole platform/com ${allowed_platform/com})
set(allowed_platform/opc platform/com/ole ${allowed_platform/com/ole})
set(allowed_platform/db platform/com/oleaut platform/registry platform/sqlite platform/win)
set(allowed_platform/xml platform/com/oleaut platform/win)
# The configuration database's format and template, below the runtime, the
# driver and the configurator, which all read it.
set(allowed_dbformat platform/db ${allowed_platform/db})
# The fake DA server and stream builder of OPC clients' tests: only tests include it.
set(allowed_platform/opc/testsupport platform/opc ${allowed_platform/opc})

# What the runtime and the code above it may use of the platform.
set(platform_for_runtime platform/win platform/registry platform/service platform/trace platform/com/oleaut
  platform/com platform/com/ole platform/opc platform/db dbformat)

# The runtime library: each folder on the ones before it.
set(runtime_order base interfaces scheduling core scanner addressspace configuration DA AE component)
set(below ${platform_for_runtime})
foreach(layer ${runtime_order})
  set(allowed_ServerToolkit/RuntimeLIB/${layer} ${below})
  list(APPEND below ServerToolkit/RuntimeLIB/${layer})
endforeach()
set(runtime_all ${below})
set(allowed_ServerToolkit/RuntimeLIB/tests ${runtime_all} platform/testsupport platform/net)

# The driver: on the runtime and the network, its folders each on the ones
# before it.
set(driver_order interfaces protocol tables scanning nodes component)
set(below ${runtime_all} platform/net)
foreach(layer ${driver_order})
  set(allowed_modbus_driver/${layer} ${below})
  list(APPEND below modbus_driver/${layer})
endforeach()
set(driver_all ${below})
set(allowed_modbus_driver/tests ${driver_all})
# The test-only Modbus/TCP device, on the platform only.
set(allowed_modbus_driver/tests/sim ${platform_for_runtime} platform/net)

# The hosts wire the driver and the runtime into a process.
foreach(host service localserver inproc)
  set(allowed_hosts/${host} modbus_driver/component ${runtime_all})
  set(allowed_hosts/${host}/tests ${allowed_hosts/${host}} hosts/${host} modbus_driver/tests)
endforeach()

# The end-to-end tests start the host's program and talk to it as clients:
# they include the runtime's public surface and test support, the driver's
# fixtures and the simulated device, never a host.
set(allowed_tests/end_to_end ${runtime_all} platform/net modbus_driver/tests)

# The configurator: the user-interface seam and string table, the database
# layer on them, the document on it, its readers and writers and the
# automatic configuration on the document, their dialogs, then the windows:
# the pieces they share (common), the views and the dialogs on those, the
# frame on the dialogs (it knows views only as panes), the application on
# all of them. A view reaches its frame only through IViewFrame in common.
set(platform_for_configurator platform/win platform/registry platform/com/oleaut platform/com platform/com/ole
  platform/opc platform/db platform/xml platform/net platform/sqlite dbformat)
set(allowed_configurator/uiseam ${platform_for_configurator})
set(allowed_configurator/database configurator/uiseam ${platform_for_configurator})
set(allowed_configurator/document configurator/database ${allowed_configurator/database})
set(allowed_configurator/opcclient configurator/document ${allowed_configurator/document})
set(allowed_configurator/monitor configurator/opcclient ${allowed_configurator/opcclient})
set(allowed_configurator/io configurator/document ${allowed_configurator/document})
set(allowed_configurator/autoconfig configurator/opcclient configurator/document ${allowed_configurator/document})
set(allowed_configurator/io/ui wx configurator/io ${allowed_configurator/io})
set(allowed_configurator/autoconfig/ui wx configurator/autoconfig ${allowed_configurator/autoconfig})
set(below_configurator_app wx configurator/io/ui configurator/io configurator/autoconfig/ui configurator/autoconfig
  configurator/monitor ${allowed_configurator/monitor} ${allowed_configurator/io})
set(allowed_configurator/app/common ${below_configurator_app})
set(allowed_configurator/app/views configurator/app/common ${below_configurator_app})
set(allowed_configurator/app/dialogs configurator/app/common ${below_configurator_app})
set(allowed_configurator/app/frame configurator/app/dialogs configurator/app/common ${below_configurator_app})
set(allowed_configurator/app configurator/app/frame configurator/app/views configurator/app/dialogs
  configurator/app/common ${below_configurator_app})
set(allowed_configurator/app/tests configurator/app ${allowed_configurator/app})
# The dialogs' tests drive them from the application's windows.
set(allowed_configurator/io/ui/tests configurator/app/tests ${allowed_configurator/app/tests})
set(allowed_configurator/autoconfig/ui/tests configurator/app/tests ${allowed_configurator/app/tests})

# The programs beside them.
set(allowed_demo ServerToolkit/RuntimeLIB/core configurator/monitor configurator/document configurator/database
  ${platform_for_runtime})
set(allowed_testclient wx ${platform_for_runtime})
set(allowed_filepicker wx ${platform_for_runtime})
set(allowed_fuzz ${platform_for_runtime})

# ---- Where a file belongs -------------------------------------------------------

# The folder (rule name) of a path below the root; "" for one outside every rule.
function(folder_of path out)
  set(f "")
  if(path MATCHES "^platform/opc/testsupport/")
    set(f platform/opc/testsupport)
  elseif(path MATCHES "^platform/([a-z]+)/(.*)$")
    set(f platform/${CMAKE_MATCH_1})
    set(rest ${CMAKE_MATCH_2})
    if(CMAKE_MATCH_1 STREQUAL "com")
      # platform/com holds three layers, each header beside its layer's code:
      # automation values in oleaut/, the OLE interfaces in ole/, the COM
      # runtime and the layer between processes in the rest. The tests
      # exercise all three.
      if(rest MATCHES "^oleaut/")
        set(f platform/com/oleaut)
      elseif(rest MATCHES "^(ole|tests)/" OR rest MATCHES "^rpc/tests/")
        set(f platform/com/ole)
      endif()
    endif()
  elseif(path MATCHES "^ServerToolkit/RuntimeLIB/([A-Za-z]+)/")
    set(f ServerToolkit/RuntimeLIB/${CMAKE_MATCH_1})
  elseif(path MATCHES "^modbus_driver/tests/sim/")
    set(f modbus_driver/tests/sim)
  elseif(path MATCHES "^modbus_driver/tests/")
    set(f modbus_driver/tests)
  elseif(path MATCHES "^modbus_driver/([a-z]+)/")
    set(f modbus_driver/${CMAKE_MATCH_1})
  elseif(path MATCHES "^hosts/([a-z]+)/tests/")
    set(f hosts/${CMAKE_MATCH_1}/tests)
  elseif(path MATCHES "^hosts/([a-z]+)/")
    set(f hosts/${CMAKE_MATCH_1})
  elseif(path MATCHES "^configurator/io/ui/tests/")
    set(f configurator/io/ui/tests)
  elseif(path MATCHES "^configurator/io/ui/")
    set(f configurator/io/ui)
  elseif(path MATCHES "^configurator/autoconfig/ui/tests/")
    set(f configurator/autoconfig/ui/tests)
  elseif(path MATCHES "^configurator/autoconfig/ui/")
    set(f configurator/autoconfig/ui)
  elseif(path MATCHES "^configurator/app/(.+/)?(tests|benchmarks)/")
    set(f configurator/app/tests)
  elseif(path MATCHES "^configurator/app/(common|views|dialogs|frame)/")
    set(f configurator/app/${CMAKE_MATCH_1})
  elseif(path MATCHES "^configurator/(uiseam|database|document|opcclient|monitor|io|autoconfig|app)/")
    set(f configurator/${CMAKE_MATCH_1})
  elseif(path MATCHES "^dbformat/")
    set(f dbformat)
  elseif(path MATCHES "^tests/end_to_end/")
    set(f tests/end_to_end)
  elseif(path MATCHES "^(demo|testclient|filepicker|fuzz)/")
    set(f ${CMAKE_MATCH_1})
  endif()
  set(${out} ${f} PARENT_SCOPE)
endfunction()

# Whether a file is test code: it may also include the test support.
function(is_test path out)
  if(path MATCHES "(^|/)(tests|benchmarks)/")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The runtime library's public surface.
set(runtime_public "ServerToolkit/RuntimeLIB/(interfaces|[A-Za-z]+/public)/")

# ---- The check --------------------------------------------------------------------

function(check_tree root)
  file(GLOB_RECURSE files RELATIVE ${root}
    ${root}/platform/*.h ${root}/platform/*.cpp
    ${root}/ServerToolkit/*.h ${root}/ServerToolkit/*.cpp
    ${root}/modbus_driver/*.h ${root}/modbus_driver/*.cpp
    ${root}/hosts/*.h ${root}/hosts/*.cpp
    ${root}/configurator/*.h ${root}/configurator/*.cpp
    ${root}/demo/*.h ${root}/demo/*.cpp ${root}/testclient/*.h ${root}/testclient/*.cpp
    ${root}/filepicker/*.h ${root}/filepicker/*.cpp ${root}/fuzz/*.h ${root}/fuzz/*.cpp
    ${root}/tests/*.h ${root}/tests/*.cpp ${root}/dbformat/*.h ${root}/dbformat/*.cpp)
  set(findings 0)
  set(folders "")
  set(arrows "")
  foreach(file ${files})
    folder_of(${file} own)
    if(own STREQUAL "" OR NOT DEFINED allowed_${own})
      message(SEND_ERROR "${file}: its folder has no rule in the layer order (scripts/LayerOrder.cmake)")
      math(EXPR findings "${findings} + 1")
      continue()
    endif()
    list(APPEND folders ${own})
    set(allowed ${own} ${allowed_${own}})
    is_test(${file} test)
    if(test)
      list(APPEND allowed platform/testsupport platform/opc/testsupport ServerToolkit/RuntimeLIB/tests modbus_driver/tests/sim)
      # The configurator's end-to-end tests start the runtime's service.
      if(own MATCHES "^configurator/")
        list(APPEND allowed platform/service)
      endif()
    endif()
    set(surface FALSE)
    if(file MATCHES "^${runtime_public}")
      set(surface TRUE)
    endif()
    # wx is a layer of its own: only the folders that hold windows include it.
    file(STRINGS ${root}/${file} wx_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<wx/")
    if(wx_includes AND NOT wx IN_LIST allowed)
      list(GET wx_includes 0 line)
      string(STRIP "${line}" line)
      message(SEND_ERROR "${file} (${own}) has ${line}: wx belongs to the folders that hold windows")
      math(EXPR findings "${findings} + 1")
    elseif(wx_includes)
      list(APPEND arrows "${own} -> wx")
    endif()
    file(STRINGS ${root}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "/")
        get_filename_component(dir ${file} DIRECTORY)
        set(header ${dir}/${header})   # a header beside the file
      endif()
      if(surface AND header MATCHES "^ServerToolkit/RuntimeLIB/" AND NOT header MATCHES "^${runtime_public}")
        message(SEND_ERROR "${file} includes ${header}: a public header of the runtime library includes only "
          "public headers (interfaces/ and each folder's public/) and the platform")
        math(EXPR findings "${findings} + 1")
        continue()
      endif()
      folder_of(${header} target)
      if(target STREQUAL "")
        message(SEND_ERROR "${file} (${own}) includes ${header}, which is in no folder of the layer order")
        math(EXPR findings "${findings} + 1")
        continue()
      endif()
      if(NOT target STREQUAL own)
        list(APPEND arrows "${own} -> ${target}")
      endif()
      if(NOT target IN_LIST allowed)
        string(REPLACE ";" " " rule "${allowed_${own}}")
        message(SEND_ERROR "${file} includes ${header}: ${own} may include only ${rule}")
        math(EXPR findings "${findings} + 1")
      elseif(header MATCHES "^ServerToolkit/RuntimeLIB/" AND NOT file MATCHES "^ServerToolkit/RuntimeLIB/"
             AND NOT header MATCHES "^${runtime_public}" AND NOT header MATCHES "^ServerToolkit/RuntimeLIB/tests/support/")
        message(SEND_ERROR "${file} includes ${header}: code outside the runtime library includes only "
          "its public surface (interfaces/ and each folder's public/)")
        math(EXPR findings "${findings} + 1")
      elseif(header MATCHES "^ServerToolkit/RuntimeLIB/tests/" AND NOT file MATCHES "^ServerToolkit/RuntimeLIB/tests/"
             AND NOT header MATCHES "^ServerToolkit/RuntimeLIB/tests/support/")
        message(SEND_ERROR "${file} includes ${header}: tests outside the runtime library include only "
          "its test support (tests/support/)")
        math(EXPR findings "${findings} + 1")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  list(REMOVE_DUPLICATES arrows)
  list(SORT arrows)
  list(LENGTH files nfiles)
  list(LENGTH folders nfolders)
  list(LENGTH arrows narrows)
  string(REPLACE ";" ", " folders "${folders}")
  string(REPLACE ";" "\n  " arrows "${arrows}")
  message(STATUS "layer order: ${nfiles} files in ${nfolders} folders: ${folders}")
  message(STATUS "layer order: ${narrows} arrows between folders:\n  ${arrows}")
  if(findings GREATER 0)
    message(FATAL_ERROR "${findings} include(s) against the layer order")
  endif()
endfunction()

if(SELF_TEST)
  file(REMOVE_RECURSE ${SELF_TEST})
  file(WRITE ${SELF_TEST}/platform/win/Upward.cpp "#include \"platform/com/Atl.h\"\n")
  file(WRITE ${SELF_TEST}/platform/com/Down.cpp "#include \"platform/win/WinTypes.h\"\n")
  file(WRITE ${SELF_TEST}/ServerToolkit/RuntimeLIB/scanner/Up.cpp
    "#include \"ServerToolkit/RuntimeLIB/DA/COPCGroup.h\"\n")
  file(WRITE ${SELF_TEST}/ServerToolkit/RuntimeLIB/DA/Down.cpp
    "#include \"ServerToolkit/RuntimeLIB/scanner/COPCTag.h\"\n")
  file(WRITE ${SELF_TEST}/modbus_driver/nodes/Private.cpp
    "#include \"ServerToolkit/RuntimeLIB/scanner/COPCTag.h\"\n#include \"ServerToolkit/RuntimeLIB/scanner/public/COPCScanner.h\"\n")
  file(WRITE ${SELF_TEST}/ServerToolkit/RuntimeLIB/scanner/public/Leaky.h
    "#include \"ServerToolkit/RuntimeLIB/scanner/COPCTag.h\"\n#include \"CSibling.h\"\n")
  file(WRITE ${SELF_TEST}/ServerToolkit/RuntimeLIB/scanner/public/CSibling.h
    "#include \"ServerToolkit/RuntimeLIB/base/public/CInstanceCounter.h\"\n")
  file(WRITE ${SELF_TEST}/configurator/monitor/UsesFake.cpp
    "#include \"platform/opc/testsupport/CFakeDaServer.h\"\n")
  file(WRITE ${SELF_TEST}/configurator/monitor/tests/FakeTest.cpp
    "#include \"platform/opc/testsupport/CFakeDaServer.h\"\n")
  file(WRITE ${SELF_TEST}/configurator/app/views/tree/FrameAware.cpp
    "#include <wx/window.h>\n#include \"configurator/app/frame/CMainFrame.h\"\n")
  file(WRITE ${SELF_TEST}/configurator/app/views/forms/Framed.cpp
    "#include \"configurator/app/common/IViewFrame.h\"\n#include \"configurator/document/COPCDocument.h\"\n")
  file(WRITE ${SELF_TEST}/configurator/document/Windowed.cpp "#include <wx/string.h>\n")
  file(WRITE ${SELF_TEST}/modbus_driver/tests/Configured.h
    "#include \"dbformat/template/ConfigDbTemplate.h\"\n#include \"configurator/database/CDBConnect.h\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${SELF_TEST} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE rc ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(rc EQUAL 0
     OR NOT out MATCHES "Upward.cpp includes platform/com/Atl.h: platform/win may include only"
     OR NOT out MATCHES "Up.cpp includes ServerToolkit/RuntimeLIB/DA/COPCGroup.h: ServerToolkit/RuntimeLIB/scanner may include only"
     OR NOT out MATCHES "Private.cpp includes ServerToolkit/RuntimeLIB/scanner/COPCTag.h: code outside"
     OR NOT out MATCHES "Leaky.h includes ServerToolkit/RuntimeLIB/scanner/COPCTag.h: a public header"
     OR NOT out MATCHES "UsesFake.cpp includes platform/opc/testsupport/CFakeDaServer.h: configurator/monitor may"
     OR NOT out MATCHES "FrameAware.cpp includes configurator/app/frame/CMainFrame.h: configurator/app/views may"
     OR NOT out MATCHES "Windowed.cpp .configurator/document. has #include <wx/string.h>: wx belongs"
     OR NOT out MATCHES "Configured.h includes configurator/database/CDBConnect.h: modbus_driver/tests may"
     OR out MATCHES "Configured.h includes dbformat"
     OR out MATCHES "FrameAware.cpp .configurator/app/views. has" OR out MATCHES "Framed.cpp"
     OR out MATCHES "Down.cpp" OR out MATCHES "COPCScanner.h:" OR out MATCHES "CSibling.h" OR out MATCHES "FakeTest.cpp")
    message(FATAL_ERROR "the check missed an upward, private or wx include or flagged an allowed one: ${out}")
  endif()
  return()
endif()
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P LayerOrder.cmake")
endif()
check_tree(${ROOT})
