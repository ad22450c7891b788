# korvo_library(NAME FOLDERS folder... [EXCLUDE regex] LINKS deps...): a static library of
# every *.cpp in the folders, without main.cpp and the files EXCLUDE matches (built into a
# module instead). A folder with no sources yet gives an empty library.
function(korvo_library name)
  cmake_parse_arguments(K "" "EXCLUDE" "FOLDERS;LINKS" ${ARGN})
  set(sources)
  foreach(folder ${K_FOLDERS})
    file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(K_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${K_EXCLUDE}")
  endif()
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${K_LINKS})
endfunction()

# korvo_program(EXE LIBRARY folder LINKS deps): the program's logic as a library (so tests can
# drive it) and the executable made of its main.cpp.
function(korvo_program exe lib folder)
  korvo_library(${lib} FOLDERS ${folder} LINKS ${ARGN})
  if(EXISTS ${folder}/main.cpp)
    add_executable(${exe} ${folder}/main.cpp)
  else()
    add_executable(${exe} ${CMAKE_SOURCE_DIR}/cmake/empty_main.cpp)
  endif()
  target_link_libraries(${exe} PRIVATE ${lib})
  # The window back end module binds to the program's platform layer: the whole layer is
  # linked in and its symbols exported.
  target_link_options(${exe} PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:korvo_platform>"
                      "LINKER:--no-whole-archive")
  set_target_properties(${exe} PROPERTIES ENABLE_EXPORTS ON)
  # The C++ runtime is linked in and kept private: the server starts one agent per message,
  # and binding the shared runtime costs an agent start about half of its CPU. The modules
  # keep the shared runtime for themselves; nothing of the runtime crosses between them (no
  # exception leaves a module, memory is malloc's on both sides).
  if(NOT KORVO_SANITIZE AND NOT KORVO_FUZZ AND NOT KORVO_TSAN)
    target_link_options(${exe} PRIVATE -static-libstdc++ -static-libgcc
                        "LINKER:--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a")
  endif()
  add_dependencies(${exe} korvo_platform korvo-gui korvo-tls)
endfunction()
