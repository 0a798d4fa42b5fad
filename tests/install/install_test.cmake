# cmake -P: installs VZ_BUILD_DIR into a fresh prefix under VZ_WORK_DIR,
# builds tests/install/consumer against it and runs what it built. Fails with
# the step's output on the first step that fails.
string(RANDOM LENGTH 8 tag)
set(work ${VZ_WORK_DIR}/install-${tag})
set(prefix ${work}/prefix)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

function(step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

function(expect text)
  string(FIND "${step_output}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected \"${text}\" in:\n${step_output}")
  endif()
endfunction()

step(install ${CMAKE_COMMAND} --install ${VZ_BUILD_DIR} --prefix ${prefix})

# Internal headers and the internal variants stay out of the installed tree.
foreach(private decoder/bink_file.h decoder/bink_handle.h host/call_scope.h)
  if(EXISTS ${prefix}/include/vuvaziv/${private})
    message(FATAL_ERROR "internal header installed: ${private}")
  endif()
endforeach()
file(GLOB_RECURSE internal_libs ${prefix}/lib*/*_internal*)
if(internal_libs)
  message(FATAL_ERROR "internal libraries installed: ${internal_libs}")
endif()

# GNU and Debian layout: versioned libraries with their soname in
# lib/<multiarch>/, what only VuvaZIV loads in lib/<multiarch>/vuvaziv/, both
# programs, the licence, and a pkg-config file that sets no rpath.
set(libdir ${prefix}/${VZ_LIBDIR})
find_program(READELF readelf REQUIRED)
foreach(lib vzplatform vzaudio vzmedia vzcloud vzodr vzrecorder vzbink vzgl vzhost)
  if(NOT EXISTS ${libdir}/lib${lib}.so.0 OR NOT IS_SYMLINK ${libdir}/lib${lib}.so)
    message(FATAL_ERROR "lib${lib}.so.0 and its lib${lib}.so link are not in ${libdir}")
  endif()
  step(soname ${READELF} -d ${libdir}/lib${lib}.so.0)
  expect("Library soname: [lib${lib}.so.0]")
endforeach()
set(pkglibdir ${libdir}/vuvaziv)
foreach(module libVuvaZIV.so libvzcli.so libvzmedia_ffmpeg.so libvzrecorder_ffmpeg.so libvzodr_http.so
               libvzaudio_sdl.so libvzgl_window.so libvzgl_text.so libvzcloud_url.so)
  if(NOT EXISTS ${pkglibdir}/${module} OR EXISTS ${libdir}/${module})
    message(FATAL_ERROR "${module} is not in ${pkglibdir} alone")
  endif()
endforeach()
foreach(file bin/vuvaziv bin/bink-encode share/doc/vuvaziv/LICENSE share/doc/vuvaziv/copyright
             share/man/man1/vuvaziv.1 share/man/man1/bink-encode.1)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
file(READ ${libdir}/pkgconfig/vuvaziv.pc pc)
if(pc MATCHES "rpath")
  message(FATAL_ERROR "vuvaziv.pc sets an rpath:\n${pc}")
endif()

# The extension's own functions that leave it are its entry points only.
find_program(NM nm REQUIRED)
set(extension ${pkglibdir}/libVuvaZIV.so)
step(symbols ${NM} -D --defined-only ${extension})
string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" functions "${step_output}")
list(TRANSFORM functions REPLACE "^[0-9a-f]+ T " "")
list(SORT functions)
set(entry_points VuvaZIVExtensionFinalizer VuvaZIVExtensionInitializer VuvaZIV_getVideoTimings VuvaZIV_resetVideoTimings)
if(NOT functions STREQUAL entry_points)
  message(FATAL_ERROR "libVuvaZIV.so exports ${functions}; expected ${entry_points}")
endif()

set(flags "")
if(VZ_SANITIZE)
  set(flags "-fsanitize=${VZ_SANITIZE}")
endif()
step(configure ${CMAKE_COMMAND} -S ${VZ_CONSUMER_DIR} -B ${work}/build -G ${VZ_GENERATOR}
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=${VZ_C_COMPILER} -DCMAKE_CXX_COMPILER=${VZ_CXX_COMPILER}
  -DCMAKE_CXX_FLAGS=${flags} -DCMAKE_EXE_LINKER_FLAGS=${flags}
  -DCMAKE_PREFIX_PATH=${prefix} -DVZ_PKG_CONFIG_PATH=${libdir}/pkgconfig)
step(build ${CMAKE_COMMAND} --build ${work}/build)

foreach(program host_cmake host_pkgconfig)
  step(${program} ${work}/build/${program} ${extension})
  expect("open of a missing file: null")
  expect("static isDemo: false")
endforeach()

# The installed command-line host loads the installed extension by default.
step(vuvaziv ${prefix}/bin/vuvaziv functions)
expect("object 0 icInitialise")
# It plays its demo scene, and its backend modules are installed beside the
# libraries and found there at their first use: `vuvaziv pack` checksums
# through the chapter module.
# (Leak checks off for the play: Mesa's driver keeps memory past eglTerminate, as for the gl tests.)
set(play_env "")
if(DEFINED ENV{ASAN_OPTIONS})
  string(REPLACE "detect_leaks=1" "detect_leaks=0" play_asan "$ENV{ASAN_OPTIONS}")
  set(play_env ${CMAKE_COMMAND} -E env "ASAN_OPTIONS=${play_asan}")
endif()
step(vuvaziv_play ${play_env} ${prefix}/bin/vuvaziv play --frames 1)
expect("shown 1 frames")
file(MAKE_DIRECTORY ${work}/chapter)
file(WRITE ${work}/chapter/scene1 "abc")
step(vuvaziv_pack ${prefix}/bin/vuvaziv pack ${work}/chapter --tag C1 --out ${work}/server)
file(READ ${work}/server/C1/manifest.plist manifest)
string(FIND "${manifest}" "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed pack's manifest has not the SHA-256 of its file:\n${manifest}")
endif()
# Without its module the command fails cleanly (a message and status 1, no crash).
file(REMOVE ${pkglibdir}/libvzodr_http.so)
execute_process(COMMAND ${prefix}/bin/vuvaziv pack ${work}/chapter --tag C2 --out ${work}/server
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "libvzodr_http.so cannot be loaded" at)
if(NOT status EQUAL 1 OR at EQUAL -1 OR EXISTS ${work}/server/C2)
  message(FATAL_ERROR "pack without libvzodr_http.so: status ${status}:\n${out}\n${err}")
endif()

file(REMOVE_RECURSE ${work})
