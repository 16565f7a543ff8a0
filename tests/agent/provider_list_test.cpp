#include "agent/provider_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>


namespace vexo::agent {
namespace {

// A list that start-up fills later holds every reader until it is filled, and then gives the filled list; the
// non-blocking size says nothing meanwhile.
TEST(ProviderListTest, AListFilledLaterHoldsItsReadersUntilTheFirstReplace) {
  ProviderList list(ProviderList::FilledLater{});
  EXPECT_EQ(list.try_size(), std::nullopt);
  std::atomic<bool> replaced{false};
  std::atomic<bool> read_before_replace{false};
  std::size_t seen = 99;
  std::jthread reader([&] {
    seen = list.snapshot().size();
    read_before_replace = !replaced.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  replaced = true;
  list.replace({});
  reader.join();
  EXPECT_FALSE(read_before_replace.load());
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(list.try_size(), 0u);
}

TEST(ProviderListTest, AnOrdinaryListIsReadableAtOnce) {
  const ProviderList list;
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.try_size(), 0u);
  list.wait_filled();
}

}  // namespace
}  // namespace vexo::agent
