// The waiting requests of agent runs that the UI socket answers.
#include "server/app_state.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vexo::server {
namespace {

TEST(PendingRequestsTest, AnswerReachesTheWaitingRunOnceAndRemovesTheEntry) {
  PendingRequests<std::string> questions;
  auto waiting = questions.open("q-1");
  EXPECT_EQ(questions.size(), 1u);

  std::jthread ui([&questions] { EXPECT_TRUE(questions.answer("q-1", "blue")); });
  auto answer = waiting.receive({}, std::chrono::seconds(10));
  ui.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "blue");
  EXPECT_EQ(questions.size(), 0u);
  EXPECT_FALSE(questions.answer("q-1", "again"));  // answered already
  EXPECT_FALSE(questions.answer("q-unknown", "x"));
}

TEST(PendingRequestsTest, ARunThatGaveUpDoesNotBlockTheAnswer) {
  PendingRequests<bool> approvals;
  { auto abandoned = approvals.open("a-1"); }
  EXPECT_TRUE(approvals.answer("a-1", true));
  EXPECT_EQ(approvals.size(), 0u);
}

}  // namespace
}  // namespace vexo::server
