#pragma once
// ClientHub: the broadcast hub through which every part of the application shows something in the web UI.
// A ring of 256 events: publishers never wait for slow clients, and a client that falls more than 256
// events behind loses the oldest ones (they are not sent again) and is told how many by an "events_lost"
// notice in their place, so a page can ask afresh about what it was waiting for. Every /ws connection owns
// one receiver, and listens so that it can forward an event on the publisher's thread instead of waking a
// thread of its own.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/broadcast.hpp"
#include "common/wait.hpp"

namespace vexo::server {

// One UI-visible event: its name ("chat_stream", "role_activated", ...) and the publisher's payload.
struct HubEvent {
  std::string type;
  nlohmann::json data;
};

// The text frame of an event as connections send it: {"data":<data>,"type":<type>}, compact.
std::string hub_frame_text(const HubEvent& event);

// The type of the notice a lagging receiver gets in place of the events it lost: {"count": <lost>}.
inline constexpr std::string_view kEventsLostType = "events_lost";

class ClientHub {
  // An event with its frame text, formatted once, by the first connection that takes it.
  class Item {
   public:
    explicit Item(HubEvent event) : event_(std::move(event)) {}
    const HubEvent& event() const { return event_; }
    const std::string& frame() const;

   private:
    HubEvent event_;
    mutable std::once_flag formatted_;
    mutable std::string frame_;
  };

 public:
  static constexpr std::size_t kCapacity = 256;

  // Told on the publisher's thread after every publish and when the hub closes. Must not block for long,
  // nor publish.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void published() = 0;
  };

  // One connection's read position. Use from one thread at a time; stays valid after the hub is gone.
  class Receiver {
   public:
    // Why no event was returned.
    enum class End { Closed, Stopped, TimedOut, Empty };

    // The next event, waiting while there is none. When events were lost it logs WARN "ws client lagged by
    // <n> messages, continuing" and gives the events_lost notice with their count; the event after it is
    // the oldest one still held.
    std::expected<std::shared_ptr<const HubEvent>, End> next(std::stop_token stop = {},
                                                             common::Timeout timeout = std::nullopt);
    // The next event if one is already there (End::Empty if not), giving a lag's notice the same way.
    std::expected<std::shared_ptr<const HubEvent>, End> try_next();
    // try_next, giving the event's frame text (hub_frame_text of it).
    std::expected<std::shared_ptr<const std::string>, End> try_next_frame();
    // How many events this receiver has lost so far.
    std::uint64_t lost() const { return lost_; }

   private:
    friend class ClientHub;
    explicit Receiver(common::Broadcast<Item>::Receiver inner) : inner_(std::move(inner)) {}
    template <class Take>
    std::expected<std::shared_ptr<const Item>, End> take(Take take_one);

    common::Broadcast<Item>::Receiver inner_;
    std::uint64_t lost_ = 0;
  };

  explicit ClientHub(std::size_t capacity = kCapacity) : ring_(capacity) {}

  // A receiver that sees every event published from now on.
  Receiver subscribe() { return Receiver(ring_.subscribe()); }
  // Tells the listener of every later publish until it is removed or gone.
  void listen(const std::shared_ptr<Listener>& listener);
  void unlisten(const Listener& listener);
  // Publishes one event; never fails (with no receiver the event is simply dropped) and never waits for a
  // client: listeners only queue the frame.
  void send(std::string type, nlohmann::json data);
  // Ends the stream when the server goes away: receivers take what is held, then get End::Closed.
  void close();
  std::size_t receiver_count() const { return ring_.receiver_count(); }

 private:
  void tell_listeners();

  common::Broadcast<Item> ring_;
  std::shared_mutex listeners_mutex_;
  std::vector<std::weak_ptr<Listener>> listeners_;
};

}  // namespace vexo::server
