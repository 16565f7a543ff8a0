# Helpers that give every Vexo target the same flags.

set(VEXO_WARNINGS -Wall -Wextra)
if(VEXO_WERROR)
  list(APPEND VEXO_WARNINGS -Werror)
endif()

if(VEXO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The tests' own code (the test programs, their helpers and precompiled header) has AddressSanitizer only: the
  # undefined-behaviour checks double the compile time of a test file, and the code under test keeps them.
  set(VEXO_TEST_CODE_OPTIONS -fno-sanitize=undefined)
endif()

# The fuzz build instruments every library for libFuzzer's coverage feedback; the targets link its driver.
if(VEXO_FUZZ)
  add_compile_options(-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Test programs are large (sanitizers, debug info) and each one is linked on every change of its folder;
# lld links them faster than gold, which takes about half the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" VEXO_HAVE_LLD)
check_linker_flag(CXX "-fuse-ld=gold" VEXO_HAVE_GOLD)
if(VEXO_HAVE_LLD)
  set(VEXO_FAST_LINKER -fuse-ld=lld)
elseif(VEXO_HAVE_GOLD)
  set(VEXO_FAST_LINKER -fuse-ld=gold)
endif()

# vexo_library(NAME <folder target> SOURCES ... DEPS ... [NO_UNITY] [NO_PCH])
# One static library per subsystem folder. Unity batches cut compile time; a folder whose translation
# units are heavy on their own (src/net) opts out with NO_UNITY. NO_PCH: a folder compiled with flags the
# shared precompiled header was not built with (cmake/VexoPrecompiled.cmake).
function(vexo_library)
  cmake_parse_arguments(ARG "NO_UNITY;NO_PCH" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${ARG_NAME} PRIVATE ${VEXO_WARNINGS})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(NOT ARG_NO_UNITY)
    set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
  endif()
  if(NOT ARG_NO_PCH)
    vexo_use_precompiled(${ARG_NAME})
  endif()
endfunction()

# vexo_test(NAME <executable> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT <s>] [ISOLATED])
# One test executable per subsystem folder. Its unit tests run in one process, one ctest entry per program: a
# sanitized program costs 0.2-1 s to start and to check for leaks at exit, more than most of its tests, and
# the longest program runs about a minute. Tests therefore restore whatever process state they change (EnvGuard
# for environment variables; support/fresh_process.hpp for state a process sets up once). ISOLATED programs
# (whole runs of the built executable, the desktop, the updater) keep one process and ctest entry per test
# case; labelled programs are ISOLATED. TIMEOUT is per entry. gtest's own output, which
# `ctest --output-on-failure` shows, names a failed test; the last "[ RUN ]" line names one that crashed or hung.
function(vexo_test)
  cmake_parse_arguments(ARG "ISOLATED" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(ARG_LABELS)
    set(ARG_ISOLATED ON)
  endif()
  if(NOT ARG_TIMEOUT)
    if(ARG_ISOLATED)
      set(ARG_TIMEOUT 120)
    else()
      set(ARG_TIMEOUT 600)
    endif()
  endif()
  set(extra_properties "")
  if(ARG_LABELS)
    set(extra_properties LABELS "${ARG_LABELS}")
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${VEXO_WARNINGS} ${VEXO_TEST_CODE_OPTIONS})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} vexo_test_support GTest::gtest GTest::gmock)
  set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  vexo_use_precompiled(${ARG_NAME} TESTS)
  # Linked position-dependent, a sanitized test program starts without the millions of relocations (one per
  # sanitizer check record) that would otherwise be applied, and its pages copied, at each start: about half
  # the start-up time of the largest ones.
  target_link_options(${ARG_NAME} PRIVATE -no-pie)
  target_link_options(${ARG_NAME} PRIVATE ${VEXO_FAST_LINKER})
  if(ARG_ISOLATED)
    gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${extra_properties})
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# vexo_bench(NAME <executable> SOURCES ... DEPS ...): Google Benchmark programs, built but not run by ctest.
function(vexo_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${VEXO_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
