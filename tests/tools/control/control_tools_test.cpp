/*
 * Drives two tools through their execute calls and compares whole results. One turns accepted
 * input into an event on a bus, which the test then takes from the receiving end; the other is
 * given no bus and answers with a marker string followed by a reason.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tools/control/emit_tool.hpp"
#include "tools/control/exit_tool.hpp"

namespace vexo::tools {
namespace {

TEST(EmitTool, PutsOneEventOnTheBusWithTheCallersOrigin) {
  auto [bus, receiver] = EventBus::create();
  const EmitTool emit(bus);
  ToolContext context;
  context.session_key = "workflow-wf-run";
  context.origin = Origin::Comm;
  struct Case {
    nlohmann::json input;
    nlohmann::json payload;
  };
  // Leaving out the payload yields an empty object, while an explicit null arrives as null; text
  // and arrays pass through unchanged.
  for (const auto& c : {Case{{{"source", "lead.qualified"}}, nlohmann::json::object()},
                        Case{{{"source", "lead.qualified"}, {"payload", "text"}}, "text"},
                        Case{{{"source", "lead.qualified"}, {"payload", nullptr}}, nullptr},
                        Case{{{"source", "lead.qualified"}, {"payload", {1, 2}}}, {1, 2}}}) {
    const auto result = emit.execute(context, c.input, {});
    EXPECT_EQ(result, ToolResult::ok("Event emitted: lead.qualified"));
    auto event = receiver.receive({}, std::chrono::seconds(1));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->source, "lead.qualified");
    // The event's origin is the session key; the context's own Origin travels separately as
    // call_origin.
    EXPECT_EQ(event->origin, "workflow-wf-run");
    EXPECT_EQ(event->call_origin, Origin::Comm);
    EXPECT_EQ(event->payload, c.payload);
    EXPECT_GT(event->timestamp, 0u);
  }
  for (const auto& input : {nlohmann::json::object(), nlohmann::json{{"source", ""}}, nlohmann::json{{"source", 5}},
                            nlohmann::json("lead")}) {
    EXPECT_EQ(emit.execute(context, input, {}), ToolResult::error("source is required")) << input;
  }
  // The event of each accepted call was already taken out above, so anything received here would
  // come from a refused call.
  EXPECT_FALSE(receiver.receive({}, std::chrono::milliseconds(20))) << "refused calls emit nothing";
}

TEST(ExitTool, AnswersTheMarkerAndTheReason) {
  const ExitTool exit;
  struct Case {
    nlohmann::json input;
    std::string text;
  };
  // A missing or non-string reason gets the default text, but an empty string is kept as given. A
  // reason that already begins with the marker is prefixed again.
  for (const auto& c :
       {Case{{{"reason", "No urgent emails found"}}, "__WORKFLOW_EXIT__:No urgent emails found"},
        Case{nlohmann::json::object(), "__WORKFLOW_EXIT__:workflow exited early"},
        Case{{{"reason", 3}}, "__WORKFLOW_EXIT__:workflow exited early"}, Case{{{"reason", ""}}, "__WORKFLOW_EXIT__:"},
        Case{{{"reason", "__WORKFLOW_EXIT__:x"}}, "__WORKFLOW_EXIT__:__WORKFLOW_EXIT__:x"}}) {
    EXPECT_EQ(exit.execute({}, c.input, {}), ToolResult::ok(c.text)) << c.input;
  }
  EXPECT_TRUE(exit.description().starts_with("Stop this workflow early when there is nothing meaningful to do — "));
  EXPECT_TRUE(exit.description().ends_with("\n  exit(reason: \"Condition not met\")"));
  EXPECT_EQ(exit.schema()["required"], nlohmann::json::array({"reason"}));
}

}  // namespace
}  // namespace vexo::tools
