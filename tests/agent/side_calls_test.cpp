// The runner's side services: screenshot descriptions, auto-continuation and objective detection.
#include <gtest/gtest.h>

#include "agent/code_fence.hpp"
#include "agent/continuation.hpp"
#include "agent/objective.hpp"
#include "agent/runner_harness.hpp"
#include "agent/sidecar.hpp"
#include "common/log.hpp"
#include "db/queries/sessions.hpp"

namespace vexo::agent {
namespace {

using test_support::ScriptedProvider;

// A provider that cannot see images in tool results.
class BlindProvider final : public ai::Provider {
 public:
  explicit BlindProvider(std::shared_ptr<ScriptedProvider> inner) : inner_(std::move(inner)) {}
  // The verifier matches this id against the provider part of a fallback: with "openai" here,
  // "openai/gpt-4o-mini" sends the model gpt-4o-mini, while "anthropic/claude-haiku-4-5" sends an
  // empty model.
  std::string_view id() const override { return "openai"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return false; }
  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest& request,
                                                              std::stop_token stop) override {
    // Everything goes through to the scripted provider, so its queue of replies, its call count
    // and its recorded requests stay readable from the test.
    return inner_->stream(request, stop);
  }

 private:
  // Shared with the test, which keeps its own pointer to add replies and read requests after the
  // wrapper has gone into a provider list.
  std::shared_ptr<ScriptedProvider> inner_;
};

// Fills just the three fields these tests look at; the rest of the call and result keep their
// defaults. A nullopt image stands for a tool that took no screenshot, so nothing is described for
// it.
ToolSlot slot(std::string name, std::string content, std::optional<std::string> image) {
  ToolSlot s;
  s.call.name = std::move(name);
  s.result.content = std::move(content);
  s.result.image = std::move(image);
  return s;
}

// The primary is left empty, so the single fallback is the only model the defaults name.
config::ModelsConfig with_fallback(std::string first) {
  config::ModelsConfig catalogue;
  catalogue.defaults = config::models::Defaults{.primary = "", .fallbacks = {std::move(first)}};
  return catalogue;
}

// Three slots, of which two carry an image, must lead to exactly two provider calls. Each
// described slot gets its text extended and its image dropped, and the slot without an image stays
// as it was.
TEST(Sidecar, TwoOfThreeScreenshotsAreDescribedAndLoseTheirImage) {
  auto inner = std::make_shared<ScriptedProvider>();
  inner->add(test_support::reply_text("Page loaded; the login form is visible."));
  inner->add(test_support::reply_text("Saved."));
  auto providers = std::make_shared<ProviderList>();
  providers->replace({std::make_shared<BlindProvider>(inner)});
  sidecar::SidecarVerifier verifier(providers, [] { return with_fallback("openai/gpt-4o-mini"); });
  // The two images come in both accepted forms, one as a data URL with its own media type and one
  // as bare base64, so that the request checks below can tell how each is taken apart.
  std::vector<ToolSlot> slots = {slot("browser", "clicked", "data:image/jpeg;base64,QUJD"),
                                 slot("files", "listed", std::nullopt), slot("browser", "typed", "QUJD")};
  // True means the run may go on. The result is also true when a call fails; it is false when the
  // run is cancelled, as the next two tests show.
  ASSERT_TRUE(verifier.verify(slots, "s1", {}));
  ASSERT_EQ(inner->calls(), 2u);
  EXPECT_FALSE(slots[0].result.image);
  EXPECT_FALSE(slots[2].result.image);
  EXPECT_EQ(slots[1].result.content, "listed");
  // Either scripted reply may reach either slot, because the order of the two calls is not fixed.
  // The check therefore accepts both descriptions after "clicked" instead of tying the first reply
  // to the first slot.
  const std::set<std::string> contents = {slots[0].result.content, slots[2].result.content};
  EXPECT_TRUE(contents.contains("clicked\n\n[Visual: Page loaded; the login form is visible.]") ||
              contents.contains("clicked\n\n[Visual: Saved.]"));
  for (const auto& request : inner->requests()) {
    EXPECT_EQ(request.model, "gpt-4o-mini");
    EXPECT_EQ(request.max_tokens, 150);
    ASSERT_EQ(request.messages.size(), 1u);
    const auto& image = request.messages[0].images->at(0);
    // The request's text tells which slot it came from, since its place in the list does not. The
    // escaped bytes are the UTF-8 form of a long dash.
    if (request.messages[0].content == "Action performed: browser \xE2\x80\x94 clicked") {
      EXPECT_EQ(image.media_type, "image/jpeg");  // the prefix goes, its type is kept
    } else {
      EXPECT_EQ(request.messages[0].content, "Action performed: browser \xE2\x80\x94 typed");
      // Bare base64 names no type, so the request falls back to PNG.
      EXPECT_EQ(image.media_type, "image/png");
    }
    EXPECT_EQ(image.data, "QUJD");
  }
}

// A refused description costs nothing but the description: verify still returns true, the text and
// image stay in the slot, and the error shows up only as a debug line.
TEST(Sidecar, AFailedCallLeavesTheResultAndAnotherProvidersModelIsNotNamed) {
  auto inner = std::make_shared<ScriptedProvider>();
  inner->add(test_support::fail(ai::ProviderError::request("refused")));
  auto providers = std::make_shared<ProviderList>();
  providers->replace({std::make_shared<BlindProvider>(inner)});
  sidecar::SidecarVerifier verifier(providers, [] { return with_fallback("anthropic/claude-haiku-4-5"); });
  std::vector<ToolSlot> slots = {slot("browser", "clicked", "data:image/png;base64,QUJD")};
  // Has to exist before verify runs, or the log line checked at the end would not be caught.
  common::log::Capture capture;
  ASSERT_TRUE(verifier.verify(slots, "s1", {}));
  EXPECT_EQ(inner->requests().at(0).model, "");
  EXPECT_EQ(slots[0].result.content, "clicked");
  EXPECT_TRUE(slots[0].result.image);
  EXPECT_TRUE(capture.contains(common::log::Level::Debug, "sidecar verification failed: request error: refused"));
}

TEST(Sidecar, CancellationAbandonsTheCallsAndSaysSo) {
  auto inner = std::make_shared<ScriptedProvider>();
  inner->add(test_support::events({}, true));  // never answers
  auto providers = std::make_shared<ProviderList>();
  providers->replace({std::make_shared<BlindProvider>(inner)});
  // An empty catalogue is enough here, since the test looks at cancellation and not at the model
  // asked for.
  sidecar::SidecarVerifier verifier(providers, [] { return config::ModelsConfig{}; });
  std::vector<ToolSlot> slots = {slot("browser", "clicked", "QUJD")};
  std::stop_source cancel;
  common::log::Capture capture;
  // Waits for the provider to be called before it requests the stop, so the cancellation lands on
  // a call already in progress. Being declared last, the thread is joined before the objects it
  // refers to are destroyed.
  std::jthread canceller([&] {
    while (inner->calls() == 0) std::this_thread::yield();
    cancel.request_stop();
  });
  // False tells the caller that the run was cancelled, unlike a failed call, which yields true.
  EXPECT_FALSE(verifier.verify(slots, "s1", cancel.get_token()));
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "run cancelled during sidecar verification"));
  // No description arrived, so the image must not be lost.
  EXPECT_TRUE(slots[0].result.image);
}

