#include <gtest/gtest.h>

#include "common/log.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Tests read log records through log::Capture; keep the console quiet unless asked otherwise.
  vexo::common::log::configure("error");
  return RUN_ALL_TESTS();
}
