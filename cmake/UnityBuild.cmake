# nm_unity_sources(TARGET FILES_PER_UNIT SOURCES... HEADERS... INCLUDE_DIRS...): TARGET compiles its
# SOURCES about FILES_PER_UNIT to a unit rather than one by one. Most of an engine file's compile
# is the parse of the system and engine headers, paid once per unit this way. The units are
# written at build time by tools/UnityBuild/make_units.py, which keeps apart files that define the
# same file-local name, or one that a header (HEADERS, found along INCLUDE_DIRS) of the other
# declares, so that adding a source file stays a matter of adding the file. The SOURCES stay in
# the target as headers, for editors. Call it after the sources' own properties are set.
set(NM_UNITY_TOOL ${CMAKE_SOURCE_DIR}/tools/UnityBuild/make_units.py)
set(NM_UNITY_SPARE_UNITS 3 CACHE STRING "Units kept for files the unity build compiles alone")
function(nm_unity_sources)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;FILES_PER_UNIT" "SOURCES;HEADERS;INCLUDE_DIRS")
  # A file with settings of its own (options, definitions) keeps them by being compiled alone.
  set(sources "")
  foreach(src ${arg_SOURCES})
    set(own "")
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${src} ${property})
      if(value)
        set(own ${value})
      endif()
    endforeach()
    if(NOT own)
      list(APPEND sources ${src})
    endif()
  endforeach()
  list(SORT sources)
  list(LENGTH sources count)
  math(EXPR units "(${count} + ${arg_FILES_PER_UNIT} - 1) / ${arg_FILES_PER_UNIT}")
  # Spare units take a file that must be compiled alone or fits no other unit; unused, they are
  # empty and cost next to nothing.
  math(EXPR total "${units} + ${NM_UNITY_SPARE_UNITS}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity/${arg_TARGET})
  set(outputs "")
  math(EXPR last "${total} - 1")
  foreach(index RANGE ${last})
    list(APPEND outputs ${dir}/unit${index}.cpp)
  endforeach()
  # The arguments go through a response file: a command line of two hundred paths is long.
  set(listing "")
  foreach(folder ${arg_INCLUDE_DIRS})
    string(APPEND listing "--include-dir\n${folder}\n")
  endforeach()
  foreach(src ${sources})
    string(APPEND listing "${src}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/arguments.txt CONTENT "${listing}")
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${NM_PYTHON3} ${NM_UNITY_TOOL} --units ${units} --spare ${NM_UNITY_SPARE_UNITS} --out-dir ${dir} @${dir}/arguments.txt
    DEPENDS ${NM_UNITY_TOOL} ${dir}/arguments.txt ${sources} ${arg_HEADERS}
    COMMENT "Writing the ${units} units of ${arg_TARGET}")
  set_source_files_properties(${sources} TARGET_DIRECTORY ${arg_TARGET} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${arg_TARGET} PRIVATE ${outputs})
endfunction()
