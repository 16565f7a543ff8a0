/*
 * Checks work that a StartGate holds back until something opens the gate: a direct call, a get()
 * on a result that waits on it, or the end of an OpenOnExit guard. Each test shares one gate
 * through a shared_ptr and reads the outcome from the returned value or from an atomic flag that
 * the work sets.
 */
#include "common/background_result.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace vexo::common {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundResultTest, GatedWorkBeginsOnlyOnceTheGateOpens) {
  const auto gate = std::make_shared<StartGate>();
  std::atomic<bool> began = false;
  const auto result = BackgroundResult<int>::after(gate, [&began] {
    began = true;
    return 7;
  });
  // Gives work that ignored the gate time to set the flag.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(began);
  gate->open();
  EXPECT_EQ(result.get(), 7);
  EXPECT_TRUE(began);
}

TEST(BackgroundResultTest, AskingForAGatedValueOpensTheGate) {
  const auto gate = std::make_shared<StartGate>();
  const auto first = BackgroundResult<int>::after(gate, [] { return 1; });
  std::atomic<bool> second_began = false;
  const auto second = BackgroundResult<int>::after(gate, [&second_began] {
    second_began = true;
    return 2;
  });
  EXPECT_EQ(first.get(), 1);  // would wait forever if asking did not open the gate
  EXPECT_EQ(second.get(), 2);
  EXPECT_TRUE(second_began);
}

TEST(BackgroundResultTest, OpenOnExitLetsWorkStillWaitingEndWithItsOwner) {
  std::atomic<bool> ran = false;
  {
    const auto gate = std::make_shared<StartGate>();
    const auto result = BackgroundResult<int>::after(gate, [&ran] {
      ran = true;
      return 3;
    });
    // Declared last so that it is destroyed first: the gate opens before the result's destructor
    // waits. Declared above the result, it would open too late.
    const StartGate::OpenOnExit release(gate);
  }  // the result's end waits for its work, which only the guard lets begin
  EXPECT_TRUE(ran);
}

TEST(BackgroundResultTest, AMovedGuardLeavesTheGateToItsNewOwner) {
  const auto gate = std::make_shared<StartGate>();
  std::atomic<bool> began = false;
  const auto result = BackgroundResult<int>::after(gate, [&began] {
    began = true;
    return 4;
  });
  auto first = std::make_optional<StartGate::OpenOnExit>(gate);
  std::optional<StartGate::OpenOnExit> second(std::move(*first));
  // Destroys the moved-from guard, which must leave the gate shut.
  first.reset();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(began);
  second.reset();
  EXPECT_EQ(result.get(), 4);
}

}  // namespace
}  // namespace vexo::common
