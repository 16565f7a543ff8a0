#pragma once
// Chat dispatch over a real runner on a migrated database: a scripted provider (or a gated one whose stream
// the test feeds event by event), a real lane manager and client hub, a comms manager with a fake plugin,
// and a manual clock for the text batching that moves only when a test says so.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/runner_harness.hpp"
#include "comm/comm_manager.hpp"
#include "common/log.hpp"
#include "config/app_config.hpp"
#include "server/app_state.hpp"
#include "server/chat/chat_dispatch.hpp"
#include "support/fake_comm_plugin.hpp"

namespace vexo::server::chat_dispatch::test_support {

using namespace std::chrono_literals;

// A provider whose every stream stays open for the test to feed: push events into stream i, then finish it.
class GatedProvider final : public ai::Provider {
 public:
  std::string_view id() const override { return "gated"; }
  bool handles_tools() const override { return false; }
  bool supports_tool_result_images() const override { return true; }
  std::expected<ai::StreamReceiver, ai::ProviderError> stream(const ai::ChatRequest&, std::stop_token) override {
    auto [sender, receiver] = ai::stream_channel();
    {
      std::lock_guard lock(mutex_);
      senders_.emplace_back(std::move(sender));
    }
    changed_.notify_all();
    return std::move(receiver);
  }

  // Waits (real time) until n streams were opened.
  bool wait_streams(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return senders_.size() >= n; });
  }
  void push(std::size_t stream, ai::StreamEvent event) {
    std::lock_guard lock(mutex_);
    if (senders_.at(stream)) (void)senders_[stream]->send(std::move(event));
  }
  // Sends done and closes the stream.
  void finish(std::size_t stream) {
    std::lock_guard lock(mutex_);
    if (!senders_.at(stream)) return;
    (void)senders_[stream]->send(ai::StreamEvent::done());
    senders_[stream].reset();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<ai::StreamSender>> senders_;
};

// Log records of the whole test. A base of the fixture so that it is destroyed last, after the lane tasks
// and the runs (which may still log as they wind down) are gone.
struct ChatDispatchLog {
  common::log::Capture log_;
};

class ChatDispatchTest : protected ChatDispatchLog, public agent::test_support::RunnerTest {
 protected:
  ChatDispatchTest() {
    state_.hub = hub_;
    state_.lanes = lanes_;
    state_.comms = comms_;
  }
  // Serves runs through these providers (none: every run is refused before it starts).
  void use_providers(std::vector<ai::ProviderPtr> providers) {
    runner_ = std::make_shared<agent::Runner>(make_runner(std::move(providers)));
    state_.runner = runner_;
  }

  static DispatchRequest chat(std::string session_id, std::string prompt) {
    DispatchRequest request;
    request.session_id = std::move(session_id);
    request.prompt = std::move(prompt);
    request.channel = "web";
    request.lane = "main";
    return request;
  }

  // The next hub event, moving the runner's clock over its short pauses (retries) while waiting.
  std::optional<HubEvent> next_event() {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto next = hub_receiver_.next({}, 5ms);
      if (next) return **next;
      const auto sleepers = clock_.sleeper_deadlines();
      const auto now = clock_.steady_now();
      if (!sleepers.empty() && sleepers.front() > now && sleepers.front() - now <= 10s) {
        clock_.advance(sleepers.front() - now);
      }
    }
    ADD_FAILURE() << "no hub event";
    return std::nullopt;
  }

  // Hub events up to and including the first one of this name for the session.
  std::vector<HubEvent> events_until(const std::string& type, const std::string& session_id) {
    std::vector<HubEvent> out;
    while (auto event = next_event()) {
      out.push_back(*event);
      if (event->type == type && event->data.value("session_id", std::string("?")) == session_id) return out;
    }
    return out;
  }

  // Waits until every queued chat job has returned (the lane manager joins its task threads).
  void wait_for_jobs() {
    state_.lanes.reset();
    lanes_.reset();
  }

  // The records logged under the chat dispatch target from record `from` on.
  std::vector<common::log::Record> dispatch_records(std::size_t from = 0) const {
    std::vector<common::log::Record> out;
    const auto all = log_.records();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].target == "vexo_server::chat_dispatch") out.push_back(all[i]);
    }
    return out;
  }

  // {type, compact payload} pairs, easy to compare whole.
  static std::vector<std::pair<std::string, std::string>> frames(const std::vector<HubEvent>& events) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events) out.emplace_back(e.type, e.data.dump());
    return out;
  }

  common::ManualClock dispatch_clock_;
  std::shared_ptr<ClientHub> hub_ = std::make_shared<ClientHub>(1024);
  ClientHub::Receiver hub_receiver_ = hub_->subscribe();
  std::shared_ptr<agent::LaneManager> lanes_ = std::make_shared<agent::LaneManager>(dispatch_clock_);
  std::shared_ptr<comm::CommManager> comms_ = std::make_shared<comm::CommManager>();
  std::shared_ptr<agent::Runner> runner_;
  AppState state_{config::Config::defaults(), db_.pool()};
};

}  // namespace vexo::server::chat_dispatch::test_support
