// The task kinds of a due job: shell command, agent run, installed workflow and role workflow binding.
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/text.hpp"
#include "db/queries/roles.hpp"
#include "pakt/role.hpp"
#include "server/scheduler/scheduler.hpp"

namespace vexo::server::scheduler {

namespace {

// Text gathered before a failure can come along as output, so the job's history keeps it beside
// the error.
RunOutcome failed(std::string error, std::string output = {}) {
  return RunOutcome{false, std::move(output), std::move(error)};
}

// The command runs to its end, or until `stop` ends it, on the calling thread, so the jobs after
// it in the same tick wait.
RunOutcome run_shell_job(const db::queries::CronJob& job, const Services& services, std::stop_token stop) {
  const auto outcome =
      tools::tasks::scheduled_outcome(tools::tasks::run_command(job.command, services.command_limits, stop));
  return RunOutcome{outcome.success, outcome.output, outcome.error};
}

// Blocks while it drains the run's event stream, joining the text pieces into the output. Event
// kinds other than Text, Error and Done are passed over.
RunOutcome run_agent_job(const db::queries::CronJob& job, const Services& services, std::stop_token stop) {
  agent::RunRequest request;
  // The key depends on the job's name alone, so each run of a job named "daily" uses the session
  // "cron-daily". The hub messages below must carry the same id.
  request.session_key = "cron-" + job.name;
  // A message that is present wins even when it is empty; the command is the prompt just for a job
  // without one.
  request.prompt = job.message ? *job.message : job.command;
  request.system = job.instructions.value_or("");
  request.channel = "cron";
  // The token goes both to the run and to receive() below, so a stop reaches the agent's work as
  // well as the wait for its next event.
  request.cancel = stop;
  auto events = services.run_agent(std::move(request));
  if (!events) {
    VLOG_ERROR(kSchedulerTarget, "agent run failed", {{"job", job.name}, {"error", events.error().message()}});
    return failed(events.error().message());
  }
  std::string output;
  while (auto event = events->receive(stop)) {
    if (event->kind == ai::StreamEventKind::Text) {
      output += event->text;
      if (services.hub) {
        // Clients get each piece as it arrives, while the whole text is still collected for the
        // history.
        services.hub->send("chat_stream", nlohmann::json{{"session_id", "cron-" + job.name}, {"content", event->text}});
      }
    } else if (event->kind == ai::StreamEventKind::Error) {
      // An error event without a text still yields an error, an empty one, so a failed outcome
      // keeps its error present.
      return failed(event->error.value_or(""), std::move(output));
    } else if (event->kind == ai::StreamEventKind::Done) {
      break;
    }
  }
  return RunOutcome{true, std::move(output), std::nullopt};
}

// Success means that run() accepted the workflow: the output is a start message with the value it
// returned, not a result of the workflow's steps.
RunOutcome run_workflow_job(const db::queries::CronJob& job, const Services& services) {
  if (!services.workflows) return failed("workflow manager is not available");
  auto run = services.workflows->run(job.command, nullptr, "cron", tools::Origin::System);
  if (!run) return failed(run.error());
  return RunOutcome{true, "workflow run started: " + *run, std::nullopt};
}

RunOutcome run_role_workflow_job(const db::queries::CronJob& job, const Services& services) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits at each colon: "role:writer:daily" gives "role", "writer", "daily". A further colon
  // gives a fourth part and fails the check below, so neither the role nor the binding may contain
  // one.
  while (true) {
    const auto colon = job.command.find(':', start);
    parts.push_back(job.command.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3 || parts[0] != "role") return failed("invalid role_workflow command: " + job.command);
  auto role = db::queries::get_role(services.pool, parts[1]);
  if (!role) return failed("db error: " + role.error().message());
  // Two layers: the outer result fails when the query does, the inner one is empty when no such
  // role is stored.
  if (!*role) return failed("role not found: " + parts[1]);
  auto config = pakt::role::parse_role_config((*role)->frontmatter);
  if (!config) return failed("parse role config: " + config.error().message());
  const auto binding = config->workflows.find(parts[2]);
  if (binding == config->workflows.end()) return failed("binding '" + parts[2] + "' not found in role");
  if (binding->second.activities.empty()) return failed("binding has no activities");
  if (!services.workflows) return failed("workflow manager is not available");

  nlohmann::json inputs = nlohmann::json::object();
  for (const auto& [name, value] : binding->second.inputs) inputs[name] = value;
  // The role goes in as the command spells it, but the event name is built from the stored role
  // name: "Code Reviewer" with emit "done" gives "code-reviewer.done".
  auto run =
      services.workflows->run_inline(binding->second.to_inline_workflow(parts[2]), std::move(inputs), "schedule",
                                     parts[1], slugify(binding->second.emit, (*role)->name), tools::Origin::System);
  if (!run) return failed(run.error());
  return RunOutcome{true, "inline workflow run started: " + *run, std::nullopt};
}

}  // namespace

// Spaces are the one thing replaced; other punctuation in the name stays in the slug.
std::optional<std::string> slugify(const std::optional<std::string>& emit, std::string_view role_name) {
  if (!emit) return std::nullopt;
  std::string slug = common::text::to_lower(role_name);
  common::text::replace_all(slug, " ", "-");
  return slug + "." + *emit;
}

// Type names must match exactly, so "Agent" is an unknown type, while an empty type counts as a
// shell command. The two workflow kinds get no stop token.
RunOutcome execute_job(const db::queries::CronJob& job, const Services& services, std::stop_token stop) {
  const auto& type = job.task_type;
  if (type.empty() || type == "bash" || type == "shell") return run_shell_job(job, services, stop);
  if (type == "agent") return run_agent_job(job, services, stop);
  if (type == "workflow") return run_workflow_job(job, services);
  if (type == "role_workflow") return run_role_workflow_job(job, services);
  return failed("unknown task type: " + type);
}

}  // namespace vexo::server::scheduler
