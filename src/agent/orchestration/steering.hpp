#pragma once
// Steering: short hidden instructions added to the conversation sent to the model, turn by turn (objective
// reminders, nudges to use tools, loop warnings, channel style rules). Generators look at a per-turn
// context; the pipeline runs them in a fixed order and wraps their texts in a marked block; inject_messages
// splices the results into the outgoing message list. Nothing here is stored in the session.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/chats.hpp"

namespace vexo::agent::orchestration::steering {

// One entry of the session's work-task checklist.
struct WorkTask {
  std::string id{};
  std::string subject{};
  std::string status{};  // "completed" and "in_progress" have a meaning; anything else is open
  bool operator==(const WorkTask&) const = default;
};

// What every generator sees for one provider call; generators only read it.
struct SteeringContext {
  std::string session_id{};
  std::vector<db::queries::ChatMessage> messages{};  // the messages this call will send, oldest first
  std::string objective{};                           // the session's active task; empty when none
  std::string channel{};                             // e.g. "voice", "cli", "dm", "web"
  std::string agent_name{};                          // put in place of "{agent_name}"
  std::vector<WorkTask> work_tasks{};
  std::optional<std::string> quota_warning{};
  std::uint64_t iteration = 1;  // 1 on the first provider call of the run
};

// Where a steering message goes: at the end of the list, or right after the last user message.
enum class SteeringPosition { End, AfterUser };

// The position a hook reply names: exactly "after_user" is AfterUser, every other text End.
SteeringPosition position_from_text(std::string_view text);

struct SteeringMessage {
  std::string content{};
  SteeringPosition position = SteeringPosition::End;
  bool operator==(const SteeringMessage&) const = default;
};

// One built-in steering generator: a fixed name and a stateless look at the context.
class SteeringGenerator {
 public:
  virtual ~SteeringGenerator() = default;
  // The generator's fixed name, used in the wrapper block and in log lines.
  virtual std::string_view name() const = 0;
  // Its messages for this turn; empty when it has nothing to say.
  virtual std::vector<SteeringMessage> generate(const SteeringContext& context) const = 0;
};

using GeneratorList = std::vector<std::shared_ptr<const SteeringGenerator>>;

// The ordered generators of a run.
class SteeringPipeline {
 public:
  explicit SteeringPipeline(GeneratorList generators) : generators_(std::move(generators)) {}
  // The thirteen built-in generators in their fixed order.
  static SteeringPipeline builtin();

  // Runs every generator once, in order, and returns their messages with "{agent_name}" replaced and
  // wrapped in <steering name="..."> blocks. A generator that throws is logged ("steering generator
  // panicked") and skipped. Never fails.
  std::vector<SteeringMessage> generate(const SteeringContext& context) const;

  const GeneratorList& generators() const { return generators_; }

 private:
  GeneratorList generators_;
};

// The message list with one "user" message per steering message: AfterUser ones right after the last user
// message (at the end when there is none), End ones appended, each group in order. The input is unchanged.
std::vector<db::queries::ChatMessage> inject_messages(std::vector<db::queries::ChatMessage> messages,
                                                      const std::vector<SteeringMessage>& steering);

}  // namespace vexo::agent::orchestration::steering
