# The test in-process server library, loaded by com_ActivationTests. Built
# with hidden visibility as an in-process server should be: its COM objects
# use its own template instances and module, and it can be unloaded.
add_library(com_test_server MODULE ${CMAKE_CURRENT_LIST_DIR}/ComTestServer.cpp)
target_link_libraries(com_test_server PRIVATE platform_com platform_win)
set_target_properties(com_test_server PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
if(TARGET com_ActivationTests)
  add_dependencies(com_ActivationTests com_test_server)
  target_compile_definitions(com_ActivationTests PRIVATE COM_TEST_SERVER_PATH="$<TARGET_FILE:com_test_server>")
endif()
