// The advisor routes over the advisors table, and the advisor set deliberation reads, kept in step with them.
#include "server/handlers/agent/advisors.hpp"

#include <gtest/gtest.h>

#include "agent/orchestration/advisors/loader.hpp"
#include "agent/orchestration/advisors/runner.hpp"
#include "server/handlers/providers/provider_fixture.hpp"

namespace vexo::server::handlers::agent {
namespace {

using Json = nlohmann::json;
using test::body_json;
using test::json_body;
namespace adv = vexo::agent::orchestration::advisors;

// Records which advisors it was asked for (the first line of each system prompt) and answers briefly.
class AskedProvider final : public ai::Provider {
 public:
  // This id is never compared in these tests, since what counts is which prompts reach stream().
  std::string_view id() const override { return "asked"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return false; }
  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest& request,
                                                              std::stop_token) override {
    {
      // The lock covers the log entry only. It lets stream() run on several threads while a test
      // reads the log through asked().
      std::lock_guard lock(mutex_);
      // Keeps the text before the first newline. When the prompt has no newline, find gives npos
      // and substr keeps the whole prompt.
      asked_.push_back(request.system.substr(0, request.system.find('\n')));
    }
    // Both events are sent before the receiver is handed back, so the caller gets an answer that
    // is already complete.
    auto [sender, receiver] = ai::stream_channel();
    sender.send(ai::StreamEvent::text_delta("Fine."));
    sender.send(ai::StreamEvent::done());
    return std::move(receiver);
  }
  // Returns a copy made under the lock, so the caller can go through it while further calls add to
  // the log.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
};

// Gives each test an empty advisors table and a loader over the same pool that the routes write
// through. The create and update helpers check the status and hand back the parsed body.
class AdvisorRoutesTest : public ::testing::Test {
 protected:
  // Rows already in the table are deleted before the new loader is built, so neither the table nor
  // the loader starts with advisors that the test did not create.
  AdvisorRoutesTest() : app_({provider_}) {
    app_.exec("DELETE FROM advisors");
    app_.state().advisors = std::make_shared<adv::AdvisorLoader>(app_.data_dir(), app_.pool());
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a wrong
  // status the test goes on with whatever body came back.
  Json create(const Json& body, int status = 200) {
    const auto answer = create_advisor(app_.state(), json_body(body.dump()));
    EXPECT_EQ(answer.status, status) << answer.body;
    return body_json(answer);
  }
  Json update(std::string_view name, const Json& body, int status = 200) {
    const auto answer = update_advisor(app_.state(), name, json_body(body.dump()));
    EXPECT_EQ(answer.status, status) << answer.body;
    return body_json(answer);
  }

  // Must stay declared before app_: members are initialised in declaration order, and app_ is
  // built from this pointer.
  std::shared_ptr<AskedProvider> provider_ = std::make_shared<AskedProvider>();
  test::ProviderState app_;
};

TEST_F(AdvisorRoutesTest, CreateFillsDefaultsAndReadsTheRowBack) {
  EXPECT_EQ(body_json(list_advisors(app_.state())), (Json{{"advisors", Json::array()}}));
  // Create takes a priority only as an integer, so "7" becomes 50. It does not read the two flags
  // at all: enabled comes back true and memoryAccess false, the opposite of what was sent.
  const Json created = create({{"name", "Critic"}, {"priority", "7"}, {"memoryAccess", true}, {"enabled", false}});
  EXPECT_TRUE(created["id"].is_number_integer());
  EXPECT_EQ(created["name"], "Critic");
  EXPECT_EQ(created["role"], "advisor");
  EXPECT_EQ(created["description"], "");
  EXPECT_EQ(created["persona"], "");
  EXPECT_EQ(created["priority"], 50);
  EXPECT_EQ(created["timeoutSeconds"], 30);
  EXPECT_EQ(created["enabled"], true);
  EXPECT_EQ(created["memoryAccess"], false);
  EXPECT_EQ(created.size(), 11u);
  // A negative integer is kept as sent, with no lower bound applied, while the fraction 7.5 on the
  // next line falls back to 50.
  EXPECT_EQ(create({{"name", "Low"}, {"priority", -3}})["priority"], -3);
  EXPECT_EQ(create({{"name", "Half"}, {"priority", 7.5}})["priority"], 50);

  EXPECT_EQ(body_json(get_advisor(app_.state(), "Critic")), created);
  // Names are matched with their case, so "critic" does not find "Critic".
  EXPECT_EQ(get_advisor(app_.state(), "critic").status, 404);
  const Json list = body_json(list_advisors(app_.state()))["advisors"];
  // Critic and Half tie at priority 50, so only the last place, held by Low with -3, is checked.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["name"], "Low");  // highest priority first

  // An empty object, two bodies that are not objects and a name of the wrong type all end in the
  // same validation error, which is answered with 500.
  for (const std::string body : {"{}", "[]", "\"Critic\"", R"({"name": 5})"}) {
    const auto refused = create_advisor(app_.state(), json_body(body));
    EXPECT_EQ(refused.status, 500) << body;
    EXPECT_EQ(body_json(refused), (Json{{"error", "validation error: name required"}})) << body;
  }
  // A second advisor of the same name is refused by the database rather than merged. The role read
  // back is still "advisor", which shows that the first row was left alone.
  const auto duplicate = create_advisor(app_.state(), json_body(R"({"name": "Critic", "role": "other"})"));
  EXPECT_EQ(duplicate.status, 500);
  EXPECT_TRUE(body_json(duplicate)["error"].get<std::string>().starts_with("database error: "));
  EXPECT_EQ(body_json(get_advisor(app_.state(), "Critic"))["role"], "advisor");
}

// All cases update the same row in turn, so an expected value may come from an earlier case.
TEST_F(AdvisorRoutesTest, UpdateAppliesEachFieldOfItsTypeAndFlagsInBothForms) {
  create({{"name", "Critic"}});
  struct Case {
    Json body;
    std::string key;
    Json expected;
  };
  // A flag takes a boolean or an integer, where zero is false and any other integer true: 2 turns
  // enabled on. "no" and 1.5 are skipped and leave the value from the case before. A wrong type
  // skips only its own field, so priority "9" leaves 50. The name cannot be changed, which also
  // keeps the later cases finding "Critic".
  const std::vector<Case> cases = {
      {{{"enabled", 0}}, "enabled", false},
      {{{"enabled", 2}}, "enabled", true},
      {{{"enabled", false}}, "enabled", false},
      {{{"enabled", true}}, "enabled", true},
      {{{"enabled", "no"}}, "enabled", true},
      {{{"enabled", 1.5}}, "enabled", true},
      {{{"memoryAccess", true}}, "memoryAccess", true},
      {{{"memoryAccess", 0}}, "memoryAccess", false},
      {{{"role", "critic"}, {"priority", "9"}}, "priority", 50},
      {{{"role", "critic"}}, "role", "critic"},
      {{{"timeoutSeconds", 5}}, "timeoutSeconds", 5},
      {{{"name", "Renamed"}}, "name", "Critic"},
      {Json::object(), "persona", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(update("Critic", c.body)[c.key], c.expected) << c.body.dump();
  EXPECT_EQ(update("Nobody", Json::object(), 404), (Json{{"error", "not found"}}));
}

TEST_F(AdvisorRoutesTest, DeleteTwiceAnswersSuccessThenNotFound) {
  create({{"name", "Critic"}});
  EXPECT_EQ(body_json(delete_advisor(app_.state(), "Critic")), (Json{{"success", true}}));
  EXPECT_EQ(delete_advisor(app_.state(), "Critic").status, 404);
}

TEST_F(AdvisorRoutesTest, DeliberationFollowsTheRoutesAtOnce) {
  // Built while the table is still empty, on the loader that the routes use. It can only see the
  // advisors created below if that loader follows each change.
  adv::AdvisorRunner deliberation(app_.state().advisors, app_.state().runner->services().providers);
  create({{"name", "Critic"}, {"persona", "critic persona"}});
  create({{"name", "Builder"}, {"persona", "builder persona"}});
  ASSERT_TRUE(deliberation.deliberate("t"));
  update("Critic", {{"enabled", false}});
  // Marks the end of the first deliberation in the log, when both advisors were enabled. The
  // comparison below starts from here, so it sees the second deliberation alone.
  const std::size_t before = provider_->asked().size();
  const auto block = deliberation.deliberate("t");
  ASSERT_TRUE(block);
  const auto asked = provider_->asked();
  // The persona is the first line of the system prompt, so the log identifies advisors by persona.
  // With Critic disabled, Builder's must be the single new entry.
  EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()),
            std::vector<std::string>{"builder persona"});
  EXPECT_EQ(block->find("Critic"), std::string::npos);
}

}  // namespace
}  // namespace vexo::server::handlers::agent
