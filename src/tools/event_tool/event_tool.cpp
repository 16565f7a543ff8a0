/*
 * Turns one JSON input into an action on the stored scheduled tasks and answers with text. execute
 * passes its input to run, which settles the action and, except for list, the name before the
 * database is touched; it then queries directly or goes on to create, run_task or history. The
 * tool keeps no task data between calls: run_task and history look the job up by name first and
 * use its id from then on. now_ is called only when create converts a relative time, and runner_
 * only when run_task meets an agent task that has a prompt.
 */
#include "tools/event_tool/event_tool.hpp"

#include <date/tz.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/cron.hpp"
#include "common/text.hpp"
#include "common/zone.hpp"
#include "db/queries/cron_jobs.hpp"
#include "tools/domain_input.hpp"
#include "tools/tasks/command_step.hpp"
#include "tools/tasks/run_record.hpp"

namespace vexo::tools::event_tool {

namespace {

// Beyond this a span leaves the years a date can be written in.
constexpr std::int64_t kMaxSpanSeconds = std::int64_t{5000} * 366 * 86400;

// A member that is a non-empty string (or, with allow_empty, any string).
std::optional<std::string> event_text(const nlohmann::json& input, std::string_view key, bool allow_empty = false) {
  // A missing key, a value of another type and, by default, an empty string all give nothing, so
  // callers have one "not given" case to handle. The text is returned as a copy and does not
  // depend on input staying alive.
  if (!input.is_object()) return std::nullopt;
  const auto found = input.find(key);
  if (found == input.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  if (text.empty() && !allow_empty) return std::nullopt;
  return text;
}

// Splits at runs of whitespace. The words are views into text, so the caller must keep the
// underlying string alive while it uses them. The casts to unsigned char are needed because
// isspace is undefined for negative char values, which bytes of non-ASCII text can be.
std::vector<std::string_view> event_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    // Trailing whitespace leaves start at the end of the text; the test keeps that from adding an
    // empty word.
    if (pos > start) words.push_back(text.substr(start, pos - start));
  }
  return words;
}

// Seconds in one unit, or nothing for an unknown one. The unit must already be in lower case.
// Short forms match exactly, so "min" counts and "mins" does not; the long forms match by their
// beginning, which lets "minute" and "minutes" share a line. Days and longer units are not known
// here.
std::optional<std::int64_t> event_span_unit(std::string_view unit) {
  switch (unit.size()) {
    case 1:
      if (unit == "s") return 1;
      if (unit == "m") return 60;
      if (unit == "h") return 3600;
      return std::nullopt;
    case 2:
      return unit == "hr" ? std::optional<std::int64_t>(3600) : std::nullopt;
    case 3:
      if (unit == "sec") return 1;
      if (unit == "min") return 60;
      return std::nullopt;
    default:
      if (unit.size() >= 6 && unit.starts_with("second")) return 1;
      if (unit.size() >= 6 && unit.starts_with("minute")) return 60;
      if (unit.starts_with("hour")) return 3600;
      return std::nullopt;
  }
}

// A missing flag counts as false. list applies it to a job's enabled state and history to the
// success of a run.
bool event_enabled(const std::optional<std::int64_t>& flag) { return flag && *flag != 0; }

}  // namespace

