/*
 * Prepares agent runs and launches them. The constructor replaces null services with defaults, and
 * run() then settles the session, the stored user message, the channel and the model on the
 * caller's thread, where a failure can still be returned. What the run needs goes into one
 * RunInputs object, which moves to a detached thread together with the sending end of an event
 * channel, while the caller gets the receiving end. The CurrentRun object is shared with code
 * outside the runner, so it is read and written under its own mutex. Single completions and
 * provider reloads work on the same provider list as the runs.
 */
#include "agent/runner.hpp"

#include <thread>

#include "agent/continuation.hpp"
#include "agent/keyparser.hpp"
#include "agent/objective.hpp"
#include "agent/run_loop.hpp"
#include "agent/run_memory.hpp"
#include "agent/sidecar.hpp"
#include "common/log.hpp"

namespace vexo::agent {

// Reads all the fields under one lock, the same one Runner::run holds while it writes them.
// Without it a tool could get the session of one run together with the permissions of another.
tools::ToolContext CurrentRun::tool_context() {
  std::lock_guard lock(mutex);
  return tools::ToolContext{session_key, session_id, user_id, permissions, resource_grants, origin};
}

// A default is built only where the caller passed null, so one extension can be replaced while the
// others keep their defaults. current_run may be null as well; run() then records nothing.
Runner::Runner(RunServices services, std::shared_ptr<CurrentRun> current_run)
    : steering_(orchestration::steering::SteeringPipeline::builtin()),
      services_(std::move(services)),
      current_run_(std::move(current_run)) {
  if (services_.clock == nullptr) services_.clock = &common::SystemClock::instance();
  // Must come before the extensions below: the memory, screenshot and objective defaults are built
  // with this pointer, and would be given a null list if it were filled in later.
  if (!services_.providers) services_.providers = std::make_shared<ProviderList>();
  if (!services_.extensions.hooks) services_.extensions.hooks = std::make_shared<DispatcherHooks>(services_.hooks);
  if (!services_.extensions.memory) {
    services_.extensions.memory = std::make_shared<DbMemoryServices>(services_.db, services_.providers);
  }
  if (!services_.extensions.screenshots) {
    services_.extensions.screenshots = std::make_shared<sidecar::SidecarVerifier>(services_.providers);
  }
  if (!services_.extensions.continuation) {
    services_.extensions.continuation = std::make_shared<runner::PermissionContinuation>(services_.sessions);
  }
  if (!services_.extensions.objectives) {
    services_.extensions.objectives = std::make_shared<runner::ObjectiveDetection>(services_.db, services_.providers);
  }
  // Replaces the whole extension set, so it has to follow the defaults above, which are part of
  // its input.
  services_.extensions = services_.extensions.filled();
  if (!services_.roles) services_.roles = std::make_shared<SharedRoles>();
}

// The provider check comes first because it touches no storage: a request refused there leaves no
// session and no message behind. Later steps are not rolled back, so when storing the message
// fails, the session that was found or created stays.
std::expected<RunEvents, ai::ProviderError> Runner::run(RunRequest request) const {
  using runner::kLogTarget;
  VLOG_INFO(kLogTarget, "Runner.run() called", {{"session_key", request.session_key}, {"channel", request.channel}});

  const std::size_t provider_count = services_.providers->size();
  if (provider_count == 0) {
    VLOG_WARN(kLogTarget, "No AI providers configured — rejecting run request");
    return std::unexpected(
        ai::ProviderError::request("No AI providers configured. Add API keys in Settings > Providers."));
  }
  VLOG_INFO(kLogTarget, "providers available", {{"provider_count", static_cast<std::uint64_t>(provider_count)}});

  // The same fallback as in reset_session_history. If the two differed, a reset with an empty key
  // would clear another session than the one a run with an empty key writes to.
  const std::string session_key = request.session_key.empty() ? "default" : request.session_key;
  auto session = runner::create_session(services_.sessions, session_key, request.user_id);
  if (!session) {
    const std::string error = session.error().message();
    VLOG_WARN(kLogTarget, "failed to get/create session", {{"error", error}});
    return std::unexpected(ai::ProviderError::request("session error: " + error));
  }
  const std::string session_id = session->id;
  VLOG_INFO(kLogTarget, "session ready", {{"session_id", session_id}});

  // The check is needed because append_session_message rejects a message without content or tool
  // data as an error. Images travel in the metadata of this message, so they are stored only along
  // with a prompt.
  if (!request.prompt.empty()) {
    VLOG_INFO(kLogTarget, "appending user message",
              {{"session_id", session_id}, {"prompt_len", static_cast<std::uint64_t>(request.prompt.size())}});
    std::optional<std::string> metadata;
    if (!request.images.empty()) {
      nlohmann::json images = nlohmann::json::array();
      for (const auto& image : request.images) {
        images.push_back({{"media_type", image.media_type}, {"data", image.data}});
      }
      // The replace handler turns invalid UTF-8 into U+FFFD; with the default strict handler
      // dump() would throw. The shape, an object whose "images" array holds media_type and data,
      // is what store_images reads back when the history is turned into a request.
      metadata =
          nlohmann::json{{"images", std::move(images)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    auto stored = runner::append_session_message(services_.sessions, session_id, "user", request.prompt, std::nullopt,
                                                 std::nullopt, metadata);
    if (!stored) {
      const std::string error = stored.error().message();
      VLOG_WARN(kLogTarget, "failed to append user message", {{"session_id", session_id}, {"error", error}});
      return std::unexpected(ai::ProviderError::request("failed to store message: " + error));
    }
  }

  auto [sender, receiver] = ai::stream_channel();

  std::string channel = request.channel;
  // Parses the local session_key, not the request's, so an empty key is looked at as "default"
  // here too.
  if (channel.empty()) channel = keyparser::parse_session_key(session_key).channel;
  if (channel.empty()) channel = "web";

  // An empty string counts as not set in both places. With override "" and preference "m" the
  // result is "m"; with both empty, the model name handed to the run stays empty.
  std::optional<std::string> requested;
  if (!request.model_override.empty()) {
    requested = request.model_override;
  } else if (request.model_preference && !request.model_preference->empty()) {
    requested = *request.model_preference;
  }
  std::string model;
  if (requested) {
    auto selected = services_.selector ? services_.selector->select_model(*requested) : std::nullopt;
    // A name the selector cannot match does not fail the run: if "x" gives no selection, or there
    // is no selector, "x" itself is passed on.
    model = selected ? *selected : *requested;
  }
  const std::string model_list = services_.selector ? services_.selector->model_list_text() : std::string();

  // Done only once the checks have passed, so a refused request leaves the previous run's data in
  // place. It also has to stand before RunInputs is built, since user_id, permissions and
  // resource_grants are copied here and moved out of the request there.
  if (current_run_) {
    std::lock_guard lock(current_run_->mutex);
    current_run_->session_key = session_key;
    current_run_->session_id = session_id;
    current_run_->origin = request.origin;
    current_run_->user_id = request.user_id;
    current_run_->permissions = request.permissions;
    current_run_->resource_grants = request.resource_grants;
  }

  // The request is used up here and must not be read afterwards. Its images are not handed over,
  // as they are already in the stored message, and the session is passed by id, not by key. The
  // copied cancel token still shares its state with the caller's stop source.
  runner::RunInputs inputs{
      .services = services_,
      .session_id = session_id,
      .system = std::move(request.system),
      .model = std::move(model),
      .user_id = std::move(request.user_id),
      .channel = std::move(channel),
      .model_list = model_list,
      .role_id = std::move(request.role_id),
      .prompt = std::move(request.prompt),
      .force_skill = std::move(request.force_skill),
      .personality = std::move(request.personality),
      .cancel = request.cancel,
      .max_iterations = request.max_iterations == 0 ? 100 : request.max_iterations,
      .permissions = std::move(request.permissions),
      .resource_grants = std::move(request.resource_grants),
      .skip_memory_extract = request.skip_memory_extract,
      .origin = request.origin,
      .on_rate_limit = std::move(request.on_rate_limit),
      .on_event = std::move(request.on_event),
  };
  // The run is not tied to the caller: its handle is not kept, it ends by itself or through its token.
  std::jthread(runner::agent_task, std::move(inputs), std::move(sender)).detach();
  // The explicit move is needed because receiver is a structured binding, which a return statement
  // does not move by itself.
  return std::move(receiver);
}

// Dereferences the list without a check because the constructor guarantees one. No session is
// opened and CurrentRun is left alone.
std::expected<runner::CompletionText, ai::ProviderError> Runner::complete_once(std::string_view prompt,
                                                                               std::stop_token stop) const {
  return runner::complete_once(*services_.providers, prompt, stop);
}

// Can be const because the list and the selector are changed through pointers, not in the runner
// itself. The entries must not be null, since each one is asked for its id.
void Runner::reload_providers(std::vector<ai::ProviderPtr> providers,
                              const std::map<std::string, std::string>& aliases) const {
  // The count and the ids are taken before the vector is moved into the list, after which it can
  // no longer be relied on.
  const std::size_t count = providers.size();
  std::vector<std::string> models;
  models.reserve(count);
  for (const auto& provider : providers) models.emplace_back(provider->id());
  services_.providers->replace(std::move(providers));
  if (services_.selector) {
    services_.selector->set_models(std::move(models));
    services_.selector->set_aliases(aliases);
  }
  VLOG_INFO(runner::kLogTarget, "reloaded AI providers", {{"count", static_cast<std::uint64_t>(count)}});
}

}  // namespace vexo::agent
