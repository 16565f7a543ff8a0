# The single-page web UI of web/: built with node into the build tree, then compiled into a library.
# VEXO_WEB_UI defaults to ON when node 18 or newer is found; OFF leaves the table empty, and the server then
# answers "frontend not built".
set(VEXO_WEB_SOURCE_DIR "${PROJECT_SOURCE_DIR}/web")
find_program(VEXO_NODE node)
set(vexo_web_ui_default OFF)
if(VEXO_NODE)
  execute_process(COMMAND "${VEXO_NODE}" -p "process.versions.node.split('.')[0]"
                  OUTPUT_VARIABLE vexo_node_major OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE vexo_node_result)
  if(vexo_node_result EQUAL 0 AND vexo_node_major GREATER_EQUAL 18)
    set(vexo_web_ui_default ON)
  endif()
endif()
option(VEXO_WEB_UI "Build the web UI and compile it into the executable (needs node 18 or newer)"
       ${vexo_web_ui_default})
if(NOT VEXO_WEB_UI)
  message(STATUS "Web UI: not built (node 18 or newer not found, or VEXO_WEB_UI=OFF); the server will answer "
                 "\"frontend not built\"")
elseif(NOT EXISTS "${VEXO_WEB_SOURCE_DIR}/node_modules/.installed-lock.json")
  message(FATAL_ERROR "Web UI: the node packages of web/ are not installed: run scripts/deps.sh "
                      "(or configure with -DVEXO_WEB_UI=OFF)")
endif()

# vexo_web_ui(TARGET <library> FUNCTION <ns::function>)
# Builds web/ into <build>/web-ui and embeds every file there under its path below that folder.
function(vexo_web_ui)
  cmake_parse_arguments(ARG "" "TARGET;FUNCTION" "" ${ARGN})
  if(NOT VEXO_WEB_UI)
    vexo_embed_files(TARGET ${ARG_TARGET} FUNCTION ${ARG_FUNCTION})
    return()
  endif()
  set(out "${CMAKE_BINARY_DIR}/web-ui")
  set(stamp "${CMAKE_BINARY_DIR}/web-ui.stamp")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${VEXO_WEB_SOURCE_DIR}/src/*" "${VEXO_WEB_SOURCE_DIR}/static/*")
  set(config_files package.json package-lock.json svelte.config.js vite.config.ts tsconfig.json
                   node_modules/.installed-lock.json)
  list(TRANSFORM config_files PREPEND "${VEXO_WEB_SOURCE_DIR}/")
  add_custom_command(OUTPUT "${stamp}"
                     COMMAND "${CMAKE_COMMAND}" -E env "VEXO_WEB_OUT=${out}" "VEXO_WEB_VERSION=${PROJECT_VERSION}"
                             "${VEXO_NODE}" node_modules/vite/bin/vite.js build --logLevel warn
                     COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
                     WORKING_DIRECTORY "${VEXO_WEB_SOURCE_DIR}"
                     DEPENDS ${sources} ${config_files}
                     COMMENT "Building the web UI" VERBATIM)
  string(REPLACE "::" "_" stem "${ARG_FUNCTION}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp")
  add_custom_command(OUTPUT "${output}"
                     COMMAND vexo_embed "${output}" "${ARG_FUNCTION}" --dir "${out}"
                     DEPENDS vexo_embed "${stamp}"
                     COMMENT "Embedding the web UI" VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE "${output}")
  set_source_files_properties("${output}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
