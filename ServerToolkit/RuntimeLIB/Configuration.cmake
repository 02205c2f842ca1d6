# The configuration object, the memory address space with its node map, and
# the browse and item-property services of the address space.
target_sources(runtimelib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/COPCAddressSpaceBrowse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCConfiguration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/COPCMemoryAddressSpace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigurationSource.cpp
)
target_link_libraries(runtimelib PUBLIC platform_db)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests/configuration)
