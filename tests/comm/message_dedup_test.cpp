/*
 * Checks how MessageDedup remembers message ids. A manual clock moves time by exact steps, so the
 * 300-second window and the capacity limit can be tested apart. Asking about an unknown id also
 * records it, so the order of the calls matters.
 */
#include "comm/message_dedup.hpp"

#include <gtest/gtest.h>

namespace vexo::comm {
namespace {

std::array<std::uint8_t, 16> id(std::uint32_t n) {
  std::array<std::uint8_t, 16> out{};
  // Spreads the number over the first four bytes, lowest first, so different numbers give
  // different ids.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  return out;
}

TEST(MessageDedupTest, ARepeatWithinTheWindowIsDroppedAndDoesNotExtendIt) {
  common::ManualClock clock;
  MessageDedup dedup(clock);
  EXPECT_FALSE(dedup.is_duplicate(id(1)));
  clock.advance(std::chrono::seconds(200));
  EXPECT_TRUE(dedup.is_duplicate(id(1)));
  clock.advance(std::chrono::seconds(100));
  EXPECT_TRUE(dedup.is_duplicate(id(1)));  // exactly 300 s: still within
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(dedup.is_duplicate(id(1)));  // past 300 s from the first sighting, though repeated in between
  EXPECT_TRUE(dedup.is_duplicate(id(1)));
}

TEST(MessageDedupTest, TheOldestIdIsForgottenBeyondTheCapacity) {
  common::ManualClock clock;
  MessageDedup dedup(clock);
  // The loop includes kCapacity itself and so records one id too many, which pushes out id 0. The
  // clock stands still, so age plays no part.
  for (std::uint32_t n = 0; n <= MessageDedup::kCapacity; ++n) ASSERT_FALSE(dedup.is_duplicate(id(n)));
  EXPECT_FALSE(dedup.is_duplicate(id(0)));  // forgotten, recorded anew (which drops id 1)
  // Must come before the question about id 1, because recording id 1 again pushes out id 2.
  EXPECT_TRUE(dedup.is_duplicate(id(2)));
  EXPECT_FALSE(dedup.is_duplicate(id(1)));
}

}  // namespace
}  // namespace vexo::comm
