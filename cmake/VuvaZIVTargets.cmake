# vz_library(TARGET NAME): a library of the project that is installed and
# exported as VuvaZIV::NAME. Its headers are included as "<folder>/<file>.h"
# from the source root, and from include/vuvaziv once installed.
function(vz_library target name)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vuvaziv>)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  set_property(GLOBAL APPEND PROPERTY VZ_INSTALLED_TARGETS ${target})
endfunction()
