# The address space: tree lock, nodes, branches, leaves, wildcard matching,
# positions, item IDs and the address-space base.
target_sources(runtimelib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/COPCAddressSpace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCAddressSpacePositions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCAddressSpaceProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCBranchPos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCClassBranch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCLeafBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCLeafPos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCMemoryBranch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCMemoryFolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCMemoryLeaf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCMemoryNode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCProperty.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCRootBranch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NameLess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TreeLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WildcardMatch.cpp
)
target_link_libraries(runtimelib PUBLIC platform_opc)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests/addressspace)
