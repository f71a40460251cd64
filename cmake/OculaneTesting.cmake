include(GoogleTest)

# oculane_test(name SOURCES ... LIBS ... [OPENGL])
# A GoogleTest program whose main creates a QApplication. Tests run on Qt's offscreen
# platform unless they need OpenGL, which they get from the X server scripts/test starts.
function(oculane_test name)
  cmake_parse_arguments(ARG "OPENGL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE oculane_test_support ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  # The host's container readers run in this program, so a test that reads a file needs it.
  add_dependencies(${name} quorix-file-reader)
  # Where tests find the built trees and the committed fixtures.
  target_compile_definitions(${name} PRIVATE
    OCULANE_BUILD_DIR="${CMAKE_BINARY_DIR}" OCULANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(ARG_OPENGL)
    set(env "QT_QPA_PLATFORM=xcb")
  else()
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "${env}"
    DISCOVERY_TIMEOUT 60)
endfunction()
