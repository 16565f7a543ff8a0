#include "server/client_hub.hpp"

#include <utility>

#include "common/log.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kHubWsTarget = "vexo_server::handlers::ws";

ClientHub::Receiver::End hub_end(common::BroadcastRecvError::Kind kind) {
  using Kind = common::BroadcastRecvError::Kind;
  switch (kind) {
    case Kind::Closed:
      return ClientHub::Receiver::End::Closed;
    case Kind::Stopped:
      return ClientHub::Receiver::End::Stopped;
    case Kind::TimedOut:
      return ClientHub::Receiver::End::TimedOut;
    default:
      return ClientHub::Receiver::End::Empty;
  }
}

}  // namespace

std::string hub_frame_text(const HubEvent& event) {
  // Keys in byte order: "data" before "type". Invalid UTF-8 in a payload is replaced, never thrown.
  const auto replace = nlohmann::json::error_handler_t::replace;
  return "{\"data\":" + event.data.dump(-1, ' ', false, replace) +
         ",\"type\":" + nlohmann::json(event.type).dump(-1, ' ', false, replace) + "}";
}

void ClientHub::send(std::string type, nlohmann::json data) {
  (void)ring_.publish(HubEvent{std::move(type), std::move(data)});
}

template <class Take>
std::expected<std::shared_ptr<const HubEvent>, ClientHub::Receiver::End> ClientHub::Receiver::take(Take take_one) {
  while (true) {
    auto item = take_one();
    if (item) return *item;
    if (item.error().kind != common::BroadcastRecvError::Kind::Lagged)
      return std::unexpected(hub_end(item.error().kind));
    lost_ += item.error().skipped;
    VLOG_WARN(kHubWsTarget, "ws client lagged by " + std::to_string(item.error().skipped) + " messages, continuing");
  }
}

std::expected<std::shared_ptr<const HubEvent>, ClientHub::Receiver::End> ClientHub::Receiver::next(
    std::stop_token stop, common::Timeout timeout) {
  return take([&] { return inner_.receive(stop, timeout); });
}

std::expected<std::shared_ptr<const HubEvent>, ClientHub::Receiver::End> ClientHub::Receiver::try_next() {
  return take([&] { return inner_.try_receive(); });
}

}  // namespace vexo::server
