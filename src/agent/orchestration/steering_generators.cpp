/*
 * Builds short instructions that are added to a model's turn when the conversation calls for them.
 * builtin_generators wraps each gen_ function in a GenFunction, whose generate runs the function
 * on the context and turns a non-empty text into a single message through gen_say. The functions
 * decide from the channel, the objective, the iteration number, the quota text and counts that the
 * helpers take from the message list. Nothing is remembered between calls, so how often a text
 * repeats follows from those numbers alone.
 */
#include "agent/orchestration/steering_generators.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/stored_tools.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vexo::agent::orchestration::steering {

namespace {

using Messages = std::vector<db::queries::ChatMessage>;

// Assistant messages with text, over the whole list.
std::int64_t gen_assistant_texts(const Messages& messages) {
  std::int64_t count = 0;
  for (const auto& m : messages) count += (m.role == "assistant" && !m.content.empty()) ? 1 : 0;
  return count;
}

// Decided by carries_nothing and not by whether tool_calls is set, so a stored value that it
// judges to carry nothing does not count as tool use.
bool gen_has_tool_calls(const db::queries::ChatMessage& m) { return !stored_tools::carries_nothing(m.tool_calls); }

// Assistant text replies newer than the newest assistant message with tool calls; -1 when none has any.
std::int64_t gen_texts_since_tool_use(const Messages& messages) {
  std::int64_t texts = 0;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role != "assistant") continue;
    // Tested before the text, so a message with both text and tool calls ends the walk and its own
    // text is not counted. With call, text, text from oldest to newest the result is 2; with a
    // call as the newest assistant message it is 0.
    if (gen_has_tool_calls(*it)) return texts;
    if (!it->content.empty()) ++texts;
  }
  // Kept apart from 0 because callers treat the two differently: gen_pending_task_action is silent
  // on 0 but speaks on -1, while gen_tool_nudge is silent on both.
  return -1;
}