// Adds the span to now and writes out the calendar fields of the result. With now at 2024-12-31
// 23:58:30, "in 5 minutes" gives 5 * 60 = 300 seconds, the moment 2025-01-01 00:03:30 and the text
// "30 3 0 1 1 * 2025". Words after the second are ignored, so "5 minutes from now" reads the same.
std::optional<std::string> relative_to_cron(std::string_view at, date::local_seconds now) {
  std::string text = common::text::to_lower(common::text::trim(at));
  // rest, words and number are all views into text, which therefore has to live until the end of
  // the function.
  std::string_view rest = text;
  if (rest.starts_with("in ")) rest.remove_prefix(3);
  const auto words = event_words(rest);
  // Number and unit must be separate words: "10 m" is read, "10m" is a single word and is refused.
  if (words.size() < 2) return std::nullopt;
  std::string_view number = words[0];
  // from_chars accepts a minus sign but no plus sign, so a plus is taken off by hand.
  if (number.starts_with('+')) number.remove_prefix(1);
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), count);
  // The whole word has to be the number. For "1.5" parsing stops at the point and end falls short
  // of the word's end; a number too large for 64 bits sets error.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  const auto unit = event_span_unit(words[1]);
  // Dividing the limit rather than multiplying the count keeps the test itself from overflowing.
  // For hours the limit is 158112000000 / 3600 = 43920000, so a count of 43920001 is refused
  // before the multiplication below.
  if (!unit || count > kMaxSpanSeconds / *unit || count < -kMaxSpanSeconds / *unit) return std::nullopt;
  const auto moment = now + std::chrono::seconds(count * *unit);
  // Splits the moment into midnight of its day and the time since then. floor rounds down before
  // 1970 too, so the time of day is not negative.
  const auto day = date::floor<date::days>(moment);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss time(moment - day);
  const int year = static_cast<int>(ymd.year());
  // The span limit keeps the date arithmetic in range; the year that results still has to be one
  // of four digits at most.
  if (year < 1 || year > 9999) return std::nullopt;
  return std::to_string(time.seconds().count()) + " " + std::to_string(time.minutes().count()) + " " +
         std::to_string(time.hours().count()) + " " + std::to_string(static_cast<unsigned>(ymd.day())) + " " +
         std::to_string(static_cast<unsigned>(ymd.month())) + " * " + std::to_string(year);
}

EventTool::EventTool(db::DbPool pool, LocalNow now) : pool_(std::move(pool)), now_(std::move(now)) {
  // Without a clock from the caller, the machine's own zone is used. Passing one in makes the
  // result of "at" depend on a chosen time, as a test needs.
  if (!now_) {
    now_ = [] {
      const auto instant = date::floor<std::chrono::seconds>(std::chrono::system_clock::now());
      const auto* zone = common::zone::machine_zone();
      // When no zone is found, the UTC time is taken as the local time.
      return zone ? zone->to_local(instant) : date::local_seconds(instant.time_since_epoch());
    };
  }
}

// Callable only on an rvalue, as in EventTool(pool).with_runner(r). The tool's contents move into
// the returned one, so the object it was called on should not be used afterwards.
EventTool EventTool::with_runner(AgentTaskRunner runner) && {
  runner_ = std::move(runner);
  return std::move(*this);
}

std::string EventTool::description() const {
  return "Schedule and manage recurring tasks \u2014 cron jobs, reminders, and routines.\n"
         "\n"
         "Actions:\n"
         "- create: Schedule a new task (cron expression)\n"
         "- list: List all scheduled tasks\n"
         "- delete: Remove a scheduled task by name\n"
         "- pause: Disable a task (keeps it, won't fire)\n"
         "- resume: Re-enable a paused task\n"
         "- run: Immediately trigger a task\n"
         "- history: Show execution history for a task\n"
         "\n"
         "Examples:\n"
         "  event(action: \"create\", name: \"reminder\", at: \"in 10 minutes\", task_type: \"agent\", prompt: "
         "\"Remind user about the meeting\")\n"
         "  event(action: \"create\", name: \"daily-backup\", cron: \"0 0 2 * * *\", task_type: \"bash\", command: "
         "\"./backup.sh\")\n"
         "  event(action: \"create\", name: \"check-in\", cron: \"0 30 9 * * *\", task_type: \"agent\", prompt: "
         "\"Check the server\")\n"
         "  event(action: \"list\")\n"
         "  event(action: \"run\", name: \"daily-backup\")";
}

nlohmann::json EventTool::schema() const {
  const auto text = [](std::string description) {
    return nlohmann::json{{"type", "string"}, {"description", std::move(description)}};
  };
  nlohmann::json action = text("Action to perform");
  // The same action names stand in description, in the check in run and in its error text; a new
  // action has to be added to each of them.
  action["enum"] = {"create", "list", "delete", "pause", "resume", "run", "history"};
  nlohmann::json task_type = text("Task type: bash (shell command) or agent (LLM prompt)");
  task_type["enum"] = {"bash", "agent"};
  // Only action is required, because what else is needed depends on it; run and create check the
  // rest and name the missing member in their errors.
  return {{"type", "object"},
          {"properties",
           {{"action", action},
            {"name", text("Task name (unique identifier)")},
            {"cron", text("Cron expression: second minute hour day month weekday [year] (e.g. \"0 30 9 * * *\" = "
                          "9:30 AM daily, \"0 30 9 * * * *\" with year wildcard)")},
            {"at", text("Relative time for one-shot tasks (e.g. \"in 5 minutes\", \"in 1 hour\"). Converted to a "
                        "cron expression automatically.")},
            {"task_type", task_type},
            {"command", text("Shell command (for bash tasks)")},
            {"prompt", text("Agent prompt (for agent tasks)")}}},
          {"required", {"action"}}};
}

