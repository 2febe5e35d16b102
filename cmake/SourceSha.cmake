# sornel_source_sha(<target-var-name> OUTPUT <header> NAME <macro> FILES <files...>)
# Generates a header defining NAME as the SHA-256 of the given source files. The digest covers each
# file's path relative to the source root and its content, in sorted path order, and is recomputed
# whenever one of the files changes.
set(SORNEL_SHA_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/source_sha_script.cmake)
function(sornel_source_sha)
  cmake_parse_arguments(S "" "OUTPUT;NAME" "FILES" ${ARGN})
  set(abs_files)
  foreach(f IN LISTS S_FILES)
    get_filename_component(a ${f} ABSOLUTE)
    list(APPEND abs_files ${a})
  endforeach()
  list(SORT abs_files)
  string(REPLACE ";" "|" joined "${abs_files}")
  add_custom_command(
    OUTPUT ${S_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUT=${S_OUTPUT} -DNAME=${S_NAME} -DROOT=${PROJECT_SOURCE_DIR}
            "-DFILES=${joined}" -P ${SORNEL_SHA_SCRIPT}
    DEPENDS ${abs_files} ${SORNEL_SHA_SCRIPT}
    COMMENT "Source digest ${S_NAME}"
    VERBATIM)
endfunction()
