/*
 * Checks that the process-wide encryptor key can be set once, and that later attempts leave it
 * alone and log a message.
 */
#include "auth/credential.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/log.hpp"

namespace vexo::auth::credential {
namespace {

TEST(CredentialCellTest, FirstKeyWinsEvenUnderRace) {
  common::log::Capture capture;
  // Needs a process in which no key has been set yet.
  EXPECT_FALSE(encryptor_key());
  std::vector<std::jthread> threads;
  for (std::uint8_t i = 1; i <= 8; ++i) {
    threads.emplace_back([i] {
      Key key{};
      // Eight callers each use one repeated byte, 1 to 8, so a torn write would show up as
      // differing bytes.
      key.fill(i);
      init_encryptor(key);
    });
  }
  // Destroying the jthreads joins them, so all eight attempts are over before the key is read.
  threads.clear();
  const auto held = encryptor_key();
  ASSERT_TRUE(held);
  // All 32 bytes come from one caller: never a mix of two keys.
  for (const auto byte : *held) EXPECT_EQ(byte, (*held)[0]);
  const auto records = capture.records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& r) { return r.message == "credential encryptor already initialized"; }),
            7);
}

}  // namespace
}  // namespace vexo::auth::credential