// True when one of the newest n user texts, lower-cased, contains one of the keywords.
template <std::size_t K>
bool gen_recent_users_mention(const Messages& messages, std::size_t n, const std::array<std::string_view, K>& words) {
  std::size_t seen = 0;
  for (auto it = messages.rbegin(); it != messages.rend() && seen < n; ++it) {
    if (it->role != "user") continue;
    // Counts each user message, even one without text, so n limits how many user messages are
    // searched and not how many keywords are found.
    ++seen;
    // Only the message is lowered, so the keywords must be written in lower case to be found. The
    // search is for substrings: "friday" is also found in "Fridays".
    const std::string lowered = common::text::to_lower(it->content);
    for (auto word : words) {
      if (lowered.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

std::vector<SteeringMessage> gen_say(std::string text) {
  return {SteeringMessage{.content = std::move(text), .position = SteeringPosition::End}};
}

// A generator from a name and a function of the context that returns the text, or "" for silence.
class GenFunction final : public SteeringGenerator {
 public:
  // name_ is a view and is not copied, so the characters behind name must outlive the generator.
  // builtin_generators passes string literals, which last for the whole program.
  GenFunction(std::string_view name, std::function<std::string(const SteeringContext&)> body)
      : name_(name), body_(std::move(body)) {}
  std::string_view name() const override { return name_; }
  std::vector<SteeringMessage> generate(const SteeringContext& context) const override {
    std::string text = body_(context);
    // An empty text is the agreed sign for silence; without this check a silent generator would
    // still add a blank message to the turn.
    if (text.empty()) return {};
    return gen_say(std::move(text));
  }

 private:
  std::string_view name_;
  std::function<std::string(const SteeringContext&)> body_;
};

// The declared size must equal the number of entries. A size left too large fills the rest with
// empty views, and since find reports an empty view at position 0, each user message would then
// match.
constexpr std::array<std::string_view, 23> kPersonalPhrases = {
    "i am",          "i'm",          "my name",      "i work",      "i live",          "i prefer",   "my email",
    "call me",       "i like",       "i don't like", "my favorite", "my birthday",     "my age",     "i was born",
    "i have",        "from now on",  "don't ever",   "stop using",  "please remember", "always use", "never do",
    "i want you to", "going forward"};

constexpr std::array<std::string_view, 24> kTaskParameterWords = {
    "january",   "february", "march",    "april",     "may",    "june",    "july",      "august",
    "september", "october",  "november", "december",  "monday", "tuesday", "wednesday", "thursday",
    "friday",    "saturday", "sunday",   "next week", "$",      "budget",  "fly to",    "hotel in"};

std::string gen_identity_guard(const SteeringContext& c) {
  const auto a = gen_assistant_texts(c.messages);
  // The lower bound also shuts out 0, which is divisible by 8. The text is due at 8, 16, 24 and so
  // on, and since only assistant texts are counted, it is returned again on each call until the
  // next one arrives.
  if (a < 8 || a % 8 != 0) return {};
  return "You are {agent_name}, a personal AI companion. Stay in character. Maintain your established personality "
         "and communication style.";
}

// Depends on the channel alone, so on these three channels the text comes on every call. The names
// are compared exactly, case included, and another channel gets nothing.
std::string gen_channel_adapter(const SteeringContext& c) {
  if (c.channel == "voice") return "Keep responses to 1-2 sentences. No formatting or special characters.";
  if (c.channel == "cli") return "Use plain text output suitable for terminal display. No markdown.";
  if (c.channel == "dm") return "Keep responses concise for direct messages. Avoid markdown formatting.";
  return {};
}

std::string gen_tool_nudge(const SteeringContext& c) {
  if (c.objective.empty() || c.messages.empty()) return {};
  // The -1 for a conversation without tool calls is also below 5, so the nudge needs an earlier
  // tool use followed by at least five text replies.
  if (gen_assistant_texts(c.messages) < 5 || gen_texts_since_tool_use(c.messages) < 5) return {};
  return "You have an active task but haven't used any tools recently. Consider using your available tools to make "
         "progress.";
}

std::string gen_memory_nudge(const SteeringContext& c) {
  // The count is tested first, so the text search is skipped in conversations with fewer than ten
  // assistant texts. After that a phrase keeps the nudge coming until three newer user messages
  // have pushed it out of reach.
  if (gen_assistant_texts(c.messages) < 10 || !gen_recent_users_mention(c.messages, 3, kPersonalPhrases)) return {};
  return "The user has shared personal information or preferences. Consider storing important facts using the bot "
         "tool's memory capabilities.";
}

std::string gen_task_parameter_nudge(const SteeringContext& c) {
  const auto a = gen_assistant_texts(c.messages);
  // Limited to an early window of 2 to 5 assistant texts, both included, and to the two newest
  // user messages. At 6 the nudge stops even if a date was just mentioned.
  if (a < 2 || a > 5 || !gen_recent_users_mention(c.messages, 2, kTaskParameterWords)) return {};
  return "Task parameters detected (dates, amounts, locations). Store these using the bot tool before they leave the "
         "context window.";
}

std::string gen_objective_task_nudge(const SteeringContext& c) {
  // Speaks only while work_tasks is empty; once a task exists, gen_task_progress lists it on its
  // own turns.
  if (c.objective.empty() || !c.work_tasks.empty() || gen_assistant_texts(c.messages) < 2) return {};
  return "You have a clear objective. Start working on it immediately using your tools.\nDo NOT create a task list "
         "or checklist. Just take the first concrete action toward the goal.";
}

std::string gen_pending_task_action(const SteeringContext& c) {
  // Zero means no assistant text has followed the newest tool call, so the work is already moving.
  // Without any tool call the value is -1, and the text is sent from iteration 2 on.
  if (c.objective.empty() || c.iteration < 2 || gen_texts_since_tool_use(c.messages) == 0) return {};
  return "Your objective: " + c.objective +
         "\n\nYou still have work to do — your last response was text-only but the task is NOT complete.\nCall a "
         "tool RIGHT NOW to continue. Do NOT respond with text explaining what you plan to do.\nDo NOT narrate "
         "intent, summarize progress, or create task lists. Just make the next tool call.";
}

// Shared by gen_task_progress and gen_active_objective_reminder so that they never both speak in
// one iteration: with an objective set, 4, 8 and 12 get the progress text, while 2, 3, 5, 6 and 7
// get the one-line reminder.
bool gen_checklist_turn(std::uint64_t iteration) { return iteration >= 4 && iteration % 4 == 0; }

std::string gen_task_progress(const SteeringContext& c) {
  if (c.objective.empty() || !gen_checklist_turn(c.iteration)) return {};
  if (c.work_tasks.empty()) {
    return "You are still working toward your objective. Keep going — use your tools to make progress.\nIf you've "
           "finished, report the outcome in one sentence and stop.";
  }
  std::string text = "Your objective: " + c.objective +
                     "\n\nInternal task state (do NOT reproduce this in your "
                     "response):\n";
  for (const auto& task : c.work_tasks) {
    // A status other than the two named here, failed or unknown ones included, is shown as an open
    // box. A task with id 3, status in_progress and subject Draft gives "  [→] [3] Draft".
    const char* mark = task.status == "completed" ? "[✓]" : task.status == "in_progress" ? "[→]" : "[ ]";
    text += "  " + std::string(mark) + " [" + task.id + "] " + task.subject + "\n";
  }
  return text + "\nContinue working on the next incomplete task.";
}

std::string gen_active_objective_reminder(const SteeringContext& c) {
  if (c.objective.empty() || c.iteration < 2 || gen_checklist_turn(c.iteration)) return {};
  return "Your active objective: " + c.objective + " — keep working on it.";
}

std::string gen_progress_nudge(const SteeringContext& c) {
  if (c.objective.empty()) return {};
  // Iteration 10 gets a text of its own that asks for an assessment. The later branch starts above
  // 10, so the order to wrap up comes at 20, 30 and so on, and the iterations between are silent.
  if (c.iteration == 10) {
    return "You are on turn 10. Assess your progress: what have you found so far and what remains? If you have "
           "enough, synthesize your results.";
  }
  if (c.iteration > 10 && c.iteration % 10 == 0) {
    return "You are on turn " + std::to_string(c.iteration) +
           ". Wrap up now. Synthesize what you have and deliver results. Do not start new lines of inquiry.";
  }
  return {};
}

// The name of the first tool call of an assistant message; nothing when the calls do not decode as a
// non-empty array (the message is then passed over).
std::optional<std::string> gen_first_tool_name(const std::string& tool_calls) {
  // The false argument turns parse exceptions off, so malformed text comes back as a discarded
  // value, which the next line tests, instead of throwing out of the generator.
  const auto calls = nlohmann::json::parse(tool_calls, nullptr, false);
  if (calls.is_discarded() || !calls.is_array() || calls.empty()) return std::nullopt;
  const auto& first = calls.front();
  if (first.is_object()) {
    const auto name = first.find("name");
    if (name != first.end() && name->is_string()) return name->get<std::string>();
  }
  // An empty name is not the same as nothing: the calls decoded, but the first one has no string
  // name. In gen_loop_detector such a message ends a run already being counted, whereas nothing is
  // passed over.
  return std::string();
}

// Walks back from the newest message and measures the unbroken run of one tool, looking at the
// first call of each assistant message. User and other roles are stepped over, so they do not
// break a run. For search, search, read from newest to oldest the run is 2.
std::string gen_loop_detector(const SteeringContext& c) {
  std::string current;
  std::uint64_t count = 0;
  for (auto it = c.messages.rbegin(); it != c.messages.rend(); ++it) {
    if (it->role != "assistant") continue;
    if (!it->tool_calls) {
      // A plain text reply ends the run, since the model reported something between the calls; a
      // message with neither text nor calls is ignored.
      if (!it->content.empty()) break;
      continue;
    }
    const auto tool = gen_first_tool_name(*it->tool_calls);
    if (!tool) continue;
    // A call to "agent" ends the walk before it is counted, so repeated calls to that tool never
    // raise the warning, and older calls behind one are not reached.
    if (*tool == "agent") break;
    if (current.empty()) {
      current = *tool;
      count = 1;
    } else if (*tool == current) {
      ++count;
    } else {
      break;
    }
  }
  if (current.empty() || count < 4) return {};
  // Runs of 4 and 5 get the mild text and 6 or more the order to stop; up to 3 repeats pass in
  // silence.
  if (count <= 5) {
    return "You have called '" + current + "' " + std::to_string(count) +
           " times in a row. Pause and report your findings. Identify what's missing before continuing.";
  }
  return "STOP: You have called '" + current + "' " + std::to_string(count) +
         " times consecutively. This indicates a loop. STOP calling this tool, deliver your results, and update your "
         "work tasks.";
}

std::string gen_quota_warning(const SteeringContext& c) {
  // The pointer-like value is tested before it is read, and an empty warning counts as none, so
  // the alert never appears without its reason.
  if (!c.quota_warning || c.quota_warning->empty()) return {};
  return "COST ALERT: " + *c.quota_warning +
         ". Be cost-conscious — prefer shorter responses, avoid unnecessary tool calls, and minimize token usage.";
}

}  // namespace

std::string format_local_time(std::int64_t unix_seconds) {
  static constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  localtime_r(&t, &local);
  // Maps the 24-hour value to a 12-hour clock: 0 and 12 both become 12, and 15 becomes 3. AM or PM
  // is chosen from the original hour below.
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  const long offset = local.tm_gmtoff;
  // The sign is printed separately, so the division works on the absolute value. An offset of
  // -12600 seconds gives 210 minutes, shown as "-03:30"; a signed value would put a second minus
  // into the digits.
  const long abs_minutes = (offset < 0 ? -offset : offset) / 60;
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%s %d, %d %d:%02d %s %c%02ld:%02ld", kMonths[local.tm_mon], local.tm_mday,
                local.tm_year + 1900, hour12, local.tm_min, local.tm_hour < 12 ? "AM" : "PM", offset < 0 ? '-' : '+',
                abs_minutes / 60, abs_minutes % 60);
  return buffer;
}

GeneratorList builtin_generators(UnixNow now) {
  // Must come before the lambda below, which copies now; a null function captured there would
  // throw when called.
  if (!now) now = [] { return common::SystemClock::instance().now_unix_seconds(); };
  auto datetime_refresh = [now](const SteeringContext& c) -> std::string {
    // Speaks at iterations 5, 10, 15 and so on; the lower bound keeps out 0, which is also
    // divisible by 5. The clock is read only once the text is due.
    if (c.iteration < 2 || c.iteration % 5 != 0) return {};
    return "Time update: Current time is now " + format_local_time(now()) + ".";
  };
  auto make = [](std::string_view name, std::function<std::string(const SteeringContext&)> body) {
    return std::make_shared<const GenFunction>(name, std::move(body));
  };
  return {
      make("identity_guard", gen_identity_guard),
      make("channel_adapter", gen_channel_adapter),
      make("tool_nudge", gen_tool_nudge),
      make("datetime_refresh", datetime_refresh),
      make("memory_nudge", gen_memory_nudge),
      make("task_parameter_nudge", gen_task_parameter_nudge),
      make("objective_task_nudge", gen_objective_task_nudge),
      make("pending_task_action", gen_pending_task_action),
      make("task_progress", gen_task_progress),
      make("active_objective_reminder", gen_active_objective_reminder),
      make("progress_nudge", gen_progress_nudge),
      make("loop_detector", gen_loop_detector),
      make("quorl_quota_warning", gen_quota_warning),
  };
}

}  // namespace vexo::agent::orchestration::steering