TEST(Continuation, PermissionQuestions) {
  // The pairs mark the edges of the match. Letter case is ignored, but a line break between "i"
  // and "proceed" defeats it, and so does a curly apostrophe where the straight one matches. "Next
  // steps" needs its colon. The curly apostrophe's literal is split in two because a "d" straight
  // after \x99 would be read as another hex digit.
  const std::pair<std::string_view, bool> cases[] = {
      {"Done with a.txt. Would you like me to continue with the next file?", true},
      {"SHALL I PROCEED", true},
      {"shall i\nproceed", false},
      {"Let me know if you\xE2\x80\x99"
       "d like me to go on",
       false},
      {"Let me know if you'd like me to go on", true},
      {"Intro. My plan is to refactor first.\n\nLots of detail follows.", true},
      {"Next steps", false},
      {"Next steps: test", true},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(runner::is_permission_question(text), want) << text;
}

using SideCallsRun = test_support::RunnerTest;

// Starts from an input that satisfies every condition, then spoils one condition at a time: first
// the count, then the objective. Each refusal must leave the stored messages alone.
TEST_F(SideCallsRun, AContinuationIsStoredHiddenAtMostThreeTimes) {
  auto session = runner::create_session(SessionStore(db_.pool()), "c", "");
  ASSERT_TRUE(session);
  runner::PermissionContinuation continuation{SessionStore(db_.pool())};
  // All of this together allows a continuation: the reply asks for permission, an objective is
  // active and no continuation has been used yet.
  ContinuationInput input{.session_id = session->id,
                          .reply_text = "Shall I proceed?",
                          .active_objective = "ship it",
                          .iteration = 2,
                          .continuations_so_far = 0};
  common::log::Capture capture;
  EXPECT_TRUE(continuation.maybe_continue(input));
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "auto-continuing: agent paused mid-task"));
  const auto messages = stored("c");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].role, "user");
  EXPECT_EQ(messages[0].content, runner::kContinuationMessage);
  // Pins the length of the message as well, because comparing with the constant alone would pass
  // after any edit to that constant.
  EXPECT_EQ(messages[0].content.size(), 117u);
  // Compared as raw text, so a change in spacing or an extra key in the stored metadata fails too.
  EXPECT_EQ(messages[0].metadata, R"({"hidden":true})");
  // Three already made is the limit, so the same question that was answered above is now refused.
  input.continuations_so_far = 3;
  EXPECT_FALSE(continuation.maybe_continue(input));
  // The count goes back to zero so that the empty objective is the only reason left to refuse.
  input.continuations_so_far = 0;
  input.active_objective = "";
  EXPECT_FALSE(continuation.maybe_continue(input));
  // Still the one message from the first call: neither refusal wrote anything.
  EXPECT_EQ(stored("c").size(), 1u);
}

