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

# The versioned shared libraries (libvzhost.so.0 …, with the .so link a
# program links against) and the programs.
get_property(VZ_INSTALLED_TARGETS GLOBAL PROPERTY VZ_INSTALLED_TARGETS)
install(TARGETS bink-encode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${VZ_INSTALLED_TARGETS} vuvaziv EXPORT VuvaZIVTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# What only VuvaZIV loads, in its private folder: the extension (exported as
# VuvaZIV::extension for hosts that name its path), the commands module of
# `vuvaziv` and the backend modules (platform/module.h).
install(TARGETS VuvaZIV EXPORT VuvaZIVTargets LIBRARY DESTINATION ${VZ_INSTALL_PKGLIBDIR})
get_property(VZ_PRIVATE_MODULES GLOBAL PROPERTY VZ_PRIVATE_MODULES)
list(REMOVE_ITEM VZ_PRIVATE_MODULES VuvaZIV)
install(TARGETS ${VZ_PRIVATE_MODULES} LIBRARY DESTINATION ${VZ_INSTALL_PKGLIBDIR})

set(VZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VuvaZIV)
install(EXPORT VuvaZIVTargets NAMESPACE VuvaZIV:: DESTINATION ${VZ_CMAKE_DIR})
configure_package_config_file(cmake/VuvaZIVConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/VuvaZIVConfig.cmake
  INSTALL_DESTINATION ${VZ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VuvaZIVConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VuvaZIVConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VuvaZIVConfigVersion.cmake
  DESTINATION ${VZ_CMAKE_DIR})

# The licence, where Debian keeps it.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vuvaziv)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vuvaziv RENAME copyright)

# Relocatable: the prefix is found from where the file is.
file(RELATIVE_PATH VZ_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VZ_PC_TO_PREFIX "${VZ_PC_TO_PREFIX}")
configure_file(cmake/vuvaziv.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vuvaziv.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vuvaziv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
