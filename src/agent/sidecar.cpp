/*
 * Asks the primary provider about each screenshot on its own thread and waits for all the answers
 * before changing any result. The threads put their answers in a shared record under its mutex;
 * only the waiting thread writes to the slots, which therefore need no lock. A cancelled wait
 * stops and joins the threads and leaves every slot unchanged.
 */
#include "agent/sidecar.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/run_loop.hpp"
#include "common/log.hpp"

namespace vexo::agent::sidecar {
namespace {

constexpr std::string_view kVerifySystemPrompt =
    "You verify browser automation actions. Given a screenshot taken immediately after an action, describe what "
    "you see in 1-2 SHORT sentences. Focus on: Was the action successful? What is the current page state? Be "
    "concise. Do not describe the screenshot in detail.";

// What the verification tasks share with the waiting run: each task's description once it has finished.
struct Verifications {
  std::mutex mutex;
  std::condition_variable_any changed;
  // The inner optional is empty when a task finished without a description, which still counts as
  // finished for the wait.
  std::vector<std::optional<std::optional<std::string>>> finished;  // per slot: unset while running
};

std::optional<std::string> sidecar_describe(ai::Provider& provider, const ai::ChatRequest& request,
                                            std::stop_token stop) {
  auto stream = provider.stream(request, stop);
  if (!stream) {
    VLOG_DEBUG(kLogTarget, "sidecar verification failed: " + stream.error().message());
    return std::nullopt;
  }
  std::string text;
  while (auto event = stream->receive(stop)) {
    // Text received before an Error event is kept; only an empty text counts as no description.
    if (event->kind == ai::StreamEventKind::Error || event->kind == ai::StreamEventKind::Done) break;
    if (event->kind == ai::StreamEventKind::Text) text += event->text;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// Only the first fallback is considered. The provider is the part before the first slash and the
// model the part after the last: with provider "a", "a/b" gives "b" and "a/b/c" gives "c", while
// "b" alone gives the empty string.
std::string side_call_model(const config::ModelsConfig& catalogue, std::string_view primary_provider_id) {
  if (!catalogue.defaults || catalogue.defaults->fallbacks.empty()) return {};
  const std::string& first = catalogue.defaults->fallbacks.front();
  const auto slash = first.find('/');
  if (slash == std::string::npos || std::string_view(first).substr(0, slash) != primary_provider_id) return {};
  return first.substr(first.rfind('/') + 1);
}

ai::ChatRequest verification_request(const ToolSlot& slot, std::string model) {
  // Both branches of the conditional name a lasting string, so no temporary copy is made that the
  // split parts could outlive.
  static const std::string kNoImage;
  const auto image = ai::split_image_data_url(slot.result.image ? *slot.result.image : kNoImage);
  ai::ChatMessage message;
  message.role = "user";
  message.content = "Action performed: " + slot.call.name + " \xE2\x80\x94 " + slot.result.content;
  message.images = std::vector<ai::ImageContent>{{std::string(image.media_type), std::string(image.data)}};
  ai::ChatRequest request;
  request.messages.push_back(std::move(message));
  request.system = std::string(kVerifySystemPrompt);
  request.model = std::move(model);
  request.max_tokens = 150;
  return request;
}

SidecarVerifier::SidecarVerifier(std::shared_ptr<const ProviderList> providers, Catalogue catalogue)
    : providers_(std::move(providers)), catalogue_(std::move(catalogue)) {
  if (!catalogue_) catalogue_ = [] { return config::models::load_models_config(); };
}

// Returns false only when the run is cancelled during the wait; having nothing to verify, or
// failed descriptions, still returns true.
bool SidecarVerifier::verify(std::vector<ToolSlot>& slots, const std::string& session_id, std::stop_token cancel) {
  const ai::ProviderPtr primary = providers_ ? providers_->first() : nullptr;
  if (!primary || primary->supports_tool_result_images()) return true;
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].result.image) pending.push_back(i);
  }
  if (pending.empty()) return true;

  const std::string model = side_call_model(catalogue_(), primary->id());
  auto shared = std::make_shared<Verifications>();
  // Sized for every slot so a task can use its slot's index directly. With images only in slots 0
  // and 2 of three, place 1 stays unset for good, which is why the wait checks just the pending
  // indexes.
  shared->finished.resize(slots.size());
  // The tasks watch this source and not their jthread's own token, so without request_stop below
  // the joins would wait for the replies to end by themselves.
  std::stop_source abandon;
  std::vector<std::jthread> tasks;
  for (const std::size_t index : pending) {
    tasks.emplace_back(
        [shared, primary, request = verification_request(slots[index], model), index, stop = abandon.get_token()] {
          auto description = sidecar_describe(*primary, request, stop);
          std::lock_guard lock(shared->mutex);
          shared->finished[index] = std::move(description);
          shared->changed.notify_all();
        });
  }

  std::unique_lock lock(shared->mutex);
  // The wait returns the condition's value, so answers that are all in are used even if the cancel
  // arrives at the same moment.
  const bool all_done = shared->changed.wait(lock, cancel, [&] {
    for (const std::size_t index : pending) {
      if (!shared->finished[index]) return false;
    }
    return true;
  });
  if (!all_done) {
    lock.unlock();
    VLOG_INFO(runner::kLogTarget, "run cancelled during sidecar verification", {{"session_id", session_id}});
    abandon.request_stop();
    return false;  // the tasks are stopped and joined as they go out of scope
  }
  for (const std::size_t index : pending) {
    // The wait has shown the outer optional to be set; an empty inner one leaves the image in
    // place.
    const auto& description = *shared->finished[index];
    if (!description) continue;
    slots[index].result.content += "\n\n[Visual: " + *description + "]";
    slots[index].result.image.reset();
  }
  return true;
}

}  // namespace vexo::agent::sidecar
