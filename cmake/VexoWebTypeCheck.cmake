# Type-checks the web UI's sources (TypeScript and the Svelte templates) with svelte-check; run by ctest.
# usage: cmake -DNODE=<node> -DWEB_DIR=<web> -P VexoWebTypeCheck.cmake
# The types of the framework's modules ($app/*, $lib) come from `svelte-kit sync`, into the folder that
# web/tsconfig.check.json extends (the one of a build without VEXO_WEB_OUT). The build's own tsconfig.json
# extends nothing, so a fresh clone builds before any check has run.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=VEXO_WEB_OUT "${NODE}" node_modules/@sveltejs/kit/svelte-kit.js sync
                WORKING_DIRECTORY "${WEB_DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${NODE}" node_modules/svelte-check/bin/svelte-check --tsconfig ./tsconfig.check.json
                        --fail-on-warnings --output human
                WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "svelte-check found errors or warnings in web/")
endif()
