# Helpers that give every Vexo target the same flags.

set(VEXO_WARNINGS -Wall -Wextra)
if(VEXO_WERROR)
  list(APPEND VEXO_WARNINGS -Werror)
endif()

if(VEXO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build instruments every library for libFuzzer's coverage feedback; the targets link its driver.
if(VEXO_FUZZ)
  add_compile_options(-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Test programs are large (sanitizers, debug info) and each one is linked on every change of its folder;
# gold links them in about half the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=gold" VEXO_HAVE_GOLD)

# vexo_library(NAME <folder target> SOURCES ... DEPS ... [NO_UNITY])
# One static library per subsystem folder. Unity batches cut compile time; a folder whose translation
# units are heavy on their own (src/net) opts out with NO_UNITY.
function(vexo_library)
  cmake_parse_arguments(ARG "NO_UNITY" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${ARG_NAME} PRIVATE ${VEXO_WARNINGS})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(NOT ARG_NO_UNITY)
    set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
  endif()
endfunction()

# vexo_test(NAME <executable> SOURCES ... DEPS ...)
# One test executable per subsystem folder; every test case becomes its own ctest entry (own process, so
# tests may set environment variables freely).
function(vexo_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(extra_properties "")
  if(ARG_LABELS)
    set(extra_properties LABELS "${ARG_LABELS}")
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${VEXO_WARNINGS})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} vexo_test_support GTest::gtest GTest::gmock)
  set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Every test case starts its program afresh. Linked position-dependent, a sanitized test program starts
  # without the millions of relocations (one per sanitizer check record) that would otherwise be applied,
  # and its pages copied, at each start: about half the start-up time of the largest ones.
  target_link_options(${ARG_NAME} PRIVATE -no-pie)
  if(VEXO_HAVE_GOLD)
    target_link_options(${ARG_NAME} PRIVATE -fuse-ld=gold)
  endif()
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${extra_properties})
endfunction()

# vexo_bench(NAME <executable> SOURCES ... DEPS ...): Google Benchmark programs, built but not run by ctest.
function(vexo_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${VEXO_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
