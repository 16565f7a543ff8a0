/*
 * Checks how AdvisorRunner asks the enabled advisors through a model provider and joins their
 * answers into one prompt block. Each advisor is a database row whose persona selects what the
 * fake provider does: answer, fail, stay silent or hang. The loader reads rows when it is built or
 * reloaded, so rows have to be inserted before one of those. The tests then compare the block, the
 * personas that were asked and the logged warnings.
 */
#include "agent/orchestration/advisors/runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/log.hpp"
#include "support/migrated_db.hpp"
#include "support/temp_dir.hpp"

namespace vexo::agent::orchestration::advisors {
namespace {

using namespace std::chrono_literals;

// Answers each advisor by its persona (the first line of the system prompt); "hang" never answers until
// it is stopped.
class PersonaProvider final : public ai::Provider {
 public:
  std::string_view id() const override { return "persona"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return false; }
  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest& request,
                                                              std::stop_token stop) override {
    // Without a newline find() gives npos, and substr then takes the whole prompt.
    const std::string persona = request.system.substr(0, request.system.find('\n'));
    {
      // Advisors may be consulted from several threads at once, so the list is guarded.
      std::lock_guard lock(mutex_);
      asked_.push_back(persona);
    }
    auto [sender, receiver] = ai::stream_channel();
    if (persona == "fail") return std::unexpected(ai::ProviderError::auth("bad key"));
    if (persona == "hang") {
      // The thread keeps the sender, so the receiver returned below belongs to a stream that stays
      // open and delivers nothing.
      std::thread([stopped = stopped_, sender = std::move(sender), stop]() mutable {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate is constantly false, so only the stop token can end this wait.
        cv.wait(lock, stop, [] { return false; });
        *stopped = true;
      }).detach();
      return std::move(receiver);
    }
    // "silent" gets nothing but the done event. For the rest at() throws on an unknown persona, so
    // a new one needs an entry in answers_.
    if (persona != "silent") sender.send(ai::StreamEvent::text_delta(answers_.at(persona)));
    sender.send(ai::StreamEvent::done());
    return std::move(receiver);
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Shared with the detached thread, which may still set it after the provider is gone.
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);

 private:
  // "plain" carries no labels: the expected block shows its whole text as the assessment, with a
  // confidence of 5.
  const std::map<std::string, std::string> answers_ = {
      {"calm", "**Assessment**: Fine.\n**Confidence**: 8"},
      {"bold", "**Assessment**: Go.\n**Risks**: Cost.\n**Suggestion**: Ship it.\n**Confidence**: 9"},
      {"plain", "Looks good to me."},
  };
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
};

class DeliberationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    db_.exec("DELETE FROM advisors");
  }
  void add(const std::string& name, const std::string& persona, int priority, int timeout = 30, int enabled = 1) {
    db_.exec(
        "INSERT INTO advisors (name, role, priority, enabled, persona, timeout_seconds) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6)",
        name, "role-" + name, priority, enabled, persona, timeout);
  }
  // A null provider gives an empty list, which is how the case without providers is set up.
  std::shared_ptr<ProviderList> providers(ai::ProviderPtr provider) {
    auto list = std::make_shared<ProviderList>();
    if (provider) list->replace({std::move(provider)});
    return list;
  }
  test::MigratedDb db_;
  test::TempDir data_;
};

// Priority decides who is asked, not the order of the block: Calm (50) is printed after Bold (40).
// Hanger and Broken are asked but get no section, and their failures do not spoil the other
// answers.
TEST_F(DeliberationTest, FiveAdvisorsOneHangingGiveTheBlockAfterItsOwnLimit) {
  add("Calm", "calm", 50);
  add("Bold", "bold", 40);
  add("Plain", "plain", 30);
  // A limit of 1 second instead of the default 30 keeps the test short and sets the minimum
  // duration checked below.
  add("Hanger", "hang", 20, 1);
  add("Broken", "fail", 10);
  add("Quiet", "silent", 5);  // sixth by priority: never asked
  auto provider = std::make_shared<PersonaProvider>();
  auto loader = std::make_shared<AdvisorLoader>(data_.path(), db_.pool());
  AdvisorRunner runner(loader, providers(provider));

  common::log::Capture capture;
  const auto started = std::chrono::steady_clock::now();
  const auto block = runner.deliberate("Should we migrate?");
  ASSERT_TRUE(block) << block.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(*block,
            "---\n## Internal Deliberation (Advisor Perspectives)\n\nBefore responding, consider these internal "
            "perspectives:\n\n"
            "### Bold (role-Bold)\nGo.\n**Risks:** Cost.\n**Suggestion:** Ship it.\n*Confidence: 9/10*\n\n"
            "### Calm (role-Calm)\nFine.\n*Confidence: 8/10*\n\n"
            "### Plain (role-Plain)\nLooks good to me.\n*Confidence: 5/10*\n\n"
            "---\n\nSynthesize these perspectives but make your own decision. You are the authority.\n");
  // The abandoned consultation is told to stop.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!*provider->stopped_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(*provider->stopped_);
  // Sorted because the order in which the advisors reach the provider is not fixed.
  auto asked = provider->asked();
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"bold", "calm", "fail", "hang", "plain"}));
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "advisor timed out"));
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "advisor deliberation failed"));
}

TEST_F(DeliberationTest, FixedTextsHaveTheirLengths) {
  // Without any advisor only the frame remains: 111 bytes of opening text and 86 of closing text,
  // 197 together.
  const std::string block = deliberation_block({});
  EXPECT_EQ(block.size(), 111u + 86u);
}

TEST_F(DeliberationTest, EmptyOutcomesAndTheProviderError) {
  auto loader = std::make_shared<AdvisorLoader>(data_.path(), db_.pool());
  // No advisor is enabled here either, so a missing provider is reported even when there is nobody
  // to ask.
  EXPECT_EQ(AdvisorRunner(loader, providers(nullptr)).deliberate("t").error(), "no AI providers configured");
  auto provider = std::make_shared<PersonaProvider>();
  EXPECT_EQ(*AdvisorRunner(loader, providers(provider)).deliberate("t"), "");  // nobody enabled
  add("Quiet", "silent", 5);
  add("Off", "calm", 9, 30, 0);
  // The loader was built while the table was empty; this makes it see the two new rows.
  loader->reload();
  EXPECT_EQ(*AdvisorRunner(loader, providers(provider)).deliberate("t"), "");  // nobody answered
  EXPECT_EQ(provider->asked(), std::vector<std::string>{"silent"});
}

}  // namespace
}  // namespace vexo::agent::orchestration::advisors
