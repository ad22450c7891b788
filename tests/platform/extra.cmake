# A second program for the cross-process window tests: it owns a window another process
# finds and posts to (built beside the programs, started through KORVO_BIN_DIR).
add_executable(korvo_ipc_peer ${CMAKE_CURRENT_SOURCE_DIR}/platform/helpers/ipc_peer.cpp)
target_link_libraries(korvo_ipc_peer PRIVATE korvo_platform)
add_dependencies(test_platform korvo_ipc_peer)
