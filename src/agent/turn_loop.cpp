// The run's task and its turn loop: preparation once, then passes until the model stops, a hook stops the
// run, the run is cancelled or the iteration limit is used up; memory extraction is scheduled at the end.
#include <chrono>

#include "agent/history_repair.hpp"
#include "agent/prompt.hpp"
#include "agent/pruning.hpp"
#include "agent/run_loop.hpp"
#include "agent/skill_selection.hpp"
#include "common/log.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/sessions.hpp"

namespace vexo::agent::runner {
namespace {

// Whole seconds since the Unix epoch, with the fraction cut off.
std::int64_t loop_wall_clock_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Preparation: persona, memory, objective, skills, base prompt, run start, objective detection.
RunState loop_prepare(const RunInputs& in) {
  RunState state;
  const RunServices& services = in.services;
  if (!in.role_id.empty()) state.role = services.roles->find(in.role_id);

  const LoadedMemory memory = services.extensions.memory->load(in.user_id);
  // The role's name wins over the name in the agent profile; with neither, agent_name keeps its
  // initial value. This must be settled before identity_prompt, which takes the name as an
  // argument.
  if (state.role) {
    state.agent_name = state.role->name;
  } else if (memory.agent_profile_name) {
    state.agent_name = *memory.agent_profile_name;
  }
  state.memory_context_text = services.extensions.memory->identity_prompt(memory, state.agent_name);
  // Memories are looked up by the prompt's text, so a run without a prompt gets the identity part
  // alone.
  if (!in.prompt.empty()) {
    state.memory_context_text +=
        services.extensions.memory->relevant_memories(in.user_id, in.prompt, memory.memory_ids);
  }

  // A failed lookup is treated like a session without a task: active_objective stays as it was,
  // and run_loop reads an empty one as "no active task".
  auto objective = db::queries::get_active_task(services.sessions.db(), in.session_id);
  if (objective) state.active_objective = *objective;

  SelectedSkills skills = select_skills(in.force_skill, in.prompt, services.skills);
  state.skill_lines = std::move(skills.lines);
  state.skill_body = std::move(skills.body);

  std::string base;
  // A system text given by the caller takes the place of the built prompt. Only the memory text is
  // combined with it here; the role's prompt, the skills and the model list go into the other
  // branch alone.
  if (!in.system.empty()) {
    base = prompt::memory_context_section(in.system, state.memory_context_text);
  } else {
    prompt::BasePromptContext context{
        .agent_name = state.agent_name,
        .skill_lines = state.skill_lines,
        .model_list = in.model_list,
        .active_skill = state.skill_body,
        .memory_context = state.memory_context_text,
        .identity = state.role ? std::optional<std::string>(state.role->role_prompt) : std::nullopt,
    };
    base = prompt::build_base_prompt(context);
  }
  // The personality goes in front of either kind of base. The test for an empty one keeps the
  // prompt from starting with two blank line ends.
  if (in.personality && !in.personality->empty()) base = *in.personality + "\n\n" + base;
  state.base_prompt = std::move(base);
  // Taken once per run, so that each pass splits its freshly loaded history at the same moment.
  state.run_start = loop_wall_clock_seconds();

  // The stored rows as they are: loading a history only leaves out tool messages, never the user's.
  std::string objective_input;
  const std::string chat_id = chat_id_for_session(services.sessions, in.session_id);
  if (auto messages = db::queries::list_chat_messages(services.sessions.db(), chat_id)) {
    // Searches from the end for the newest user message. If the listing fails or holds no such
    // message, the text stays empty and the objective detection is started with it all the same.
    for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
      if (it->role == "user") {
        objective_input = it->content;
        break;
      }
    }
  }
  services.extensions.objectives->start(in.session_id, objective_input);
  return state;
}

// One pass after the loop head: history, request, provider call, reply.
PassResult loop_pass(const RunInputs& in, RunState& state, RunEventSink& events,
                     const orchestration::steering::SteeringPipeline& steering) {
  const RunServices& services = in.services;
  // Loaded again on each pass instead of being carried over in the state, which lets a pass see
  // rows stored since the previous one.
  auto loaded = load_repaired_history(services.sessions, in.session_id);
  if (!loaded) return {PassOutcome::EndWithError, "failed to load messages: " + loaded.error().message()};
  std::vector<db::queries::ChatMessage> history = std::move(*loaded);
  if (history.empty()) {
    auto name = get_session_cached(services.sessions, in.session_id);
    // This text serves only the log and the error. For session "s1" without a cached name it reads
    // "(unresolved, fallback=chat-s1)".
    const std::string chat_id = name ? *name : "(unresolved, fallback=chat-" + in.session_id + ")";
    VLOG_WARN(kLogTarget, "No messages in session — session_key may not have been cached",
              {{"session_id", in.session_id}, {"chat_id", chat_id}});
    return {PassOutcome::EndWithError,
            "No messages in session (session_id=" + in.session_id + ", chat_id=" + chat_id + ")"};
  }
  pruning::SplitHistory split = pruning::split_history(std::move(history), state.run_start);
  // A failed load and an empty summary are handled alike. A stored summary is used as it is; one
  // is built only when there are older messages that it has to stand for.
  std::string summary = load_session(services.sessions, in.session_id).value_or(std::string());
  if (!split.older.empty() && summary.empty()) {
    summary = pruning::build_context_summary(split.older, state.active_objective);
  }

  auto assembled = assemble_request(in, state, steering, std::move(split.recent), summary);
  if (!assembled) return {PassOutcome::EndQuietly, {}};
  CallResult call = call_provider(in, state, std::move(*assembled), events);
  // Without a reply, the verdict that call_provider put into call.pass decides how the run goes
  // on.
  if (!call.reply) return call.pass;
  return handle_reply(in, state, std::move(*call.reply), events);
}

// After the loop was left: memory extraction for sessions with something to remember.
void loop_finish(const RunInputs& in) {
  if (in.services.providers->size() == 0 || in.skip_memory_extract) return;
  auto messages = load_chat_messages(in.services.sessions, in.session_id);
  // Extraction is optional work, so a failed load ends it silently, as does a chat of three
  // messages or fewer.
  if (!messages || messages->size() < 4) return;
  in.services.extensions.memory->schedule_extraction(std::move(*messages), in.user_id, in.session_id);
}

}  // namespace

