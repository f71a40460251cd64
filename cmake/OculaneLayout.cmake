# Where the build puts things:
#   host/bin, host/lib       the host stand-in and the libraries it provides to a package
#                            (our SDK, the shared toolkits, ONNX Runtime)
#   package/quorix_ext_oculane  the installed package tree, exactly as the package's layout
# Every library finds its neighbours through $ORIGIN-relative RPATHs, so both trees can be
# copied elsewhere; a package copied away from the host still resolves the host's libraries
# because the host has loaded them before it loads the package.
set(OCULANE_HOST_DIR ${CMAKE_BINARY_DIR}/host)
set(OCULANE_HOST_LIB_DIR ${OCULANE_HOST_DIR}/lib)
set(OCULANE_HOST_BIN_DIR ${OCULANE_HOST_DIR}/bin)
set(OCULANE_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package/quorix_ext_oculane)
set(OCULANE_PACKAGE_SUBDIRS "" utils Stratelle Treemoor Pickmoor ResolutionHelper)

file(MAKE_DIRECTORY ${OCULANE_HOST_LIB_DIR} ${OCULANE_HOST_BIN_DIR} ${OCULANE_PACKAGE_DIR})
file(COPY ${OCULANE_ORT_PREFIX}/lib/libonnxruntime.so ${OCULANE_ORT_PREFIX}/lib/libonnxruntime.so.1
     DESTINATION ${OCULANE_HOST_LIB_DIR})

# A library the host provides (our SDK stand-in and shared toolkits).
function(oculane_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${OCULANE_HOST_LIB_DIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
endfunction()

# A deliverable of the package: a shared library placed in its folder of the package tree.
function(oculane_deliverable name)
  cmake_parse_arguments(ARG "" "DIR" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set(out ${OCULANE_PACKAGE_DIR})
  if(ARG_DIR)
    set(out ${OCULANE_PACKAGE_DIR}/${ARG_DIR})
  endif()
  file(RELATIVE_PATH to_root ${out} ${OCULANE_PACKAGE_DIR})
  if(to_root STREQUAL "")
    set(to_root ".")
  endif()
  set(rpath "")
  foreach(sub IN LISTS OCULANE_PACKAGE_SUBDIRS)
    list(APPEND rpath "$ORIGIN/${to_root}/${sub}")
  endforeach()
  file(RELATIVE_PATH to_host ${out} ${OCULANE_HOST_LIB_DIR})
  list(APPEND rpath "$ORIGIN/${to_host}")
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${out}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}")
endfunction()

# Copies a data file into the package tree at configure time and on every change.
function(oculane_package_file source dest_dir)
  get_filename_component(fname ${source} NAME)
  configure_file(${source} ${OCULANE_PACKAGE_DIR}/${dest_dir}/${fname} COPYONLY)
endfunction()
