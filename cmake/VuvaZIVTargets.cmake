# vz_library(TARGET NAME): a library of the project that is installed and
# exported as VuvaZIV::NAME. Its headers are included as "<folder>/<file>.h"
# from the source root, and from include/vuvaziv once installed.
function(vz_library target name)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vuvaziv>)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name}
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  set_property(GLOBAL APPEND PROPERTY VZ_INSTALLED_TARGETS ${target})
endfunction()

# vz_private_module(TARGET): a library only VuvaZIV itself loads with dlopen
# (the extension, the commands module, the backend modules). Unversioned, built
# into and installed in lib/<multiarch>/vuvaziv/, and finding the libraries one
# folder up.
function(vz_private_module target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${VZ_PKGLIB_OUTPUT_DIRECTORY}
    INSTALL_RPATH "$ORIGIN/..;$ORIGIN")
  set_property(GLOBAL APPEND PROPERTY VZ_PRIVATE_MODULES ${target})
endfunction()
