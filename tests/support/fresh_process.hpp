#pragma once
// For the few tests of state a process sets up once (a std::call_once, a function-local static): the test
// program runs every test in one process, so the first of them would consume that state for the rest.
// expect_in_fresh_process runs the body in a process of its own (gtest re-executes this program for the
// calling test alone) and fails the test when the body's checks fail there; their messages are printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vexo::test {

template <class Body>
void expect_in_fresh_process(Body body) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // "threadsafe" starts the program afresh instead of forking this process with its state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "")
      << "the checks above failed in a fresh process";
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace vexo::test
