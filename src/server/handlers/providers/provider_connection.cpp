/*
 * Tries out a stored provider profile by sending it a small chat request. The profile is loaded
 * and its credentials checked, a provider is built from it, and the request is then opened on a
 * helper thread while the calling thread waits with a limit. Once the stream is open, its events
 * are read on the calling thread until the stream ends, fails or runs out of time. Only a failed
 * or empty profile lookup becomes an error answer; a failed test is an ordinary answer with
 * success false.
 */
#include "server/handlers/providers/provider_connection.hpp"

#include <nlohmann/json.hpp>
#include <thread>

#include "common/oneshot.hpp"
#include "config/models.hpp"
#include "db/queries/provider_profiles.hpp"
#include "server/handlers/common/request.hpp"
#include "server/startup/provider_loading.hpp"

namespace vexo::server::handlers::provider {

namespace {

using Json = nlohmann::json;
using Opened = std::expected<ai::StreamReceiver, ai::ProviderError>;

// The texts name the production limits; tests only shorten the waits.
constexpr std::string_view kOpenTimedOut = "Connection timed out after 15 seconds";
constexpr std::string_view kTestTimedOut = "Connection timed out after 60 seconds";
constexpr std::string_view kNoResponse = "No response received from provider";

ai::ChatRequest connection_request() {
  ai::ChatRequest request;
  ai::ChatMessage message;
  message.role = "user";
  message.content = "Say OK";
  request.messages.push_back(std::move(message));
  request.max_tokens = 16;
  request.thinking = false;
  return request;
}

// The credential check before anything is built: the local server needs none, the gateway can sign in with
// the installation identity, every other service needs a key unless the profile says it is local.
bool connection_missing_key(const db::queries::AuthProfile& profile, const std::string& bot_id) {
  // A stored key satisfies every provider, so the exceptions below matter only for an empty one. A
  // NULL auth type reads as "", which is not "local", so such a profile counts as missing its key.
  if (!profile.api_key.empty() || profile.provider == "ollama") return false;
  if (profile.provider == "corvanet") return bot_id.empty();
  return profile.auth_type.value_or("") != "local";
}

Json connection_answer(bool success, const std::string& type, std::string_view message) {
  return Json{{"success", success}, {"provider", type}, {"message", message}};
}

}  // namespace

std::expected<std::string, std::string> run_provider_test(ai::Provider& provider, const ProviderTestLimits& limits) {
  // Taken before the stream is opened, so the opening counts towards the total: with the default
  // limits, a stream that opens after 10 seconds has 50 left.
  const auto deadline = std::chrono::steady_clock::now() + limits.total;
  // Declared before the thread, as the thread uses it by reference. Locals are destroyed in
  // reverse order, so the thread is joined while the request still exists.
  const ai::ChatRequest request = connection_request();
  auto [sender, receiver] = common::OneShot<Opened>::make();
  // The request phase blocks, so it runs beside the wait; leaving this scope stops it and waits for it.
  std::jthread opener([&provider, &request, sender = std::move(sender)](std::stop_token stop) mutable {
    (void)sender.send(provider.stream(request, stop));
  });
  auto opened = receiver.receive({}, limits.open);
  if (!opened) return std::unexpected(std::string(kOpenTimedOut));
  if (!*opened) return std::unexpected("Provider error: " + opened->error().message());
  ai::StreamReceiver events = std::move(**opened);
  bool responded = false;
  while (true) {
    // Worked out again for each event, so a provider that keeps sending small pieces cannot
    // stretch the test past the deadline.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::unexpected(std::string(kTestTimedOut));
    auto event = events.receive({}, left);
    if (!event) {
      if (event.error() == common::RecvError::TimedOut) return std::unexpected(std::string(kTestTimedOut));
      // Any receive error other than a timeout is taken as the end of the stream.
      break;
    }
    // Only text counts as a response: a stream with other events alone ends as "No response
    // received". An error event fails the test even after text has arrived.
    if (event->kind == ai::StreamEventKind::Text) responded = true;
    if (event->kind == ai::StreamEventKind::Error) return std::unexpected(event->error.value_or("Unknown error"));
  }
  if (!responded) return std::unexpected(std::string(kNoResponse));
  return std::string(kProviderTestSuccess);
}

middleware::Answer test_provider(const AppState& state, std::string_view id, const ProviderTestOptions& options) {
  auto stored = db::queries::get_auth_profile(state.db, id);
  if (!stored) return error_answer(stored.error());
  if (!*stored) return error_answer(common::AppError::not_found());
  const auto& profile = **stored;
  // The function takes a list of profiles, so this one is passed as a list of one.
  const std::string bot_id = gateway_bot_id({profile});
  if (connection_missing_key(profile, bot_id)) {
    return json_answer(connection_answer(false, profile.provider, "Missing API key"));
  }
  // Read from the file for each test, so the model chosen here follows the latest catalogue edits.
  const auto catalogue = config::models::load_models_config();
  const ProviderSettings settings{state.config.corvanet.quorl_url, bot_id, options.endpoints};
  auto provider = build_profile_provider(profile, profile_model(profile, catalogue), settings);
  if (!provider) {
    return json_answer(connection_answer(false, profile.provider, "Unknown provider type: " + profile.provider));
  }
  auto outcome = run_provider_test(*provider, options.limits);
  if (!outcome) return json_answer(connection_answer(false, profile.provider, outcome.error()));
  return json_answer(connection_answer(true, profile.provider, *outcome));
}

}  // namespace vexo::server::handlers::provider
