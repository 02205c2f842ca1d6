# The component object, the server application and administrator objects,
# counters, the common OPC server base and the core's DA and AE component
# managers and server objects.
target_sources(runtimelib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/COPCBandWidthMeter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCCommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCTKManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComponentCategories.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OPCComponent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OPCComponentCounters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeSchedulers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerApplication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmoraRuntimeLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AE/AEComponentManagerObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DA/COPCInternalServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DA/ComponentManagerBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DA/DAComponentManager.cpp
)
# Linked into an in-process server library too: nothing of it is exported.
set_target_properties(runtimelib PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(runtimelib PUBLIC platform_ole platform_opc platform_service)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests/runtime)