ToolResult EventTool::execute(const ToolContext&, nlohmann::json input, std::stop_token stop) const {
  return run(input, std::move(stop));
}

ToolResult EventTool::run(const nlohmann::json& input, std::stop_token stop) const {
  const auto domain = parse_domain_input(input);
  if (!domain) return ToolResult::error("Failed to parse input: " + domain.error());
  const std::string& action = domain->action;
  // Handled before the name is looked at, since it is the one action that needs none.
  if (action == "list") return list();
  // Checked ahead of the name, so that a misspelled action is reported as such and not as a
  // missing name.
  if (action != "create" && action != "delete" && action != "pause" && action != "resume" && action != "run" &&
      action != "history") {
    return ToolResult::error("Unknown action: " + action +
                             ". Available: create, list, delete, pause, resume, run, history");
  }
  const auto name = event_text(input, "name");
  if (!name) return ToolResult::error("name is required");
  if (action == "create") return create(input, *name);
  if (action == "pause") {
    if (auto done = db::queries::disable_cron_job(pool_, *name); !done) {
      return ToolResult::error("Failed to pause: " + done.error().message());
    }
    return ToolResult::ok("Paused task: " + *name);
  }
  if (action == "resume") {
    if (auto done = db::queries::enable_cron_job(pool_, *name); !done) {
      return ToolResult::error("Failed to resume: " + done.error().message());
    }
    return ToolResult::ok("Resumed task: " + *name);
  }
  if (action == "delete") {
    const auto deleted = db::queries::delete_cron_job(pool_, *name);
    if (!deleted) return ToolResult::error("Failed to delete: " + deleted.error().message());
    // The query succeeds even when no row matched; a count of 0 is how an unknown name shows.
    if (*deleted == 0) return ToolResult::error("Task '" + *name + "' not found");
    return ToolResult::ok("Deleted task: " + *name);
  }
  if (action == "run") return run_task(*name, std::move(stop));
  // Only history is left here: the check above let no other action through, and the rest have
  // returned.
  return history(*name);
}

// Settles the schedule first, then what the task runs, and stores the job last, so a refused input
// leaves nothing behind. cron wins when both cron and at are given; an empty cron counts as absent
// and lets at be used.
ToolResult EventTool::create(const nlohmann::json& input, const std::string& name) const {
  std::string schedule;
  if (const auto cron = event_text(input, "cron")) {
    // Stored unparsed, a bad expression would be reported as created and never fire.
    if (!common::cron::parse(*cron)) return ToolResult::error("Invalid cron expression: '" + *cron + "'");
    schedule = *cron;
  } else if (const auto at = event_text(input, "at")) {
    // The clock is read once, at creation; the stored expression is a fixed moment and does not
    // shift afterwards.
    const auto converted = relative_to_cron(*at, now_());
    if (!converted) {
      return ToolResult::error("Could not parse '" + *at +
                               "'. Use format like 'in 5 minutes', 'in 1 hour', 'in 30 seconds'.");
    }
    schedule = *converted;
  } else {
    return ToolResult::error("Either 'cron' or 'at' is required. Use cron: \"0 30 9 * * *\" or at: \"in 5 minutes\".");
  }
  const std::string task_type = event_text(input, "task_type", true).value_or("bash");
  std::string command;
  std::optional<std::string> message;
  // An agent task carries its prompt in message and leaves command empty; otherwise command is
  // filled and message stays unset. A missing prompt is stored as an empty one, which run_task
  // answers with its own error.
  if (task_type == "agent") {
    message = event_text(input, "prompt", true).value_or("");
  } else {
    const auto given = event_text(input, "command");
    if (!given) return ToolResult::error("command is required for bash tasks");
    command = *given;
  }
  // The view points into message, which must outlive the query below. Unset and empty stay
  // distinct: unset means the task has no message at all.
  const std::optional<std::string_view> message_view =
      message ? std::optional<std::string_view>(*message) : std::nullopt;
  const auto created = db::queries::create_cron_job(pool_, name, schedule, command, task_type, message_view,
                                                    std::nullopt, std::nullopt, true);
  if (!created) return ToolResult::error("Failed to create task: " + created.error().message());
  return ToolResult::ok("Created scheduled task '" + name + "' (id=" + std::to_string(created->id) + "): " + schedule +
                        " (" + task_type + ")");
}

