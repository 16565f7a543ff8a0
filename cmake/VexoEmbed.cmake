# vexo_embed_files(TARGET <library> FUNCTION <ns::function> FILES <name>=<path> ...)
# Compresses the files into a generated source compiled into TARGET; the function returns their table
# (see src/common/embedded.hpp). Paths are relative to the calling CMakeLists.txt.
function(vexo_embed_files)
  cmake_parse_arguments(ARG "" "TARGET;FUNCTION" "FILES" ${ARGN})
  string(REPLACE "::" "_" stem "${ARG_FUNCTION}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp")
  set(args)
  set(deps)
  foreach(entry IN LISTS ARG_FILES)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} name)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${entry}" ${start} -1 path)
    get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND args "${name}=${path}")
    list(APPEND deps "${path}")
  endforeach()
  add_custom_command(OUTPUT "${output}"
                     COMMAND vexo_embed "${output}" "${ARG_FUNCTION}" ${args}
                     DEPENDS vexo_embed ${deps}
                     COMMENT "Embedding files for ${ARG_FUNCTION}" VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE "${output}")
  set_source_files_properties("${output}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# vexo_embed_glob(TARGET <library> FUNCTION <ns::function> PATTERN <glob> [RECURSE] [RELATIVE <folder>])
# Embeds every matching file under its file name, in ascending path order. PATTERN and RELATIVE are taken
# relative to this folder unless absolute. RECURSE also matches files in subfolders; RELATIVE names each
# file by its path below that folder ("/" separators, no leading "/") instead of its file name, so files
# in different subfolders keep distinct names. A pattern that matches nothing gives an empty table.
function(vexo_embed_glob)
  cmake_parse_arguments(ARG "RECURSE" "TARGET;FUNCTION;PATTERN;RELATIVE" "" ${ARGN})
  get_filename_component(pattern "${ARG_PATTERN}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_RECURSE)
    file(GLOB_RECURSE paths CONFIGURE_DEPENDS "${pattern}")
  else()
    file(GLOB paths CONFIGURE_DEPENDS "${pattern}")
  endif()
  if(DEFINED ARG_RELATIVE)
    get_filename_component(base "${ARG_RELATIVE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  # Sorting the full paths orders the names too: they share the folder prefix.
  list(SORT paths)
  set(entries)
  foreach(path IN LISTS paths)
    if(DEFINED ARG_RELATIVE)
      file(RELATIVE_PATH name "${base}" "${path}")
    else()
      get_filename_component(name "${path}" NAME)
    endif()
    if(name MATCHES "=")
      message(FATAL_ERROR "vexo_embed_glob: cannot embed ${path}: its name contains '='")
    endif()
    list(APPEND entries "${name}=${path}")
  endforeach()
  vexo_embed_files(TARGET ${ARG_TARGET} FUNCTION ${ARG_FUNCTION} FILES ${entries})
endfunction()
