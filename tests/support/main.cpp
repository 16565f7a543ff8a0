#include <gtest/gtest.h>

#include "common/log.hpp"
#include "platform/env.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Tests read log records through log::Capture; keep the console quiet unless asked otherwise.
  vexo::common::log::configure("error");
  // No test reaches the real release server: the update checker of every server a test starts, in this
  // process or in a child, asks a closed loopback port instead (a test that needs releases sets its own).
  if (!vexo::platform::env::var("VEXO_RELEASE_URL"))
    vexo::platform::env::set("VEXO_RELEASE_URL", "http://127.0.0.1:9/releases");
  return RUN_ALL_TESTS();
}

// OpenSSL keeps process-wide state (loaded providers, names, per-thread caches) that it frees only at its own exit
// handler; a test process that ends while a worker thread still holds some of it is reported as leaking inside
// libcrypto. Those reports say nothing about this code.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