TEST(CodeFence, StripCodeFenceTable) {
  // Only backticks at the very end go, and only in threes: six vanish entirely, two stay, and a
  // fence followed by a newline is left because it no longer ends the text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"abc``````", "abc"}, {"``````", ""}, {"abc```\n", "abc```\n"}, {"abc", "abc"}, {"a``", "a``"}};
  for (const auto& [text, want] : cases) EXPECT_EQ(runner::strip_code_fence(text), want) << text;
}

TEST(Objective, ReplyTable) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::string>> want;  // action, objective
  };
  // An answer may be an object, where an unknown member such as "n" is ignored, or an array read
  // by position, where a missing second element gives an empty objective. Refused are an empty
  // array, a third element, a null objective, a missing action, prose before the JSON and an
  // action given twice.
  const Case cases[] = {
      {R"({"action":"set","objective":"A","n":1})", std::pair<std::string, std::string>{"set", "A"}},
      {R"(["update","Also add tests"])", std::pair<std::string, std::string>{"update", "Also add tests"}},
      {R"(["clear"])", std::pair<std::string, std::string>{"clear", ""}},
      {"[]", std::nullopt},
      {R"(["set","x","y"])", std::nullopt},
      {R"({"action":"set","objective":null})", std::nullopt},
      {R"({"objective":"x"})", std::nullopt},
      {R"(Sure! {"action":"set","objective":"A"})", std::nullopt},
      {R"({"action":"set","action":"keep"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = runner::parse_objective_result(c.text);
    // Both must agree on having a value before the pair is compared, so c.want holds one whenever
    // got does.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::make_pair(got->action, got->objective), *c.want) << c.text;
    }
  }
  // A bare number is neither form, and the error must name the type that was expected.
  EXPECT_NE(runner::parse_objective_result("5").error().find("struct ObjectiveResult"), std::string::npos);
}

