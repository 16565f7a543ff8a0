# Links empty_program.c against exactly the shared libraries the executable needs (its DT_NEEDED entries), so the
# benchmarks compare vexo with a program that pays the same dynamic loading and nothing else.
# cmake -DEXECUTABLE=<vexo> -DCOMPILER=<cc> -DSOURCE=<empty_program.c> -DOUTPUT=<program> -P empty_program.cmake
execute_process(COMMAND readelf --dynamic --wide "${EXECUTABLE}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${EXECUTABLE}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
set(libraries "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[([^]\n]+)\\]$" "\\1" name "${entry}")
  list(APPEND libraries "-l:${name}")
endforeach()
execute_process(COMMAND "${COMPILER}" -O2 -o "${OUTPUT}" "${SOURCE}" -Wl,--no-as-needed ${libraries}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "linking the empty program failed")
endif()
