// Starting, carrying and cancelling workflow runs.
#include <thread>

#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "db/queries/chats.hpp"
#include "server/chat/chat_context.hpp"
#include "server/workflows/workflow_manager.hpp"
#include "workflow/run_tool.hpp"

namespace vexo::server {
namespace {

constexpr const char* kManagerRunsTarget = "vexo_server::workflow_manager";
constexpr const char* kRunsNoProvider = "no AI provider available";
// Caps only the run output quoted in the completion message. The heading is added on top, so the
// posted text can be longer.
constexpr std::size_t kAutomationOutputLimit = 4000;

// The replace handler matters because inputs come from callers: with nlohmann's default strict
// handler, dump throws on a string that is not valid UTF-8. An indent of -1 keeps the result on
// one line.
std::string runs_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Starts with a space so that it can follow a bold heading directly: name "Daily" and trigger
// "cron" give " — Daily (cron)".
std::string runs_automation_title(const std::string& name, const std::string& trigger) {
  return " — " + name + " (" + trigger + ")";
}

}  // namespace

// Tests the prefix only: "mcp__files" is withheld from inline runs, while "my_mcp__files" passes.
bool WorkflowManagerImpl::passes_inline_filter(std::string_view tool_name) { return !tool_name.starts_with("mcp__"); }

// Makes a run visible to cancel and wait_until_idle. Callers do this before starting the thread,
// so a run can be cancelled as soon as its id is returned. The map and the task share the returned
// control. A null role_id means an installed workflow, which has no entry in role_runs_. The two
// mutexes are taken one after the other and never nested, so they need no lock order.
std::shared_ptr<workflow::RunControl> WorkflowManagerImpl::register_run(const std::string& run_id,
                                                                        const std::string* role_id) {
  auto control = std::make_shared<workflow::RunControl>();
  {
    std::lock_guard lock(active_mutex_);
    active_runs_.insert_or_assign(run_id, control);
  }
  if (role_id != nullptr) {
    std::lock_guard lock(role_mutex_);
    role_runs_[*role_id].push_back(run_id);
  }
  return control;
}

// Undoes register_run and must get the same role_id, or the id stays behind in role_runs_.
void WorkflowManagerImpl::unregister_run(const std::string& run_id, const std::string* role_id) {
  {
    std::lock_guard lock(active_mutex_);
    active_runs_.erase(run_id);
  }
  if (role_id != nullptr) {
    std::lock_guard lock(role_mutex_);
    if (auto found = role_runs_.find(*role_id); found != role_runs_.end()) {
      std::erase(found->second, run_id);
      // A role whose last run ended loses its entry, so role_run_ids lists only roles that still
      // have runs.
      if (found->second.empty()) role_runs_.erase(found);
    }
  }
  // The erase above happened under active_mutex_, which wait_until_idle holds while it tests its
  // condition, so a waiter cannot miss the change.
  active_changed_.notify_all();
}

void WorkflowManagerImpl::start_detached(RunTask task, bool inline_run) {
  // The thread holds a shared_ptr to the manager, which keeps it alive until the run ends. This
  // needs the manager to be owned by a shared_ptr already. The lambda is mutable because the task
  // is moved out of it. Nothing joins the thread; wait_until_idle is how others learn that runs
  // are over.
  std::thread([self = shared_from_this(), task = std::move(task), inline_run]() mutable {
    if (inline_run) {
      self->execute_inline_in_background(std::move(task));
    } else {
      self->execute_in_background(std::move(task));
    }
  }).detach();
}

// Does the checks that can be reported to the caller, then returns the run id while the workflow
// still has to execute. An error here means no thread was started. Later failures reach the caller
// only through the run row and the published events.
std::expected<std::string, std::string> WorkflowManagerImpl::run(const std::string& workflow_id, nlohmann::json inputs,
                                                                 const std::string& trigger_type,
                                                                 tools::Origin origin) {
  auto row = db::queries::get_workflow(services_.db, workflow_id);
  if (!row) return std::unexpected(row.error().message());
  // The lookup has two layers: the outer error is a failed query, checked above, and an empty
  // inner value means there is no workflow with that id.
  if (!*row) return std::unexpected("workflow not found: " + workflow_id);
  if ((*row)->is_enabled == 0) return std::unexpected("workflow is disabled");
  auto definition = load_definition(**row);
  if (!definition) return std::unexpected("parse error: " + definition.error());

  const std::string run_id = common::random::uuid_v4();
  const std::string session_key = "workflow-" + workflow_id + "-" + run_id;
  // The row comes before registration and the thread, because both cancel and the worker update it
  // by run id and need it to exist.
  auto created = db::queries::create_workflow_run(services_.db, run_id, workflow_id, trigger_type, std::nullopt,
                                                  runs_compact_json(inputs), session_key);
  if (!created) return std::unexpected("create_workflow_run: " + created.error().message());
  auto control = register_run(run_id, nullptr);
  // Carries the stored row's name, not the definition's, into the events. Role id and emit stay
  // empty, and false selects execute_in_background.
  start_detached(RunTask{run_id, trigger_type, std::move(*definition), std::move(inputs), std::move(control), origin,
                         workflow_id, (*row)->name, "", std::nullopt},
                 false);
  return run_id;
}

// Like run, but the definition arrives as text and belongs to a role instead of a stored workflow,
// so there is no lookup and no enabled check. For role "r1" the row's workflow column holds
// "role:r1" and its session key is "role-r1-" followed by the run id.
std::expected<std::string, std::string> WorkflowManagerImpl::run_inline(std::string definition, nlohmann::json inputs,
                                                                        const std::string& trigger_type,
                                                                        const std::string& role_id,
                                                                        std::optional<std::string> emit,
                                                                        tools::Origin origin) {
  auto parsed = workflow::WorkflowDef::parse(definition);
  if (!parsed) return std::unexpected("parse inline workflow: " + parsed.error().message());
  const std::string run_id = common::random::uuid_v4();
  const std::string session_key = "role-" + role_id + "-" + run_id;
  auto created = db::queries::create_workflow_run(services_.db, run_id, "role:" + role_id, trigger_type, std::nullopt,
                                                  runs_compact_json(inputs), session_key);
  if (!created) return std::unexpected("create_workflow_run: " + created.error().message());
  auto control = register_run(run_id, &role_id);
  // Copied before *parsed is moved into the task; reading parsed->name afterwards would give an
  // unspecified value.
  std::string name = parsed->name;
  start_detached(RunTask{run_id, trigger_type, std::move(*parsed), std::move(inputs), std::move(control), origin, "",
                         std::move(name), role_id, std::move(emit)},
                 true);
  return run_id;
}

// Builds what both kinds of run have in common. It copies from the task instead of moving, since
// the callers still read the name, ids and definition afterwards. The provider is not set here, so
// each caller must add it before executing.
workflow::ExecuteRequest WorkflowManagerImpl::engine_request(const RunTask& task, workflow::ToolList tools,
                                                             const std::string& entity_type,
                                                             const std::string& entity_id,
                                                             const std::string& session_key) const {
  workflow::ExecuteRequest request(services_.db);
  request.emit_source = task.emit;
  request.inputs = task.inputs;
  request.trigger_type = task.trigger_type;
  request.tools = std::move(tools);
  request.run_id = task.run_id;
  request.control = task.control;
  request.skill_texts = skill_texts(task.definition);
  request.event_bus = services_.event_bus;
  request.context.session_key = session_key;
  request.context.origin = task.origin;
  // Tool calls run with the entity's own rights: the permissions and grants it resolves to.
  if (auto entity = build_chat_context(services_.db, entity_type, entity_id)) {
    // If the entity cannot be resolved, the run still goes ahead with whatever permissions and
    // grants a new request starts with.
    request.context.permissions = entity->permissions;
    request.context.resource_grants = entity->resource_grants;
  }
  return request;
}

// Collects the body of each skill that the activities name. A skill that is not found or has an
// empty body is left out without an error. Having no loader and finding no text give the same
// empty result.
std::optional<workflow::SkillTexts> WorkflowManagerImpl::skill_texts(const workflow::WorkflowDef& definition) const {
  if (!services_.skill_loader) return std::nullopt;
  workflow::SkillTexts texts;
  for (const auto& activity : definition.activities) {
    for (const auto& name : activity.skills) {
      // Activities may share a skill; once its text is held, it is not loaded again.
      if (texts.contains(name)) continue;
      auto skill = services_.skill_loader->get(name);
      if (skill && !skill->body.empty()) texts.emplace(name, skill->body);
    }
  }
  if (texts.empty()) return std::nullopt;
  return texts;
}

// Thread body of an installed run. It ends in one of four ways: no provider, completed, cancelled
// or failed. Each path leaves the row and the announcements settled before unregister_run, because
// the run counts as active until then.
void WorkflowManagerImpl::execute_in_background(RunTask task) {
  // These references point into the task, so the task itself must not be moved from in this
  // function.
  const std::string& run_id = task.run_id;
  const std::string& workflow_id = task.workflow_id;
  auto provider = services_.providers ? services_.providers->first() : nullptr;
  if (!provider) {
    (void)task.control->finish([&] {
      // Runs inside the control's finish, so that a cancel that came first keeps its own status
      // and no failure is announced over it. A failed write is logged, and the event still goes
      // out.
      if (auto done = db::queries::update_workflow_run(services_.db, run_id, "failed", std::nullopt, kRunsNoProvider);
          !done) {
        VLOG_WARN(kManagerRunsTarget, "failed to update workflow run status",
                  {{"run_id", run_id}, {"error", done.error().message()}});
      }
      services_.hub->send("workflow_run_failed",
                          {{"workflowId", workflow_id}, {"runId", run_id}, {"error", kRunsNoProvider}});
    });
    // Ended either way (failed here, or cancelled before): the row learns when.
    (void)db::queries::stamp_workflow_run_completed(services_.db, run_id);
    // Comes last, since wait_until_idle may return as soon as the run has left the active map.
    unregister_run(run_id, nullptr);
    return;
  }

  auto tools = workflow::wrap_registry_tools(services_.tools, false);
  VLOG_INFO(kManagerRunsTarget, "executing workflow in background",
            {{"workflow", workflow_id},
             {"run_id", run_id},
             {"trigger", task.trigger_type},
             {"tools", static_cast<std::uint64_t>(tools.size())}});
  // The session key must be spelled as in run, which stored it in the row. The run acts with the
  // rights of the "main" entity.
  auto request = engine_request(task, std::move(tools), "main", "main", "workflow-" + workflow_id + "-" + run_id);
  request.emit_source.reset();  // installed runs take theirs from the inputs' "_emit"
  request.provider = std::move(provider);
  auto result = workflow::WorkflowEngine::execute(task.definition, std::move(request));

  // Workflow "w1" and run "r9" give the origin "workflow:w1:r9" and, on success, the bus event
  // "workflow.w1.completed".
  const std::string origin = "workflow:" + workflow_id + ":" + run_id;
  // Success is only announced here; unlike the other two branches, this one writes nothing to the
  // run row.
  if (result) {
    services_.hub->send("workflow_run_completed",
                        {{"workflowId", workflow_id}, {"runId", run_id}, {"name", task.name}});
    if (services_.event_bus) {
      services_.event_bus->emit(tools::ToolEvent::make("workflow." + workflow_id + ".completed", origin,
                                                       {{"runId", run_id}, {"name", task.name}}, task.origin));
    }
    VLOG_INFO(kManagerRunsTarget, "workflow completed", {{"workflow", workflow_id}, {"run_id", run_id}});
  } else if (result.error().kind() == workflow::WorkflowError::Kind::Cancelled) {
    // The cancel wrote and announced the outcome; the row only learns when the run stopped.
    (void)db::queries::stamp_workflow_run_completed(services_.db, run_id);
  } else {
    const std::string error = result.error().message();
    // The row is written before the hub and bus events, so a listener that reloads the run on
    // hearing of the failure finds it marked, provided the write worked.
    if (auto done = db::queries::update_workflow_run(services_.db, run_id, "failed", std::nullopt, error); !done) {
      VLOG_WARN(kManagerRunsTarget, "failed to mark workflow run failed",
                {{"run_id", run_id}, {"error", done.error().message()}});
    }
    (void)db::queries::stamp_workflow_run_completed(services_.db, run_id);
    services_.hub->send("workflow_run_failed", {{"workflowId", workflow_id}, {"runId", run_id}, {"error", error}});
    if (services_.event_bus) {
      services_.event_bus->emit(tools::ToolEvent::make("workflow." + workflow_id + ".failed", origin,
                                                       {{"runId", run_id}, {"error", error}}, task.origin));
    }
    VLOG_WARN(kManagerRunsTarget, "workflow failed", {{"workflow", workflow_id}, {"run_id", run_id}, {"error", error}});
  }
  unregister_run(run_id, nullptr);
}

// Thread body of a role's inline run. It follows the same path as execute_in_background, but also
// reports its start and end as messages in the role's chat, and it emits nothing on the event bus
// itself.
void WorkflowManagerImpl::execute_inline_in_background(RunTask task) {
  const std::string& run_id = task.run_id;
  const std::string& role_id = task.role_id;
  // The same key that chat_session_key builds for this role on the "web" channel, so the messages
  // land in the conversation the role already has there. The two formats must stay in step.
  const std::string chat_id = "role:" + role_id + ":web";
  const std::string title = runs_automation_title(task.name, task.trigger_type);
  auto provider = services_.providers ? services_.providers->first() : nullptr;
  if (!provider) {
    (void)task.control->finish([&] {
      (void)db::queries::update_workflow_run(services_.db, run_id, "failed", std::nullopt, kRunsNoProvider);
      // Posted within finish as well, so a run that was cancelled first gets no failure message in
      // the chat.
      post_automation_message(chat_id, "**Automation failed**" + title + ": " + kRunsNoProvider);
      services_.hub->send("workflow_run_failed", {{"roleId", role_id}, {"runId", run_id}, {"error", kRunsNoProvider}});
    });
    (void)db::queries::stamp_workflow_run_completed(services_.db, run_id);
    unregister_run(run_id, &role_id);
    return;
  }

  workflow::ToolList tools;
  // Only names that pass the inline filter are moved over; the rest go away with the temporary
  // list.
  for (auto& tool : workflow::wrap_registry_tools(services_.tools, false)) {
    if (passes_inline_filter(tool->name())) tools.push_back(std::move(tool));
  }
  VLOG_INFO(kManagerRunsTarget, "executing inline workflow in background",
            {{"role", role_id},
             {"run_id", run_id},
             {"trigger", task.trigger_type},
             {"tools", static_cast<std::uint64_t>(tools.size())}});
  (void)task.control->record([&] { post_automation_message(chat_id, "**Automation started**" + title); });
  // Uses the role as the entity, so tools run with the role's permissions and not those of "main".
  // The session key repeats the one run_inline stored.
  auto request = engine_request(task, std::move(tools), "role", role_id, "role-" + role_id + "-" + run_id);
  request.provider = std::move(provider);
  auto result = workflow::WorkflowEngine::execute(task.definition, std::move(request));

  if (result) {
    std::string message = "**Automation completed**" + title;
    // Without output the message is the heading alone. With 5000 ASCII characters of output, the
    // first 4000 follow after a blank line, and nothing marks the cut.
    if (!result->output.empty()) {
      message += "\n\n" + std::string(common::text::utf8_prefix(result->output, kAutomationOutputLimit));
    }
    post_automation_message(chat_id, message);
    services_.hub->send("workflow_run_completed", {{"roleId", role_id}, {"runId", run_id}});
    VLOG_INFO(kManagerRunsTarget, "inline workflow completed", {{"role", role_id}, {"run_id", run_id}});
  } else if (result.error().kind() == workflow::WorkflowError::Kind::Cancelled) {
    (void)db::queries::stamp_workflow_run_completed(services_.db, run_id);
  } else {
    const std::string error = result.error().message();
    (void)db::queries::update_workflow_run(services_.db, run_id, "failed", std::nullopt, error);
    (void)db::queries::stamp_workflow_run_completed(services_.db, run_id);
    post_automation_message(chat_id, "**Automation failed**" + title + ": " + error);
    services_.hub->send("workflow_run_failed", {{"roleId", role_id}, {"runId", run_id}, {"error", error}});
    VLOG_WARN(kManagerRunsTarget, "inline workflow failed", {{"role", role_id}, {"run_id", run_id}, {"error", error}});
  }
  unregister_run(run_id, &role_id);
}

// Stores the message first and sends it to clients only if that worked, so the UI does not show a
// message that would be gone after a reload. A failure is logged and not returned, so it does not
// change the outcome of the run.
void WorkflowManagerImpl::post_automation_message(const std::string& chat_id, const std::string& content) const {
  auto stored = db::queries::append_session_message(services_.db, common::random::uuid_v4(), chat_id, "assistant",
                                                    content, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  if (!stored) {
    VLOG_WARN(kManagerRunsTarget, "failed to post automation message to chat",
              {{"session", chat_id}, {"error", stored.error().message()}});
    return;
  }
  services_.hub->send("chat_message",
                      {{"session_id", chat_id}, {"message", {{"role", "assistant"}, {"content", content}}}});
}

// Marks the run cancelled and returns without waiting for it to stop. The worker thread later
// stamps the end time and unregisters the run, so the id can stay in active_run_ids for a while.
// An unknown id and a run that has already ended give the same error.
std::expected<void, std::string> WorkflowManagerImpl::cancel(const std::string& run_id) {
  std::shared_ptr<workflow::RunControl> control;
  {
    std::lock_guard lock(active_mutex_);
    // Copies the pointer so the lock can be released before the database write below. The copy
    // also keeps the control alive if the worker unregisters the run meanwhile.
    if (auto found = active_runs_.find(run_id); found != active_runs_.end()) control = found->second;
  }
  const bool stopped = control && control->cancel([&] {
    if (auto done =
            db::queries::update_workflow_run(services_.db, run_id, "cancelled", std::nullopt, "cancelled by user");
        !done) {
      // A failed write is only logged; the callback reports nothing back, and the cancel is still
      // announced.
      VLOG_WARN(kManagerRunsTarget, "failed to update cancelled run status",
                {{"run_id", run_id}, {"error", done.error().message()}});
    }
  });
  // A run that recorded its end before the cancel came is no longer active.
  if (!stopped) return std::unexpected("no active run found: " + run_id);
  services_.hub->send("workflow_run_cancelled", {{"runId", run_id}});
  VLOG_INFO(kManagerRunsTarget, "workflow run cancelled", {{"run_id", run_id}});
  return {};
}

// Works on a copy of the role's list, because workers edit the live one through unregister_run as
// runs end. A run may end between the copy and its cancel; that is logged and the loop goes on to
// the next.
void WorkflowManagerImpl::cancel_role_runs(const std::string& role_id) {
  std::vector<std::string> runs;
  {
    std::lock_guard lock(role_mutex_);
    if (auto found = role_runs_.find(role_id); found != role_runs_.end()) runs = found->second;
  }
  for (const auto& run_id : runs) {
    if (auto done = cancel(run_id); !done) {
      VLOG_WARN(kManagerRunsTarget, "failed to cancel role workflow run",
                {{"role_id", role_id}, {"run_id", run_id}, {"error", done.error()}});
    }
  }
  if (!runs.empty()) {
    VLOG_INFO(kManagerRunsTarget, "cancelled running workflows for role",
              {{"role_id", role_id}, {"count", static_cast<std::uint64_t>(runs.size())}});
  }
}

// A snapshot taken under the lock: runs may start or end before the caller looks at it.
std::vector<std::string> WorkflowManagerImpl::active_run_ids() const {
  std::lock_guard lock(active_mutex_);
  std::vector<std::string> out;
  for (const auto& [id, control] : active_runs_) out.push_back(id);
  return out;
}

std::map<std::string, std::vector<std::string>> WorkflowManagerImpl::role_run_ids() const {
  std::lock_guard lock(role_mutex_);
  return role_runs_;
}

// Returns true at once when nothing is active, and false if runs remain when the timeout passes.
// The wait releases the mutex while it sleeps, which lets unregister_run get in. Cancelled runs
// count until their thread unregisters them. It does not stop new runs from starting, so true
// holds only for that moment.
bool WorkflowManagerImpl::wait_until_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(active_mutex_);
  return active_changed_.wait_for(lock, timeout, [&] { return active_runs_.empty(); });
}

}  // namespace vexo::server