// Gives an error only for EndWithError; cancellation and a quiet end count as success. Those three
// return directly and skip loop_finish, whereas a hook's stop, LeaveLoop and a used-up limit all
// reach it.
std::expected<void, std::string> run_loop(const RunInputs& in, RunEventSink& events,
                                          const orchestration::steering::SteeringPipeline& steering) {
  RunState state = loop_prepare(in);
  const std::size_t last = in.max_iterations;
  std::size_t next = 1;
  bool exhausted = false;
  // The counter moves on before the pass runs, so a pass that ends with NextPass has used up an
  // iteration. It is never raised above the limit and so can't overflow; the flag ends the loop
  // instead. A limit of 3 gives iterations 1, 2 and 3, and a limit of 0 runs no pass but still
  // reaches loop_finish.
  while (!exhausted && next <= last) {
    state.iteration = next;
    if (next < last) {
      ++next;
    } else {
      exhausted = true;
    }
    // Checked ahead of the hook, so a cancelled run doesn't ask it again.
    if (in.cancel.stop_requested()) {
      VLOG_INFO(kLogTarget, "run cancelled before iteration " + std::to_string(state.iteration),
                {{"session_id", in.session_id}});
      return {};
    }
    if (auto stop = in.services.extensions.hooks->should_stop(in.session_id, state.iteration, state.called_tool_names,
                                                              !state.active_objective.empty())) {
      if (stop->reason) {
        VLOG_INFO(kLogTarget, "hook requested stop",
                  {{"session_id", in.session_id}, {"turn", state.iteration}, {"reason", *stop->reason}});
      } else {
        VLOG_INFO(kLogTarget, "hook requested stop", {{"session_id", in.session_id}, {"turn", state.iteration}});
      }
      break;
    }
    VLOG_INFO(kLogTarget, "agentic loop iteration", {{"iteration", state.iteration}, {"session_id", in.session_id}});

    const PassResult pass = loop_pass(in, state, events, steering);
    if (pass.outcome == PassOutcome::NextPass) continue;
    if (pass.outcome == PassOutcome::EndQuietly) return {};
    if (pass.outcome == PassOutcome::EndWithError) return std::unexpected(pass.error);
    break;  // LeaveLoop
  }
  loop_finish(in);
  return {};
}

void agent_task(RunInputs inputs, ai::StreamSender sender) {
  // The callback has to be moved out before the rest of inputs is moved into run below; afterwards
  // inputs would have none left to give.
  RunEventSink events(std::move(sender), std::move(inputs.on_event));
  {
    const RunInputs run = std::move(inputs);
    const orchestration::steering::SteeringPipeline steering = orchestration::steering::SteeringPipeline::builtin();
    auto result = run_loop(run, events, steering);
    // A failed run sends Error and then Done; a successful or cancelled one adds no Error here.
    // Done therefore marks the end of the run, not its success.
    if (!result) {
      ai::StreamEvent error;
      error.kind = ai::StreamEventKind::Error;
      error.error = "Agent error: " + result.error();
      events.send(std::move(error));
    }
  }
  // Everything the run held is gone before the caller can see the end of the channel.
  ai::StreamEvent done;
  done.kind = ai::StreamEventKind::Done;
  events.send(std::move(done));
}

}  // namespace vexo::agent::runner
