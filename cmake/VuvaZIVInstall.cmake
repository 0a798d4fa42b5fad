# `cmake --install`: the libraries, `vuvaziv`, the public headers, the CMake
# package (find_package(VuvaZIV) gives VuvaZIV::platform, ::audio, ::media,
# ::gl, ::host, ::bink, ::extension and ::vuvaziv) and vuvaziv.pc.
include(CMakePackageConfigHelpers)

# The public headers: the decoder interface, the host's native-extension
# interface, what a host program includes, and every project header those
# include. The rest stays private to its library.
set(VZ_PUBLIC_HEADER_ROOTS
  decoder/bink.h
  host/fre.h
  host/host.h
  host/gl/gl_context.h
  host/gl/png_write.h
  platform/log.h
  platform/dispatch/dispatch.h
  platform/audio/audio_output.h)
set(VZ_PUBLIC_HEADERS "")
set(pending ${VZ_PUBLIC_HEADER_ROOTS})
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST VZ_PUBLIC_HEADERS)
    continue()
  endif()
  list(APPEND VZ_PUBLIC_HEADERS ${header})
  file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^#include \"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(EXISTS ${PROJECT_SOURCE_DIR}/${included})
      list(APPEND pending ${included})
    endif()
  endforeach()
endwhile()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VZ_PUBLIC_HEADERS})
foreach(header IN LISTS VZ_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vuvaziv/${folder})
endforeach()

get_property(VZ_INSTALLED_TARGETS GLOBAL PROPERTY VZ_INSTALLED_TARGETS)
install(TARGETS ${VZ_INSTALLED_TARGETS} vuvaziv EXPORT VuvaZIVTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The commands module of `vuvaziv`, loaded from lib/ beside bin/.
install(TARGETS vzcli LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The backend modules (platform/module.h), loaded at their first use from
# beside the libraries that ask for them.
get_property(VZ_BACKEND_MODULES GLOBAL PROPERTY VZ_BACKEND_MODULES)
install(TARGETS ${VZ_BACKEND_MODULES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(VZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VuvaZIV)
install(EXPORT VuvaZIVTargets NAMESPACE VuvaZIV:: DESTINATION ${VZ_CMAKE_DIR})
configure_package_config_file(cmake/VuvaZIVConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/VuvaZIVConfig.cmake
  INSTALL_DESTINATION ${VZ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VuvaZIVConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VuvaZIVConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VuvaZIVConfigVersion.cmake
  DESTINATION ${VZ_CMAKE_DIR})

# Relocatable: the prefix is found from where the file is.
file(RELATIVE_PATH VZ_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VZ_PC_TO_PREFIX "${VZ_PC_TO_PREFIX}")
configure_file(cmake/vuvaziv.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vuvaziv.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vuvaziv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
