# One precompiled header for every library, program and test (cmake/precompiled.hpp: the standard headers and
# nlohmann/json), built once and reused: parsing them was a third of a typical file's compile time. It also
# declares the JSON types' members as compiled once, in vexo_precompiled, which vexo_common links for everyone.
# All targets of a configuration share the compile flags the header is built with; a mismatch would show as an
# invalid-PCH warning, an error under VEXO_WERROR.
option(VEXO_PCH "Use the shared precompiled header" ON)

# vexo_use_precompiled(<target> [TESTS]): compile <target> with the shared precompiled header (TESTS: the test
# programs' one, which adds GoogleTest).
function(vexo_use_precompiled target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(NOT VEXO_PCH)
    return()
  endif()
  if(ARG_TESTS)
    target_precompile_headers(${target} REUSE_FROM vexo_precompiled_tests)
  else()
    target_precompile_headers(${target} REUSE_FROM vexo_precompiled)
  endif()
endfunction()

if(VEXO_PCH)
  add_library(vexo_precompiled STATIC ${PROJECT_SOURCE_DIR}/cmake/json_instances.cpp
                                      ${PROJECT_SOURCE_DIR}/cmake/ordered_json_instances.cpp)
  target_link_libraries(vexo_precompiled PUBLIC nlohmann_json::nlohmann_json)
  target_compile_options(vexo_precompiled PRIVATE ${VEXO_WARNINGS})
  target_precompile_headers(vexo_precompiled PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled.hpp)
endif()

# The test programs' header is built by a target of its own: GCC rejects a precompiled header built with a
# definition that the file using it lacks, so its owner has only the definitions every test program has.
if(VEXO_PCH AND VEXO_BUILD_TESTS)
  add_library(vexo_precompiled_tests OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled_tests.cpp)
  target_link_libraries(vexo_precompiled_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest)
  target_compile_options(vexo_precompiled_tests PRIVATE ${VEXO_WARNINGS} ${VEXO_TEST_CODE_OPTIONS})
  target_precompile_headers(vexo_precompiled_tests PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled_tests.hpp)
endif()
