#pragma once
// The queued job of one chat: starts the agent run, has its events turned into chat events on the client hub
// (on the runner's thread, as they come) until the run ends or is cancelled, sends the reply of a cloud chat
// back, and closes every run with "chat_complete". Queued on a work lane by chat_dispatch::dispatch.
#include <memory>
#include <stop_token>

#include "agent/lanes.hpp"
#include "agent/runner.hpp"
#include "common/clock.hpp"
#include "server/chat/chat_dispatch.hpp"
#include "server/client_hub.hpp"
#include "server/cloud/gateway_usage.hpp"

namespace vexo::comm {
class CommManager;
}

namespace vexo::server::chat_dispatch {

// Everything the job owns, moved in by dispatch.
struct ChatJob {
  DispatchRequest request;
  std::shared_ptr<ClientHub> hub;
  std::shared_ptr<agent::Runner> runner;
  std::shared_ptr<comm::CommManager> comms;           // only for a chat with a comm_reply; empty: "no active plugin"
  std::shared_ptr<ActiveRuns> active_runs;            // the registry the run was registered in, if any
  common::Clock* clock = nullptr;                     // times the text batching; must outlive the job
  std::shared_ptr<GatewayUsageSlot> gateway_usage{};  // takes the gateway quota the run's answers report
};

// The runner's request for a chat: the request's texts, images and origin, the entity's overrides, and a
// token of the chat's cancel source. The request's images are moved out.
agent::RunRequest to_run_request(DispatchRequest& request);

// Runs the chat to its end; always succeeds. When the lane asks the job to stop (the server shuts down) the
// job sends nothing more and cancels the run. Either way the job's registry entry, when still its own, is
// removed as the job ends.
agent::LaneResult run_and_stream(ChatJob job, std::stop_token lane_stop);

}  // namespace vexo::server::chat_dispatch
