#pragma once
// The interface of every model back-end and the bounded event channel through which a stream arrives.
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "ai/provider_error.hpp"
#include "ai/types.hpp"
#include "common/channel.hpp"

namespace vexo::ai {

using EventChannel = common::Channel<StreamEvent>;

// The sending end of one stream, owned by the provider's reader. Dropping it ends the stream.
class StreamSender {
 public:
  explicit StreamSender(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
  // `receiver_dropped` is stopped by the matching receiver when it is dropped (see receiver_gone_token).
  StreamSender(std::shared_ptr<EventChannel> channel, std::shared_ptr<std::stop_source> receiver_dropped)
      : channel_(std::move(channel)), receiver_dropped_(std::move(receiver_dropped)) {}
  StreamSender(StreamSender&&) = default;
  StreamSender& operator=(StreamSender&&) = default;
  ~StreamSender();

  // Waits while the channel is full; false when the receiver is gone (readers carry on regardless).
  bool send(StreamEvent event, std::stop_token stop = {});
  // True once the receiving end was dropped.
  bool receiver_gone() const;
  // Stopped once the receiving end made by stream_channel() was dropped, so that a reader blocked on
  // something other than the channel (a pipe, a socket) can wake up; never stopped for a bare sender.
  std::stop_token receiver_gone_token() const;

 private:
  std::shared_ptr<EventChannel> channel_;
  std::shared_ptr<std::stop_source> receiver_dropped_;
};

// The receiving end handed to the caller. Dropping it tells the reader nobody listens any more.
class StreamReceiver {
 public:
  explicit StreamReceiver(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
  // `dropped` is stopped when this receiver is dropped.
  StreamReceiver(std::shared_ptr<EventChannel> channel, std::shared_ptr<std::stop_source> dropped)
      : channel_(std::move(channel)), dropped_(std::move(dropped)) {}
  StreamReceiver(StreamReceiver&&) = default;
  StreamReceiver& operator=(StreamReceiver&&) = default;
  ~StreamReceiver();

  // The next event; RecvError::Closed once the reader dropped its sender and everything was taken.
  std::expected<StreamEvent, common::RecvError> receive(std::stop_token stop = {},
                                                        common::Timeout timeout = std::nullopt);

 private:
  std::shared_ptr<EventChannel> channel_;
  std::shared_ptr<std::stop_source> dropped_;
};

inline constexpr std::size_t kStreamCapacity = 100;

// A new channel of kStreamCapacity events; every provider makes exactly one per stream call.
std::pair<StreamSender, StreamReceiver> stream_channel();

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string_view id() const = 0;
  // Empty in every provider; nothing relies on it.
  virtual std::string aux_text() const { return {}; }
  // True when the back-end runs tools itself (the agent program calls the application's tools over MCP).
  virtual bool handles_tools() const = 0;
  // True when images of tool results can go into the request.
  virtual bool supports_tool_result_images() const = 0;
  // Runs the request phase on the caller's thread (blocking) and, on success, returns the receiving end
  // while a reader thread of the provider delivers the rest. The stop token abandons the request phase.
  virtual std::expected<StreamReceiver, ProviderError> stream(const ChatRequest& request,
                                                              std::stop_token stop = {}) = 0;
};

using ProviderPtr = std::shared_ptr<Provider>;

}  // namespace vexo::ai
