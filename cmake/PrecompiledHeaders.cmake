# A precompiled header for the test programs: each of their units would otherwise parse the system
# layer (NmWinAPI.h: windows.h, COM, Media Foundation) and GoogleTest anew, a third of a unit's
# compile. GCC reads a precompiled header only when it was made with the same options and with no
# definition the reading unit lacks, so it is made by a target of its own with the programs'
# options and nothing else. A header that GCC cannot use (-Winvalid-pch says so) is parsed as text
# instead: a mismatch costs time, not correctness. Units that include little of this (the support
# library's, the benchmark's) are faster without it: loading it costs about a second.
# NM_PRECOMPILED_HEADERS=OFF builds without it, which shows a missing include.
option(NM_PRECOMPILED_HEADERS "Precompile the system and GoogleTest headers of the test programs" ON)

# Only headers that change with the toolchain or with the system layer: an engine header here
# would rebuild every test on each edit of it.
set(NM_PRECOMPILED_HEADER_LIST
  ${CMAKE_SOURCE_DIR}/Source/Library/Main/Windows/NmWinAPI.h
  <gtest/gtest.h>
  <algorithm> <cmath> <cstdio> <cstdlib> <cstring> <functional> <map> <memory> <set> <string>
  <vector>)

# nm_add_precompiled_headers(NAME [OPTIONS option...] [LINK library...]): the target NAME makes the
# precompiled header with the build's flags, OPTIONS and the usage requirements of LINK.
function(nm_add_precompiled_headers name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "OPTIONS;LINK")
  if(NOT NM_PRECOMPILED_HEADERS)
    return()
  endif()
  # CMake makes the header for a target's units, so the target has one, empty.
  set(empty ${CMAKE_CURRENT_BINARY_DIR}/headers/${name}.cpp)
  file(CONFIGURE OUTPUT ${empty} CONTENT "// ${name} makes a precompiled header; this unit is empty.\n")
  add_library(${name} OBJECT ${empty})
  target_link_libraries(${name} PRIVATE ${arg_LINK})
  target_compile_options(${name} PRIVATE ${arg_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${NM_PRECOMPILED_HEADER_LIST})
endfunction()

# nm_reuse_precompiled_headers(TARGET FROM): TARGET, whose options are FROM's, reads FROM's header.
function(nm_reuse_precompiled_headers target from)
  if(NM_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
