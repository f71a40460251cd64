# OCULANE_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer.
# scripts/test turns it on from the environment (OCULANE_SANITIZE=1) in a build directory of
# its own; the run-time options and the leak suppressions are set there.
set(_sanitize_default OFF)
if(DEFINED ENV{OCULANE_SANITIZE} AND "$ENV{OCULANE_SANITIZE}")
  set(_sanitize_default ON)
endif()
option(OCULANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ${_sanitize_default})

if(OCULANE_SANITIZE)
  # Every undefined-behaviour finding stops the program, so a test cannot pass over one.
  # GCC's "undefined" leaves out float-cast-overflow: a double too large for an int (a device
  # coordinate at deep zoom) is exactly the fault to catch here.
  set(_sanitize_checks address,undefined,float-cast-overflow)
  set(_sanitize_flags -fsanitize=${_sanitize_checks} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_compile_options(${_sanitize_flags})
  add_link_options(-fsanitize=${_sanitize_checks})
  # Programs keep every library loaded to the end, so leak reports name the library.
  add_library(oculane_keep_libraries_loaded OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer/KeepLibrariesLoaded.c)
  set(_is_program "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
  link_libraries("$<${_is_program}:oculane_keep_libraries_loaded>")
  add_link_options("$<${_is_program}:-Wl,--export-dynamic-symbol=dlclose>")
  message(STATUS "Oculane: building with AddressSanitizer and UndefinedBehaviorSanitizer")
endif()
