/*
 * Publishes events into a shared ring and hands them to receivers that each read at their own
 * pace. Sending stores one immutable item and then tells the listeners, who can fetch it through
 * their receiver without waiting. The three ways of reading share one helper that turns a lag into
 * a notice and other failures into an end reason. The listener list has its own lock, separate
 * from the ring.
 */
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
    // A lag never gets here, because take handles it before calling this.
    default:
      return ClientHub::Receiver::End::Empty;
  }
}

}  // namespace

std::string hub_frame_text(const HubEvent& event) {
  // Keys in byte order: "data" before "type". Invalid UTF-8 in a payload is replaced, never thrown.
  const auto replace = nlohmann::json::error_handler_t::replace;
  // An event of type "events_lost" with a count of 3 becomes
  // {"data":{"count":3},"type":"events_lost"}.
  return "{\"data\":" + event.data.dump(-1, ' ', false, replace) +
         ",\"type\":" + nlohmann::json(event.type).dump(-1, ' ', false, replace) + "}";
}

const std::string& ClientHub::Item::frame() const {
  // Receivers on several threads may share this item; call_once lets one of them format while the
  // others wait, after which the text no longer changes and can be read without a lock.
  std::call_once(formatted_, [this] { frame_ = hub_frame_text(event_); });
  return frame_;
}

void ClientHub::listen(const std::shared_ptr<Listener>& listener) {
  const std::unique_lock lock(listeners_mutex_);
  // Expired entries are dropped on each registration, so listeners that vanish without unlisten do
  // not pile up.
  std::erase_if(listeners_, [](const std::weak_ptr<Listener>& weak) { return weak.expired(); });
  listeners_.push_back(listener);
}

void ClientHub::unlisten(const Listener& listener) {
  const std::unique_lock lock(listeners_mutex_);
  std::erase_if(listeners_, [&listener](const std::weak_ptr<Listener>& weak) {
    const auto held = weak.lock();
    return !held || held.get() == &listener;
  });
}

void ClientHub::tell_listeners() {
  // The lock stays held during the calls, so published() must not call listen or unlisten, which
  // need it exclusively. In return, once unlisten has returned, no call to that listener is still
  // running.
  const std::shared_lock lock(listeners_mutex_);
  for (const auto& weak : listeners_) {
    if (const auto listener = weak.lock()) listener->published();
  }
}

void ClientHub::send(std::string type, nlohmann::json data) {
  (void)ring_.publish_shared(std::make_shared<const Item>(HubEvent{std::move(type), std::move(data)}));
  // Told only after the event is in the ring, so a listener that reads at once can find it.
  tell_listeners();
}

void ClientHub::close() {
  ring_.close();
  tell_listeners();
}

template <class Take>
std::expected<std::shared_ptr<const ClientHub::Item>, ClientHub::Receiver::End> ClientHub::Receiver::take(
    Take take_one) {
  auto item = take_one();
  if (item) return *item;
  if (item.error().kind != common::BroadcastRecvError::Kind::Lagged) return std::unexpected(hub_end(item.error().kind));
  // The lost events are gone for good; the notice tells the client so before it goes on with the oldest one held.
  const std::uint64_t skipped = item.error().skipped;
  // The notice is made for this receiver alone and never enters the ring. With 6 events lost
  // before and 44 skipped now, the client is told 44 and lost() gives 50.
  lost_ += skipped;
  VLOG_WARN(kHubWsTarget, "ws client lagged by " + std::to_string(skipped) + " messages, continuing");
  return std::make_shared<const Item>(HubEvent{std::string(kEventsLostType), {{"count", skipped}}});
}

std::expected<std::shared_ptr<const HubEvent>, ClientHub::Receiver::End> ClientHub::Receiver::next(
    std::stop_token stop, common::Timeout timeout) {
  auto item = take([&] { return inner_.receive(stop, timeout); });
  if (!item) return std::unexpected(item.error());
  // The returned pointer aims at the event inside the item but shares ownership of the whole item,
  // so it stays valid after the ring lets the item go.
  return std::shared_ptr<const HubEvent>(*item, &(*item)->event());
}

std::expected<std::shared_ptr<const HubEvent>, ClientHub::Receiver::End> ClientHub::Receiver::try_next() {
  auto item = take([&] { return inner_.try_receive(); });
  if (!item) return std::unexpected(item.error());
  return std::shared_ptr<const HubEvent>(*item, &(*item)->event());
}

std::expected<std::shared_ptr<const std::string>, ClientHub::Receiver::End> ClientHub::Receiver::try_next_frame() {
  auto item = take([&] { return inner_.try_receive(); });
  if (!item) return std::unexpected(item.error());
  // Calling frame() here formats the text on first use; connections taking the same item get a
  // pointer to the same string, not a copy.
  return std::shared_ptr<const std::string>(*item, &(*item)->frame());
}

}  // namespace vexo::server
