# Resource archives made at build time by the packing tool (tools/ArchivePack), run under Wine.

# nm_pack_archive(OUTPUT archive SOURCE_DIR dir [KEY key | NO_KEY] [HUFFMAN] [NO_LZ] [DEPENDS files...]):
# packs a folder into a resource archive. Without KEY or NO_KEY the engine's default key is used.
# NO_LZ stores the members without LZ coding, which only costs time on files that are compressed
# already (PNG, MP3).
# The folder's files are found by a configure-time glob, which cannot see files that the build
# itself makes: for a folder of generated files, name them (the outputs of the commands that
# make them) with DEPENDS, and the archive is packed again whenever one of them changes.
# File times are left out, so the same files always give the same archive.
function(nm_pack_archive)
  cmake_parse_arguments(P "NO_KEY;HUFFMAN;NO_LZ" "OUTPUT;SOURCE_DIR;KEY" "DEPENDS" ${ARGN})
  get_filename_component(out ${P_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(dir ${P_SOURCE_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(DEFINED P_DEPENDS)
    set(inputs ${P_DEPENDS})
  else()
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${dir}/*)
  endif()
  set(args pack ${out} ${dir} --reproducible)
  if(P_NO_KEY)
    list(APPEND args --no-key)
  elseif(DEFINED P_KEY)
    list(APPEND args --key ${P_KEY})
  endif()
  if(P_HUFFMAN)
    list(APPEND args --huffman)
  endif()
  if(P_NO_LZ)
    list(APPEND args --no-lz)
  endif()
  get_filename_component(outdir ${out} DIRECTORY)
  file(MAKE_DIRECTORY ${outdir})
  nm_run_windows_tool(TOOL NmArchivePack OUTPUT ${out} DEPENDS ${inputs} ARGS ${args}
    COMMENT "Packing ${dir} into ${out}")
endfunction()

# nm_embed_lz_base64(OUTPUT generated.cpp INPUT file SYMBOL name): a .cpp that defines
# `char name[]` in namespace Nimbal, the base64 text of the LZ coding of the file, for
# Archive_DecodeBase64 then Archive_DecodeLZ.
function(nm_embed_lz_base64)
  cmake_parse_arguments(E "" "OUTPUT;INPUT;SYMBOL" "" ${ARGN})
  get_filename_component(out ${E_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(in ${E_INPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(outdir ${out} DIRECTORY)
  file(MAKE_DIRECTORY ${outdir})
  nm_run_windows_tool(TOOL NmArchivePack OUTPUT ${out} DEPENDS ${in} ARGS embed ${out} ${in} ${E_SYMBOL}
    COMMENT "Embedding ${in} as ${E_SYMBOL}")
  set_property(GLOBAL APPEND PROPERTY NM_EMBEDDED_TEXT_SYMBOLS ${E_SYMBOL})
endfunction()

# nm_empty_embedded_texts(): the programs that make the embedded texts (the packing tool, the
# shader check; NM_WITHOUT_EMBEDDED_TEXT) cannot link them, yet an engine unit they take for one
# function may name a text through another file of the unit: they get every text empty, the
# engine's answer for a text it was built without. Called once every text is declared.
function(nm_empty_embedded_texts)
  get_property(symbols GLOBAL PROPERTY NM_EMBEDDED_TEXT_SYMBOLS)
  set(text "namespace Nimbal {\n")
  foreach(symbol ${symbols})
    string(APPEND text "char ${symbol}[] = \"\";\n")
  endforeach()
  string(APPEND text "}\n")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/NmEmptyEmbeddedTexts.cpp CONTENT "${text}")
  add_library(NimbalEmptyEmbeddedTexts STATIC ${CMAKE_BINARY_DIR}/generated/NmEmptyEmbeddedTexts.cpp)
  target_link_libraries(Nimbal INTERFACE
    $<$<BOOL:$<TARGET_PROPERTY:NM_WITHOUT_EMBEDDED_TEXT>>:NimbalEmptyEmbeddedTexts>)
endfunction()
