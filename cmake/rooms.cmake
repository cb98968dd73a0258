# Each folder under src/ is a "room": one static library whose headers are
# reachable only by the rooms that link it. A room's include directory in the
# build tree holds a single link, <room> -> src/<room>, so "#include
# \"serial/x.h\"" compiles only where serial is a declared dependency.
function(artdesk_room target)
  cmake_parse_arguments(ROOM "" "" "FOLDERS;PUBLIC_DEPS;PRIVATE_DEPS;SYSTEM_LIBS" ${ARGN})
  set(sources "")
  set(incdir ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${incdir})
  foreach(folder IN LISTS ROOM_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
    list(APPEND sources ${found})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${incdir}/${folder} SYMBOLIC)
  endforeach()
  if(NOT sources)
    # A room not written yet still links as an empty library.
    set(placeholder ${CMAKE_BINARY_DIR}/placeholder_${target}.cpp)
    file(WRITE ${placeholder} "namespace {}\n")
    list(APPEND sources ${placeholder})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${incdir})
  target_link_libraries(${target} PUBLIC ${ROOM_PUBLIC_DEPS} PRIVATE ${ROOM_PRIVATE_DEPS} ${ROOM_SYSTEM_LIBS})
endfunction()

# One GoogleTest executable per test folder, each test registered with CTest.
# They share one main (tests/support/test_main.cpp: a SIGPIPE never ends a
# test binary).
# RECURSE takes the sources of the folder's subfolders too (one executable
# for a folder arranged by concern, as tests/tools mirrors tools/).
function(artdesk_test_folder name)
  cmake_parse_arguments(T "RECURSE" "" "LIBS" ${ARGN})
  if(T_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${T_LIBS} artdesk_test_main)
  # Shared test scaffolding: #include "support/...".
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    ARTDESK_BINARY_DIR="${CMAKE_BINARY_DIR}" ARTDESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
