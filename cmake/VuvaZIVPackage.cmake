# `cpack` (or `cmake --build build --target package`): a Debian package of the
# installed tree, build/vuvaziv_<version>_<arch>.deb. Its dependencies are
# Debian's package names, found by dpkg-shlibdeps from every ELF file it holds
# (the programs, the libraries and the modules loaded at first use), plus what
# is loaded without being linked: Mesa's drivers behind EGL.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vuvaziv)
set(CPACK_PACKAGE_VENDOR "The VuvaZIV developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pre-rendered-video adventure game extension: Bink scenes over FFmpeg and OpenGL ES 2")
set(CPACK_PACKAGE_DESCRIPTION "VuvaZIV plays the Bink scenes of a pre-rendered-video adventure game with
FFmpeg and OpenGL ES 2, keeps its save profiles and merges them with a cloud
store, fetches chapter packs over HTTP, and hosts the game's native extension
on Linux. It ships the vuvaziv command (play, script, probe, decode, pack), the
bink-encode tool, the host runtime's libraries, headers, CMake and pkg-config files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The VuvaZIV developers")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are in the package; their modules find them there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR} ${VZ_PKGLIB_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri")
set(CPACK_STRIP_FILES ON)
include(CPack)