TEST_F(SideCallsRun, DetectionAsksTheFirstProviderAndActsOnItsAnswer) {
  auto session = runner::create_session(SessionStore(db_.pool()), "o", "");
  ASSERT_TRUE(session);
  const std::string id = session->id;
  auto first = std::make_shared<ScriptedProvider>("first");
  auto second = std::make_shared<ScriptedProvider>("second");
  ProviderList providers;
  providers.replace({first, second});
  struct Step {
    std::string reply;
    std::string want;  // the stored objective afterwards
  };
  // The steps run in order on one session, so each starts from the objective the previous one
  // left. The first reply is fenced and must still be understood. An update with an empty
  // objective, an upper-case action and "keep" all change nothing, and "clear" empties the
  // objective despite the text sent with it.
  const Step steps[] = {
      {"```json\n{\"action\": \"set\", \"objective\": \"Build the login page\"}\n```", "Build the login page"},
      {R"({"action":"update","objective":""})", "Build the login page"},
      {R"({"action":"SET","objective":"x"})", "Build the login page"},
      {R"({"action":"keep"})", "Build the login page"},
      {R"({"action":"clear","objective":"ignored"})", ""},
  };
  for (const auto& step : steps) {
    // One reply is queued for each detection, just before it is needed.
    first->add(test_support::reply_text(step.reply));
    runner::detect_objective(id, "let's build the login page", db_.pool(), providers);
    // "?" equals none of the wanted values, so a lookup that yields nothing fails the check and
    // cannot pass for an empty objective.
    EXPECT_EQ(db::queries::get_active_task(db_.pool(), id).value_or("?"), step.want) << step.reply;
  }
  EXPECT_EQ(second->calls(), 0u);
  // The first request was made before any objective was stored, which is why its prompt is built
  // from "" and reads "Current objective: none".
  const auto request = first->requests().at(0);
  EXPECT_EQ(request.system, "");
  EXPECT_EQ(request.max_tokens, 256);
  EXPECT_TRUE(request.tools.empty());
  EXPECT_EQ(request.messages.at(0).content, runner::objective_prompt("", "let's build the login page"));
  // Spells out the wording, since the comparison above uses the same function that built the
  // prompt and would accept any text it returns.
  EXPECT_TRUE(request.messages.at(0).content.starts_with(
      "Classify this user message relative to the current working objective.\n\nCurrent objective: none\nUser "
      "message: let's build the login page\n\nRespond with ONLY one JSON line, no markdown:\n"));
  EXPECT_TRUE(request.messages.at(0).content.ends_with("- If unsure, use \"keep\""));
  // An empty user message must not reach the provider, so the count below stays at one call per
  // step.
  runner::detect_objective(id, "", db_.pool(), providers);
  EXPECT_EQ(first->calls(), std::size(steps));
}

// A run cancelled while its tool's screenshot is being described ends quietly: the assistant's call is stored,
// no tool message is, and nothing more is asked of the provider.
TEST_F(SideCallsRun, ARunCancelledDuringVerificationStoresNoToolMessage) {
  using namespace std::chrono_literals;
  // The tool's result carries an image, which is what sends the run into the description step.
  registry_->register_tool(
      std::make_shared<test_support::FakeTool>("browser", [](const nlohmann::json&, std::stop_token) {
        auto result = tools::ToolResult::ok("clicked");
        result.image = "data:image/png;base64,QUJD";
        return result;
      }));
  auto inner = std::make_shared<ScriptedProvider>();
  // First provider call: the assistant asks for the browser tool and its turn ends.
  inner->add(test_support::events({test_support::tool_call("b", "browser"), ai::StreamEvent::done()}));
  inner->add(test_support::events({}, /*hang=*/true));  // the description never comes
  const Runner runner = make_runner({std::make_shared<BlindProvider>(inner)});
  auto run = runner.run(request("go", "verify-cancel"));
  ASSERT_TRUE(run.has_value());
  std::jthread canceller([&] {
    // The second call is the description, so the stop comes while that is pending. The wait is
    // bounded at 4000 times 5 ms, about 20 seconds, after which the run is cancelled anyway and
    // drain is not left waiting for this thread.
    for (int i = 0; i < 4000 && inner->calls() < 2; ++i) std::this_thread::sleep_for(5ms);
    cancel_.request_stop();
  });
  const auto got = drain(*run);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().kind, ai::StreamEventKind::Done);
  // One call for the assistant's turn and one for the description; a third would mean the run went
  // back to the model after being cancelled.
  ASSERT_EQ(inner->calls(), 2u);
  EXPECT_EQ(inner->requests()[1].messages.at(0).content, "Action performed: browser \xE2\x80\x94 clicked");
  const auto messages = stored("verify-cancel");
  std::vector<std::string> roles;
  for (const auto& m : messages) roles.push_back(m.role);
  EXPECT_EQ(roles, (std::vector<std::string>{"user", "assistant"}));
  ASSERT_EQ(messages.size(), 2u);
  // The stored assistant message must still name the tool it called, even though no result follows
  // it.
  EXPECT_NE(messages[1].tool_calls.value_or("").find("browser"), std::string::npos);
  for (const auto& m : messages) EXPECT_FALSE(m.tool_results.has_value()) << m.role;
}

}  // namespace
}  // namespace vexo::agent
