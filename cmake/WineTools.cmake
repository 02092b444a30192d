# Running Windows programs of this build under the build tree's private Wine world.
set(NM_WINE_RUN ${CMAKE_SOURCE_DIR}/tools/wine/run.sh ${CMAKE_BINARY_DIR})
set(NM_WINE_SESSION ${CMAKE_SOURCE_DIR}/tools/wine/session.sh)

# nm_add_windows_tool(NAME SOURCES...): a build-time tool built by this toolchain, run under Wine.
function(nm_add_windows_tool name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endfunction()

# nm_run_windows_tool(TOOL tool OUTPUT out... DEPENDS in... ARGS args...):
# a custom command that runs a Windows build-time tool under Wine to make OUTPUT.
function(nm_run_windows_tool)
  cmake_parse_arguments(R "" "TOOL;COMMENT" "OUTPUT;DEPENDS;ARGS" ${ARGN})
  add_custom_command(OUTPUT ${R_OUTPUT}
    COMMAND ${NM_WINE_RUN} $<TARGET_FILE:${R_TOOL}> ${R_ARGS}
    DEPENDS ${R_TOOL} ${R_DEPENDS}
    COMMENT "${R_COMMENT}"
    VERBATIM)
endfunction()

# nm_add_host_tool(NAME SOURCES...): a Linux program the build runs, built by the host compiler
# in a separate project (the main project's compiler targets Windows).
function(nm_add_host_tool name srcdir)
  set(out ${NM_HOST_TOOLS_DIR}/${name})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${srcdir}/*)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -S ${srcdir} -B ${CMAKE_BINARY_DIR}/host-build/${name}
            -DCMAKE_BUILD_TYPE=Release -DNM_HOST_OUT=${NM_HOST_TOOLS_DIR}
            -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR}/host-build/${name}
    DEPENDS ${srcs}
    COMMENT "Host tool ${name}"
    VERBATIM)
  add_custom_target(${name}_host DEPENDS ${out})
endfunction()