ToolResult EventTool::list() const {
  const auto jobs = db::queries::list_cron_jobs(pool_, 100, 0);
  if (!jobs) return ToolResult::error("Failed to list tasks: " + jobs.error().message());
  if (jobs->empty()) return ToolResult::ok("No scheduled tasks.");
  // The number is that of the jobs this query returned, not a separately counted total.
  std::string text = std::to_string(jobs->size()) + " scheduled tasks:\n";
  for (std::size_t i = 0; i < jobs->size(); ++i) {
    const auto& job = (*jobs)[i];
    // The heading already ends its line, so the break goes before each entry but the first and the
    // text has no trailing newline.
    if (i > 0) text += "\n";
    text += "- " + job.name + " [" + (event_enabled(job.enabled) ? "enabled" : "disabled") + "] (" + job.task_type +
            ") \u2014 " + job.schedule;
  }
  return ToolResult::ok(std::move(text));
}

// Looks up the job, opens a history entry, runs the task in this thread and closes the entry with
// the outcome.
ToolResult EventTool::run_task(const std::string& name, std::stop_token stop) const {
  const auto job = db::queries::get_cron_job(pool_, name);
  if (!job) return ToolResult::error("Failed to find task: " + job.error().message());
  // The outer result tells whether the query worked, the inner optional whether such a job exists.
  if (!*job) return ToolResult::error("Task '" + name + "' not found");
  const auto opened = db::queries::start_cron_history(pool_, (*job)->id);
  if (!opened) return ToolResult::error("Failed to create history: " + opened.error().message());

  // From here on the history entry is open. The branches below therefore set result instead of
  // returning, so that record_run_end is reached for failures too; a new branch has to do the
  // same.
  tasks::ManualResult result;
  const auto& task_type = (*job)->task_type;
  if (task_type == "agent") {
    const auto& message = (*job)->message;
    if (!message || message->empty()) {
      result = {false, "No prompt configured for agent task"};
    } else if (!runner_) {
      result = {false, "Agent task '" + name + "' \u2014 runner not available. Run via the scheduler or API."};
    } else if (auto reply = runner_(*message, stop)) {
      result = {true, std::move(*reply)};
    } else {
      // reply is still in scope in the else of the if that declared it, and here it holds the
      // error.
      result = {false, "Agent task failed: " + reply.error()};
    }
  } else if (task_type == "bash") {
    result = tasks::manual_result(tasks::run_command((*job)->command, {}, stop));
  } else {
    result = {false, "Unknown task type: " + task_type};
  }
  tasks::record_run_end(pool_, opened->id, (*job)->id, result.success, result.text);
  if (result.success) return ToolResult::ok("Task '" + name + "' executed successfully:\n" + result.text);
  return ToolResult::error("Task '" + name + "' failed:\n" + result.text);
}

ToolResult EventTool::history(const std::string& name) const {
  const auto job = db::queries::get_cron_job(pool_, name);
  if (!job) return ToolResult::error("Failed to find task: " + job.error().message());
  if (!*job) return ToolResult::error("Task '" + name + "' not found");
  const auto runs = db::queries::list_cron_history(pool_, (*job)->id, 10, 0);
  if (!runs) return ToolResult::error("Failed to get history: " + runs.error().message());
  if (runs->empty()) return ToolResult::ok("No execution history for '" + name + "'.");
  std::string text = "History for '" + name + "':\n";
  for (std::size_t i = 0; i < runs->size(); ++i) {
    const auto& entry = (*runs)[i];
    if (i > 0) text += "\n";
    // The explicit std::string starts the concatenation, since two character pointers cannot be
    // added. A run without output shows "-".
    text += std::string("- [") + (event_enabled(entry.success) ? "OK" : "FAIL") + "] " + entry.output.value_or("-");
  }
  return ToolResult::ok(std::move(text));
}

}  // namespace vexo::tools::event_tool
