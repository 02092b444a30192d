# Third-party libraries, cross-built by tools/deps/build-deps.sh into a prefix cached outside
# the tree. Each becomes an imported static target Nm::<name>; NimbalDeps links them all.
set(NM_DEPS_PREFIX "" CACHE PATH "Prefix of the cross-built third-party libraries")

# build.sh passes the prefix; a plain cmake run, or one whose cached prefix was removed,
# asks the script for it (a complete cached prefix comes back at once).
if(NOT EXISTS "${NM_DEPS_PREFIX}/versions.txt")
  message(STATUS "Third-party libraries: running tools/deps/build-deps.sh")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/deps/build-deps.sh
    OUTPUT_VARIABLE nm_deps_out RESULT_VARIABLE nm_deps_rc)
  string(STRIP "${nm_deps_out}" nm_deps_out)
  string(REGEX REPLACE "^.*\n" "" nm_deps_out "${nm_deps_out}")
  if(NOT nm_deps_rc EQUAL 0 OR NOT EXISTS "${nm_deps_out}/versions.txt")
    message(FATAL_ERROR "tools/deps/build-deps.sh failed (${nm_deps_rc}); see its log above")
  endif()
  set(NM_DEPS_PREFIX "${nm_deps_out}" CACHE PATH "Prefix of the cross-built third-party libraries" FORCE)
endif()
file(STRINGS "${NM_DEPS_PREFIX}/versions.txt" nm_deps_versions)
list(JOIN nm_deps_versions ", " nm_deps_versions)
message(STATUS "Third-party libraries in ${NM_DEPS_PREFIX}: ${nm_deps_versions}")

# nm_import_dep(<name> <library file> [DEPS targets...] [INCLUDES subdirs...] [SYSLIBS libs...])
function(nm_import_dep name file)
  cmake_parse_arguments(arg "" "" "DEPS;INCLUDES;SYSLIBS" ${ARGN})
  set(location "${file}")
  if(NOT IS_ABSOLUTE "${location}")
    set(location "${NM_DEPS_PREFIX}/lib/${file}")
  endif()
  if(NOT EXISTS "${location}")
    message(FATAL_ERROR "Third-party library missing: ${location}")
  endif()
  set(includes "")
  if(NOT IS_ABSOLUTE "${file}")
    set(includes "${NM_DEPS_PREFIX}/include")
  endif()
  foreach(sub ${arg_INCLUDES})
    list(APPEND includes "${NM_DEPS_PREFIX}/include/${sub}")
  endforeach()
  add_library(Nm::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(Nm::${name} PROPERTIES
    IMPORTED_LOCATION "${location}"
    INTERFACE_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_LINK_LIBRARIES "${arg_DEPS};${arg_SYSLIBS}")
endfunction()

# zlib's headers sit in the compiler's own sysroot, so it needs no include directory.
nm_import_dep(zlib /usr/x86_64-w64-mingw32/lib/libz.a)
nm_import_dep(png libpng16.a DEPS Nm::zlib)
nm_import_dep(jpeg libjpeg.a)
nm_import_dep(tiff libtiff.a DEPS Nm::jpeg Nm::zlib)
nm_import_dep(ogg libogg.a)
nm_import_dep(vorbis libvorbis.a DEPS Nm::ogg)
nm_import_dep(vorbisfile libvorbisfile.a DEPS Nm::vorbis)
# The encoder makes the tests' and the benchmark's Ogg Vorbis files; the engine never links it.
nm_import_dep(vorbisenc libvorbisenc.a DEPS Nm::vorbis)
# opus keeps its fortified string calls, whose checkers live in the compiler's libssp.
nm_import_dep(opus libopus.a INCLUDES opus SYSLIBS ssp)
nm_import_dep(opusfile libopusfile.a DEPS Nm::opus Nm::ogg INCLUDES opus)
nm_import_dep(theora libtheora.a DEPS Nm::ogg)
nm_import_dep(BulletLinearMath libLinearMath.a INCLUDES bullet)
nm_import_dep(BulletCollision libBulletCollision.a DEPS Nm::BulletLinearMath INCLUDES bullet)
nm_import_dep(BulletDynamics libBulletDynamics.a DEPS Nm::BulletCollision INCLUDES bullet)
add_library(Nm::bullet INTERFACE IMPORTED GLOBAL)
set_target_properties(Nm::bullet PROPERTIES INTERFACE_LINK_LIBRARIES Nm::BulletDynamics)

add_library(NimbalDeps INTERFACE)
target_link_libraries(NimbalDeps INTERFACE
  Nm::png Nm::jpeg Nm::tiff Nm::vorbisfile Nm::opusfile Nm::theora Nm::bullet Nm::zlib)
