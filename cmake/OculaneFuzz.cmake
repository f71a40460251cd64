# OCULANE_FUZZ=ON builds the libFuzzer targets in fuzz/ and instruments everything they reach
# with AddressSanitizer and UndefinedBehaviorSanitizer. It needs clang (libFuzzer ships with
# it); scripts/fuzz configures it in a build directory of its own (build-fuzz/), so the
# regular and the sanitizer builds stay as they are.
option(OCULANE_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

if(OCULANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OCULANE_FUZZ needs clang's libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  if(OCULANE_SANITIZE)
    message(FATAL_ERROR "OCULANE_FUZZ brings its own sanitizers: leave OCULANE_SANITIZE off")
  endif()
  # Every finding stops the run, so no fault can pass unseen.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
  message(STATUS "Oculane: building the fuzz targets (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)")
endif()
